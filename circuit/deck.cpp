/*
 * Reads a circuit deck in two stages and evaluates its source waveforms. The text is first cut
 * into cards, each with the line it began on, and these are then parsed in a single pass into a
 * netlist. A .param is therefore visible only to cards below it, while the checks that need the
 * whole deck, such as model names and the waveform defaults taken from .tran, wait until the pass
 * is over. Errors are thrown as DeckError, mostly with file and line. A waveform must be completed
 * before it is evaluated, since the formulas index arguments the deck may have left out.
 */
#include "deck.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include "expression.h"
#include "input_file.h"
#include "numbers.h"
#include "run_limits.h"

namespace memcircuit {

// The comparison is exact, so it expects names already in lower case, as parse_netlist stores
// them.
bool is_ground(const std::string& node) { return node == "0" || node == "gnd"; }

// ---- lines into cards ----

namespace {

// The line without a trailing "; comment" (outside quotes and braces).
std::string strip_comment(const std::string& line)
{
    bool quoted = false;
    int braces = 0;
    for (size_t k = 0; k < line.size(); ++k) {
        const char c = line[k];
        if (c == '"') quoted = !quoted;
        // Inside quotes neither braces nor semicolons count, so a file path may hold both.
        if (quoted) continue;
        if (c == '{') ++braces;
        if (c == '}') --braces;
        // In "r1 a b {x;y} ; load" the first semicolon is inside braces and stays, and the text is
        // cut at the second.
        if (c == ';' && braces == 0) return line.substr(0, k);
    }
    return line;
}

std::string trim(const std::string& s)
{
    // Every character the card splitter takes as a separator.
    const size_t b = s.find_first_not_of(" \t\r\n\v\f");
    // Past this test at least one character is not a separator, so the search from the end cannot
    // fail.
    if (b == std::string::npos) return "";
    const size_t e = s.find_last_not_of(" \t\r\n\v\f");
    return s.substr(b, e - b + 1);
}

} // namespace

RawDeck read_deck_text(const std::string& text, const std::string& file)
{
    RawDeck deck;
    deck.file = file;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    bool titled = false;
    while (std::getline(in, line)) {
        // Every physical line is counted, comments and blank lines included, so that errors point
        // at the line an editor shows.
        ++number;
        if (!titled) { // the first line is the title, whatever it holds
            deck.title = trim(line);
            // Set by the presence of a line, not its content: a blank first line is a valid, empty
            // title, and only a text without any line is reported as empty.
            titled = true;
            continue;
        }
        const std::string body = trim(strip_comment(line));
        // Skipped lines do not end a card, so a + line after a comment still continues the card
        // above that comment.
        if (body.empty() || body[0] == '*') continue;
        if (body[0] == '+') {
            if (deck.cards.empty()) throw DeckError({file, number}, "a continuation line (+) with no card before it");
            // The joining space keeps the last token of one line apart from the first of the next.
            // The card keeps the line number of its first line, which is where errors in its
            // continuations are reported too.
            deck.cards.back().text += " " + body.substr(1);
            continue;
        }
        // The fifth character must be a space or absent, so ".endc" does not stop the reading.
        // Everything after .end is ignored.
        if (memsim::lower_case(body.substr(0, 4)) == ".end" && (body.size() == 4 || std::isspace(static_cast<unsigned char>(body[4]))))
            break;
        deck.cards.push_back({{file, number}, body});
    }
    if (!titled) throw DeckError({file, 1}, "the deck is empty (its first line is the title, then the cards)");
    return deck;
}

RawDeck read_deck_file(const std::string& path)
{
    // Only a regular file is opened (a FIFO or a folder would hang or stream
    // without end), and only up to the size limit of a deck.
    try {
        return read_deck_text(memsim::read_regular_file(path, "the deck", memsim::kMaxDeckBytes), path);
    } catch (const memsim::InputFileError& e) {
        // Converted so that callers see one exception type for a deck that cannot be read and one
        // that cannot be parsed.
        throw DeckError(e.what());
    }
}

// ---- tokens ----

namespace {

// Splits a card into tokens. '=' is a token of its own; {expressions} and
// "quoted text" stay whole. Parentheses and commas separate tokens unless
// `keep_parens`, where they stay inside their token ("v(a,b)").
std::vector<std::string> tokens(const std::string& text, bool keep_parens, const Where& where)
{
    // As an example, "n1 a b cell w0={2*k}" becomes n1, a, b, cell, w0, =, {2*k}. Callers rely on
    // = being separate, since they step through pairs three tokens at a time.
    std::vector<std::string> out;
    std::string cur;
    int depth = 0;
    auto flush = [&] {
        // Empty pieces are dropped, so runs of spaces, commas and parentheses never yield an empty
        // token.
        if (!cur.empty()) out.push_back(cur);
        cur.clear();
    };
    for (size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        if (c == '"') {
            const size_t end = text.find('"', k + 1);
            if (end == std::string::npos) throw DeckError(where, "a quote (\") is not closed");
            // The quotes stay in the token, and unquote removes them where a path is wanted.
            // Appending to cur lets quoted text join what stands directly before it.
            cur += text.substr(k, end - k + 1);
            k = end;
        } else if (c == '{') {
            // Levels are counted so that a nested {a*{b}} ends at its outer brace. Reaching the
            // end of the text means the brace was never closed.
            int level = 0;
            size_t end = k;
            for (; end < text.size(); ++end) {
                if (text[end] == '{') ++level;
                if (text[end] == '}' && --level == 0) break;
            }
            if (end == text.size()) throw DeckError(where, "a brace ({) is not closed");
            cur += text.substr(k, end - k + 1);
            k = end;
        } else if (c == '(' || c == ')') {
            // The depth is tracked in both modes, so unmatched parentheses are reported even where
            // they merely separate tokens.
            depth += c == '(' ? 1 : -1;
            if (depth < 0) throw DeckError(where, "parentheses do not match");
            if (keep_parens)
                cur += c;
            else
                flush();
        } else if (keep_parens && depth > 0) {
            // Spaces inside parentheses are dropped, so "v(a, b)" and "v(a,b)" give the same
            // token; commas and = signs stay part of it.
            if (!std::isspace(static_cast<unsigned char>(c))) cur += c;
        } else if (std::isspace(static_cast<unsigned char>(c)) || (!keep_parens && c == ',')) {
            // Without keep_parens, "SIN(0,1,50)" and "SIN(0 1 50)" give the same four tokens.
            flush();
        } else if (c == '=') {
            flush();
            out.push_back("=");
        } else {
            cur += c;
        }
    }
    if (depth != 0) throw DeckError(where, "parentheses do not match");
    flush();
    return out;
}

bool is_identifier(const std::string& s)
{
    // The casts are needed because isalpha and isalnum are undefined for negative char values,
    // which bytes beyond ASCII can be.
    if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; });
}

// Numbers with scale suffixes inside an expression become plain numbers,
// so that the expression library reads "2k*x" as 2000*x.
std::string plain_numbers(const std::string& expr, const Where& where)
{
    std::string out;
    size_t k = 0;
    auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; };
    while (k < expr.size()) {
        const char c = expr[k];
        const bool starts = std::isdigit(static_cast<unsigned char>(c)) ||
            (c == '.' && k + 1 < expr.size() && std::isdigit(static_cast<unsigned char>(expr[k + 1])));
        // A digit after a letter, digit, underscore or dot belongs to a name, so the 2 in "x2" is
        // copied and not read as a number.
        if (!starts || (k > 0 && ident(expr[k - 1]))) {
            out += c;
            ++k;
            continue;
        }
        size_t e = k;
        while (e < expr.size() && (std::isdigit(static_cast<unsigned char>(expr[e])) || expr[e] == '.')) ++e;
        // The e counts as an exponent only if a digit follows, after an optional sign. Otherwise
        // the position stays before it and the letter loop below takes it as part of a suffix.
        if (e < expr.size() && (expr[e] == 'e' || expr[e] == 'E')) {
            size_t x = e + 1;
            if (x < expr.size() && (expr[x] == '+' || expr[x] == '-')) ++x;
            if (x < expr.size() && std::isdigit(static_cast<unsigned char>(expr[x]))) {
                while (x < expr.size() && std::isdigit(static_cast<unsigned char>(expr[x]))) ++x;
                e = x;
            }
        }
        while (e < expr.size() && std::isalpha(static_cast<unsigned char>(expr[e]))) ++e;
        try {
            std::ostringstream s;
            // 17 significant digits are enough for a double to survive the trip through text
            // unchanged.
            s.precision(17);
            s << memsim::parse_number(expr.substr(k, e - k), "number");
            out += s.str();
        } catch (const memsim::NumberError& err) {
            throw DeckError(where, err.what());
        }
        k = e;
    }
    return out;
}

// Gives card fields their numeric values. It holds a reference to the parameter map, not a copy,
// so each .param that parse_netlist adds is visible to the next lookup; the map must outlive it.
class Evaluator {
public:
    explicit Evaluator(std::map<std::string, double>& params) : params_(params) { }

    double expression(const std::string& body, const Where& where) const
    {
        double v = 0.0;
        try {
            v = evaluate_expression(plain_numbers(body, where), params_);
        } catch (const ExpressionError& e) {
            throw DeckError(where, "{" + body + "}: " + e.what());
        }
        // An expression can be well formed and still overflow or divide by zero; stopping here
        // names the expression instead of letting an infinity reach the solver.
        if (!std::isfinite(v)) throw DeckError(where, "{" + body + "} is not finite");
        return v;
    }

    // A value as written: a number with an optional scale and unit, a
    // {expression}, or a .param name.
    double value(const std::string& token, const std::string& what, const Where& where) const
    {
        // The order matters: braces first, then a plain number, then a parameter name. A token
        // that is none of these goes to parse_number once more for its error text, which is
        // rethrown with the card's position.
        if (token.size() >= 2 && token.front() == '{') return expression(token.substr(1, token.size() - 2), where);
        if (auto v = memsim::try_parse_number(token)) return *v;
        auto it = params_.find(memsim::lower_case(token));
        if (it != params_.end()) return it->second;
        try {
            return memsim::parse_number(token, what);
        } catch (const memsim::NumberError& e) {
            throw DeckError(where, e.what());
        }
    }

private:
    std::map<std::string, double>& params_;
};

// NAME = VALUE pairs from token k on.
std::vector<std::pair<std::string, double>> assignments(const std::vector<std::string>& t, size_t k, const Evaluator& ev,
                                                        const std::string& card, const Where& where)
{
    std::vector<std::pair<std::string, double>> out;
    for (; k < t.size(); k += 3) {
        // The checks run before the value is read, so a list that stops after "NAME =" throws
        // instead of indexing past its end. Names keep the case they were written in, unlike
        // .param names, which are lowered.
        if (k + 2 >= t.size() || t[k + 1] != "=" || t[k] == "=")
            throw DeckError(where, card + ": \"" + t[k] + "\" is not NAME=VALUE");
        out.emplace_back(t[k], ev.value(t[k + 2], card + " " + t[k], where));
    }
    return out;
}

std::string unquote(const std::string& s)
{
    // The length test keeps a lone quote character from being taken as both the opening and the
    // closing one.
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
    return s;
}

std::string upper(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Unsupported waveforms are listed as well: they end the value list before them and then get their
// own error, where they would otherwise be read as a bad number.
const std::set<std::string> kWaveKeywords = {"dc", "sin", "pulse", "pwl", "ac", "exp", "sffm", "am", "trnoise", "trrandom"};

SourceWave source_wave(const std::vector<std::string>& t, size_t k, const Evaluator& ev, const std::string& name,
                       const Where& where)
{
    SourceWave w;
    bool transient = false;
    if (k == t.size()) throw DeckError(where, name + ": the source has no value (DC v, SIN(...), PULSE(...) or PWL(...))");
    while (k < t.size()) {
        const std::string key = memsim::lower_case(t[k]);
        // Parentheses are gone by now, so the next keyword or the end of the card is the only sign
        // that a waveform's values are over. The second result is the index where parsing resumes.
        auto values = [&](size_t from) {
            std::vector<double> v;
            size_t j = from;
            for (; j < t.size() && !kWaveKeywords.count(memsim::lower_case(t[j])); ++j) v.push_back(ev.value(t[j], name + " " + key, where));
            return std::make_pair(v, j);
        };
        if (key == "dc") {
            if (k + 1 >= t.size() || kWaveKeywords.count(memsim::lower_case(t[k + 1]))) throw DeckError(where, name + ": DC needs a value");
            w.dc = ev.value(t[k + 1], name + " dc", where);
            k += 2;
        } else if (key == "sin" || key == "pulse" || key == "pwl") {
            // DC and one transient waveform may stand together, each filling its own field; two
            // transient ones would overwrite each other.
            if (transient) throw DeckError(where, name + ": more than one transient waveform");
            transient = true;
            auto [v, next] = values(k + 1);
            const SourceWave::Kind kind = key == "sin" ? SourceWave::Kind::Sin
                : key == "pulse"                       ? SourceWave::Kind::Pulse
                                                       : SourceWave::Kind::Pwl;
            const size_t least = 2;
            // Only the count is checked here. Arguments left out are filled in by complete(),
            // because some defaults depend on .tran, which may come later in the deck.
            const size_t most = kind == SourceWave::Kind::Sin ? 6 : kind == SourceWave::Kind::Pulse ? 7
                                                                                                    : 1000000;
            if (v.size() < least || v.size() > most || (kind == SourceWave::Kind::Pwl && v.size() % 2 != 0))
                throw DeckError(where, name + ": " + upper(key) + (kind == SourceWave::Kind::Sin ? " takes VO VA [FREQ [TD [THETA [PHASE]]]]" : kind == SourceWave::Kind::Pulse ? " takes V1 V2 [TD [TR [TF [PW [PER]]]]]"
                                                                                                                                                                                : " takes pairs of time and value") +
                                    ", not " + std::to_string(v.size()) + " values");
            w.kind = kind;
            w.args = std::move(v);
            k = next;
        } else if (kWaveKeywords.count(key)) {
            // The index 3 is the field after the name and two nodes, as the 5 in "v1 a 0 5". A
            // bare number anywhere else is an error.
            throw DeckError(where, name + ": " + upper(key) + " sources are not supported (DC, SIN, PULSE and PWL are)");
        } else if (k == 3 && !transient) { // a bare value right after the nodes is the DC value
            w.dc = ev.value(t[k], name + " value", where);
            ++k;
        } else {
            throw DeckError(where, name + ": unexpected \"" + t[k] + "\"");
        }
    }
    // Strictly increasing times keep the interpolation from dividing by zero. Times sit at the
    // even indices, so each is compared with the one two places before.
    if (w.kind == SourceWave::Kind::Pwl)
        for (size_t j = 2; j < w.args.size(); j += 2)
            if (!(w.args[j] > w.args[j - 2]))
                throw DeckError(where, name + ": PWL times must increase (" + t.back() + ")");
    return w;
}

} // namespace

std::optional<SaveRequest> parse_save(const std::string& written)
{
    SaveRequest s;
    s.text = memsim::lower_case(written);
    const std::string& t = s.text;
    // Takes what lies between the opening bracket and the last character, which the caller must
    // already have checked to be the closing one.
    auto inside = [&](size_t open) { return t.substr(open + 1, t.size() - open - 2); };
    // A length above 3 means that something stands between the parentheses, so "v()" is refused.
    // Text of no known form returns nullopt, and the caller words the error for its own card.
    if (t.size() > 3 && (t[0] == 'v' || t[0] == 'i') && t[1] == '(' && t.back() == ')') {
        const std::string args = inside(1);
        const size_t comma = args.find(',');
        if (t[0] == 'i') {
            if (args.empty() || comma != std::string::npos) return std::nullopt;
            s.kind = SaveRequest::Kind::Current;
            s.a = args;
        } else if (comma == std::string::npos) {
            if (args.empty()) return std::nullopt;
            s.kind = SaveRequest::Kind::Voltage;
            s.a = args;
        } else {
            s.kind = SaveRequest::Kind::Difference;
            s.a = args.substr(0, comma);
            s.b = args.substr(comma + 1);
            if (s.a.empty() || s.b.empty()) return std::nullopt;
        }
        return s;
    }
    const size_t open = t.find('[');
    // For "@n1[v]" the bracket is at index 3, giving device n1 and input v. Requiring it beyond
    // index 1 rules out an empty device name.
    if (t.size() > 4 && t[0] == '@' && open != std::string::npos && open > 1 && t.back() == ']') {
        s.kind = SaveRequest::Kind::DeviceInput;
        s.a = t.substr(1, open - 1);
        s.b = t.substr(open + 1, t.size() - open - 2);
        if (s.b.empty()) return std::nullopt;
        return s;
    }
    return std::nullopt;
}

// ---- cards into a netlist ----

Netlist parse_netlist(const RawDeck& deck, const std::map<std::string, double>& overrides)
{
    Netlist n;
    n.file = deck.file;
    n.title = deck.title;
    // Bound to the netlist's own map, so parameters stored during the pass are at once usable by
    // the cards that follow.
    Evaluator ev(n.params);
    std::set<std::string> names;
    // Elements and devices share this set of names, because either can be asked for by name alone.
    // Models have their own set and may reuse an element's name.
    auto claim = [&](const std::string& name, const Where& where) {
        if (!names.insert(name).second) throw DeckError(where, "\"" + name + "\" is defined twice");
    };
    std::set<std::string> model_names;

    for (const Card& card : deck.cards) {
        const Where& at = card.where;
        const std::string head = memsim::lower_case(card.text.substr(0, card.text.find_first_of(" \t(")));
        if (head == ".param") {
            // Parentheses are kept so that an expression without braces stays whole: "r=(1 + 2)*k"
            // gives the value token (1+2)*k.
            const std::vector<std::string> t = tokens(card.text, true, at);
            if (t.size() < 4) throw DeckError(at, ".param needs NAME=VALUE");
            for (size_t k = 1; k < t.size(); k += 3) {
                if (k + 2 >= t.size() || t[k + 1] != "=" || !is_identifier(t[k]))
                    throw DeckError(at, ".param: \"" + t[k] + "\" is not NAME=VALUE");
                const std::string& v = t[k + 2];
                const std::string body = v.front() == '{' ? v.substr(1, v.size() - 2) : v;
                // An override replaces the written value, whose expression is then not evaluated,
                // and later parameters build on it. With "a=1 b={2*a}" and a overridden to 3, b
                // becomes 6.
                const auto over = overrides.find(memsim::lower_case(t[k]));
                n.params[memsim::lower_case(t[k])] = over != overrides.end() ? over->second : ev.expression(memsim::lower_case(body), at);
            }
            continue;
        }
        if (head == ".model") {
            const std::vector<std::string> t = tokens(card.text, false, at);
            if (t.size() < 3) throw DeckError(at, ".model needs a name and a deliverable (or file=\"path\")");
            Model m;
            m.name = memsim::lower_case(t[1]);
            m.where = at;
            if (!model_names.insert(m.name).second) throw DeckError(at, "model \"" + m.name + "\" is defined twice");
            size_t k = 2;
            // The deliverable may be left out if a file is given. The third token is taken as its
            // name unless an = follows, in which case it is the first key.
            if (t.size() == 3 || t[3] != "=") m.deliverable = t[k++];
            for (; k < t.size(); k += 3) {
                if (k + 2 >= t.size() || t[k + 1] != "=") throw DeckError(at, ".model " + m.name + ": \"" + t[k] + "\" is not NAME=VALUE");
                const std::string key = memsim::lower_case(t[k]);
                // target and file are settings of the model itself; every other key is passed on
                // as a device parameter in its written case.
                if (key == "target") {
                    m.target = memsim::lower_case(t[k + 2]);
                    if (m.target != "win32" && m.target != "win64" && m.target != "maci64")
                        throw DeckError(at, ".model " + m.name + ": target \"" + t[k + 2] + "\" is none of win32, win64, maci64");
                } else if (key == "file") {
                    m.file = unquote(t[k + 2]);
                } else {
                    m.params.emplace_back(t[k], ev.value(t[k + 2], ".model " + m.name + " " + t[k], at));
                }
            }
            if (m.deliverable.empty() && m.file.empty())
                throw DeckError(at, ".model " + m.name + " names no deliverable and no file=\"path\"");
            n.models.push_back(std::move(m));
            continue;
        }
        if (head == ".tran") {
            std::vector<std::string> t = tokens(card.text, false, at);
            // The flag is removed before counting, so the 3 to 5 tokens allowed below are the card
            // name and two to four times.
            if (!t.empty() && memsim::lower_case(t.back()) == "uic") t.pop_back(); // start values are always taken as given
            if (t.size() < 3 || t.size() > 5) throw DeckError(at, ".tran takes TSTEP TSTOP [TSTART [TMAX]] [UIC]");
            if (n.tran) throw DeckError(at, "a second .tran (the first is on line " + std::to_string(n.tran->where.line) + ")");
            Tran tr;
            tr.where = at;
            tr.tstep = ev.value(t[1], ".tran TSTEP", at);
            tr.tstop = ev.value(t[2], ".tran TSTOP", at);
            if (t.size() > 3) tr.tstart = ev.value(t[3], ".tran TSTART", at);
            if (t.size() > 4) tr.tmax = ev.value(t[4], ".tran TMAX", at);
            if (!(tr.tstep > 0) || !(tr.tstop > 0) || tr.tstart < 0 || tr.tstart >= tr.tstop || tr.tmax < 0)
                throw DeckError(at, ".tran needs TSTEP > 0, TSTOP > 0, 0 <= TSTART < TSTOP and TMAX >= 0");
            n.tran = tr;
            continue;
        }
        if (head == ".options" || head == ".option" || head == ".opt") {
            const std::vector<std::string> t = tokens(card.text, false, at);
            // Names are checked in a first pass, before any value is read, so an unsupported
            // option such as "method=gear" is reported by name and not as a bad number. A
            // misplaced = is let through for assignments to report.
            for (size_t j = 1; j < t.size(); j += 3) {
                const std::string k = memsim::lower_case(t[j]);
                if (k != "reltol" && k != "abstol" && k != "vntol" && k != "atol" && k != "=")
                    throw DeckError(at, ".options: \"" + t[j] + "\" is not supported (reltol, abstol, vntol, atol are)");
            }
            for (const auto& [key, value] : assignments(t, 1, ev, ".options", at)) {
                const std::string k = memsim::lower_case(key);
                // Each option has its own optional field, so one not given stays distinguishable
                // from one that was. A repeated option takes the last value.
                std::optional<double>* slot = k == "reltol" ? &n.options.reltol
                    : k == "abstol"                         ? &n.options.abstol
                    : k == "vntol"                          ? &n.options.vntol
                    : k == "atol"                           ? &n.options.atol
                                                            : nullptr;
                if (!slot) throw DeckError(at, ".options: \"" + key + "\" is not supported (reltol, abstol, vntol, atol are)");
                if (!(value > 0)) throw DeckError(at, ".options: " + k + " must be positive");
                if (k == "reltol" && !(value >= memsim::kMinRtol && value <= memsim::kMaxRtol))
                    throw DeckError(at, ".options: reltol must lie in [1e-14, 0.1]");
                *slot = value;
            }
            continue;
        }
        if (head == ".ic") {
            const std::vector<std::string> t = tokens(card.text, true, at);
            if (t.size() < 4) throw DeckError(at, ".ic needs V(node)=value");
            for (size_t k = 1; k < t.size(); k += 3) {
                const std::optional<SaveRequest> v = parse_save(t[k]);
                // Only the single-node form passes: v(a,b) and i(v1) are valid in .save but do not
                // fix the start value of one node.
                if (k + 2 >= t.size() || t[k + 1] != "=" || !v || v->kind != SaveRequest::Kind::Voltage)
                    throw DeckError(at, ".ic: \"" + t[k] + "\" is not V(node)=value");
                n.initial.push_back({v->a, ev.value(t[k + 2], ".ic " + t[k], at), at});
            }
            continue;
        }
        if (head == ".save") {
            const std::vector<std::string> t = tokens(card.text, true, at);
            if (t.size() < 2) throw DeckError(at, ".save needs at least one vector");
            for (size_t k = 1; k < t.size(); ++k) {
                std::optional<SaveRequest> s = parse_save(t[k]);
                if (!s) throw DeckError(at, ".save: \"" + t[k] + "\" is none of v(node), v(a,b), i(vname), @nname[input]");
                // parse_save sees only the text, so the position is added here. Requests are kept
                // in the order written.
                s->where = at;
                n.saves.push_back(*s);
            }
            continue;
        }
        if (head[0] == '.') throw DeckError(at, "the card " + head + " is not supported");

        const std::vector<std::string> t = tokens(card.text, false, at);
        // Text made of separators alone, such as "()", yields no token, and the next line needs
        // one.
        if (t.empty()) throw DeckError(at, "the card \"" + card.text + "\" holds no element name");
        const std::string name = memsim::lower_case(t[0]);
        const char kind = name[0];
        switch (kind) {
        case 'r':
        case 'c':
        case 'l': {
            if (t.size() != 4) throw DeckError(at, name + ": takes two nodes and a value (" + std::to_string(t.size() - 1) + " fields given)");
            Element e{kind, name, memsim::lower_case(t[1]), memsim::lower_case(t[2]), ev.value(t[3], name, at), {}, at};
            // A negative resistance is accepted, a negative capacitance or inductance is not, and
            // zero is refused for all three.
            if (!(e.value > 0) && !(kind == 'r' && e.value < 0))
                throw DeckError(at, name + ": the value must be " + (kind == 'r' ? "non-zero" : "positive"));
            if (e.a == e.b) throw DeckError(at, name + ": both ends on node " + e.a);
            claim(name, at);
            n.elements.push_back(std::move(e));
            break;
        }
        case 'v':
        case 'i': {
            if (t.size() < 4) throw DeckError(at, name + ": takes two nodes and a value or waveform");
            // The waveform is still incomplete at this point; its defaults are filled after the
            // loop.
            Element e{kind, name, memsim::lower_case(t[1]), memsim::lower_case(t[2]), 0.0, source_wave(t, 3, ev, name, at), at};
            if (e.a == e.b) throw DeckError(at, name + ": both ends on node " + e.a);
            claim(name, at);
            n.elements.push_back(std::move(e));
            break;
        }
        case 'n': {
            DeviceCard d;
            d.name = name;
            d.where = at;
            // In "n1 a b cell w0=5" the scan stops at index 4, the first token followed by =. The
            // token before it is the model and those between it and the name are the nodes, so k
            // must be at least 3: one node and a model. Without pairs the scan runs to the end.
            size_t k = 1;
            // Nodes up to the model name; then NAME=VALUE pairs.
            while (k < t.size() && !(k + 1 < t.size() && t[k + 1] == "=")) ++k;
            if (k < 3) throw DeckError(at, name + ": takes nodes, then a model name, then NAME=VALUE pairs");
            for (size_t j = 1; j + 1 < k; ++j) d.nodes.push_back(memsim::lower_case(t[j]));
            d.model = memsim::lower_case(t[k - 1]);
            d.params = assignments(t, k, ev, name, at);
            claim(name, at);
            n.devices.push_back(std::move(d));
            break;
        }
        default:
            throw DeckError(at, "element " + name + ": type '" + std::string(1, kind) + "' is not supported (R, C, L, V, I and N for a plug-in device are)");
        }
    }
    if (!n.tran) throw DeckError({deck.file, deck.cards.empty() ? 1 : deck.cards.back().where.line}, "the deck has no .tran card");
    // This has to wait for the end of the pass, since .tran may stand below the sources whose
    // defaults it supplies.
    for (Element& e : n.elements)
        if (e.kind == 'v' || e.kind == 'i') e.wave.complete(n.tran->tstep, n.tran->tstop, e.where);
    // Checked last so that a .model may follow the devices that use it.
    for (const DeviceCard& d : n.devices)
        if (!model_names.count(d.model)) throw DeckError(d.where, d.name + ": no .model named \"" + d.model + "\"");
    // A misspelt override is an error, as it would otherwise change nothing without notice. Keys
    // must be in lower case, because that is how parameters are stored.
    for (const auto& [name, value] : overrides)
        if (!n.params.count(name)) throw DeckError(deck.file + ": \"" + name + "\" is not a .param of the deck");
    return n;
}

// ---- source waveforms ----

void SourceWave::complete(double tstep, double tstop, const Where& where)
{
    std::vector<double>& a = args;
    if (kind == Kind::Sin) {
        // Only missing trailing arguments are taken from this table. The default frequency of
        // 1/TSTOP fits one full sine into the run.
        const double defaults[6] = {0, 0, 1.0 / tstop, 0, 0, 0};
        for (size_t k = a.size(); k < 6; ++k) a.push_back(defaults[k]);
        if (a[3] < 0) throw DeckError(where, "SIN: the delay must not be negative");
    } else if (kind == Kind::Pulse) {
        const double defaults[7] = {0, 0, 0, tstep, tstep, tstop, tstop};
        for (size_t k = a.size(); k < 7; ++k) a.push_back(defaults[k]);
        // An edge given as 0 becomes one TSTEP long, because operator() divides by the edge times
        // and the solver needs a finite slope.
        if (a[3] == 0) a[3] = tstep;
        if (a[4] == 0) a[4] = tstep;
        if (a[2] < 0 || a[3] < 0 || a[4] < 0 || a[5] < 0 || !(a[6] > 0))
            throw DeckError(where, "PULSE: TD, TR, TF and PW must not be negative, PER must be positive");
        if (a[3] + a[4] + a[5] > a[6]) a[6] = a[3] + a[4] + a[5]; // a period holds at least one pulse
    }
}

double SourceWave::operator()(double t) const
{
    const std::vector<double>& a = args;
    switch (kind) {
    case Kind::Dc:
        return dc;
    case Kind::Sin: {
        // Before the delay the sine rests at its value for the start phase, so the waveform has no
        // jump when it sets in.
        if (t < a[3]) return a[0] + a[1] * std::sin(M_PI * a[5] / 180.0);
        const double s = t - a[3];
        return a[0] + a[1] * std::exp(-s * a[4]) * std::sin(2.0 * M_PI * a[2] * s + M_PI * a[5] / 180.0);
    }
    case Kind::Pulse: {
        if (t < a[2]) return a[0];
        // Folds time into one period. The arguments hold the fall time before the width, but in
        // time the width comes first. With levels 0 and 4, TD 1, TR 1, TF 1, PW 2 and PER 10, t =
        // 14.5 gives s = 3.5, halfway down the fall, so the value is 2.
        const double s = std::fmod(t - a[2], a[6]);
        if (s < a[3]) return a[0] + (a[1] - a[0]) * s / a[3];
        if (s < a[3] + a[5]) return a[1];
        if (s < a[3] + a[5] + a[4]) return a[1] + (a[0] - a[1]) * (s - a[3] - a[5]) / a[4];
        return a[0];
    }
    case Kind::Pwl: {
        // Outside the listed times the first or last value is held. Between the points (0, 0) and
        // (2, 10), t = 1 gives 0 + 10 * 1 / 2 = 5.
        if (t <= a[0]) return a[1];
        for (size_t k = 2; k < a.size(); k += 2)
            if (t <= a[k]) return a[k - 1] + (a[k + 1] - a[k - 1]) * (t - a[k - 2]) / (a[k] - a[k - 2]);
        return a.back();
    }
    }
    return 0.0;
}

std::vector<double> SourceWave::breakpoints(double t_end) const
{
    std::vector<double> out;
    auto add = [&](double t) {
        // The ends are left out: the run starts at 0 and stops at t_end anyway.
        if (t > 0 && t < t_end) out.push_back(t);
    };
    const std::vector<double>& a = args;
    if (kind == Kind::Sin) add(a[3]);
    if (kind == Kind::Pwl)
        for (size_t k = 0; k < a.size(); k += 2) add(a[k]);
    // Each pulse has four corners: start of rise, top, start of fall and bottom. The loop relies
    // on complete() having made the period positive, and stops adding pulses once the list exceeds
    // a million entries.
    if (kind == Kind::Pulse)
        for (double start = a[2]; start < t_end; start += a[6]) {
            for (double c : {0.0, a[3], a[3] + a[5], a[3] + a[5] + a[4]}) add(start + c);
            if (out.size() > 1000000) break;
        }
    // If a period just holds its pulse, the end of one fall can be the start of the next rise, so
    // equal times are merged.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

double SourceWave::time_scale() const
{
    const std::vector<double>& a = args;
    switch (kind) {
    case Kind::Dc:
        return 0.0;
    case Kind::Sin:
        // A sine without amplitude or frequency is constant and sets no bound; otherwise the scale
        // is its period.
        return a[1] == 0 || a[2] == 0 ? 0.0 : 1.0 / a[2];
    case Kind::Pulse:
        // The shorter of width and period counts, so that a step cannot jump over a narrow pulse.
        // A width of 0 leaves the period.
        return a[0] == a[1] ? 0.0 : (a[5] > 0 ? std::min(a[5], a[6]) : a[6]); // the edges are breakpoints
    case Kind::Pwl: {
        double s = 0.0;
        // Flat segments need no resolution and are skipped: with a flat one of 1 s and a ramp of 3
        // s the result is 3. If the value never changes, 0 is returned.
        for (size_t k = 2; k < a.size(); k += 2)
            if (a[k + 1] != a[k - 1]) s = s > 0 ? std::min(s, a[k] - a[k - 2]) : a[k] - a[k - 2];
        return s;
    }
    }
    return 0.0;
}

} // namespace memcircuit
