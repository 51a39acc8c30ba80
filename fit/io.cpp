// Reading measured records and writing fit results as preset files.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>

#include "fit.h"
#include "input_file.h"
#include "numbers.h"
#include "run_limits.h"

namespace memfit {

namespace {

// Strips quotes along with blanks and the carriage return of a CRLF file, at both ends only, so a
// header field written "V" matches v. A string made up entirely of these characters comes back
// empty, which the reader uses as its test for a blank line.
std::string trim(const std::string& s)
{
    const size_t a = s.find_first_not_of(" \t\r\"");
    if (a == std::string::npos) return "";
    const size_t b = s.find_last_not_of(" \t\r\"");
    return s.substr(a, b - a + 1);
}

// Fields of one line: separated by commas, semicolons or tabs when the
// line holds any, else by runs of spaces.
std::vector<std::string> fields(const std::string& line)
{
    std::vector<std::string> out;
    // The choice is made for each line separately, so a comma-separated header may stand above
    // space-separated rows. With separators an empty field keeps its place: "1,,3" gives three
    // fields and later columns do not shift. Runs of spaces never give an empty field.
    if (line.find_first_of(",;\t") != std::string::npos) {
        std::string field;
        for (char c : line) {
            if (c == ',' || c == ';' || c == '\t') {
                out.push_back(trim(field));
                field.clear();
            } else {
                field += c;
            }
        }
        // No separator follows the last field, so it is added here; "1,2," therefore gives three
        // fields, the last one empty.
        out.push_back(trim(field));
    } else {
        std::istringstream s(line);
        for (std::string f; s >> f;) out.push_back(trim(f));
    }
    return out;
}

} // namespace

// Works in three passes over one stream: the first non-blank line becomes the header, the header
// is turned into column indexes, and the remaining lines are read through those indexes. Checks
// that can name a line are made while reading; those on the record as a whole are left to
// check_measurement at the end.
Measurement read_measurement(const std::string& file, const std::string& columns)
{
    // A regular file of bounded size, as the pwl reader takes (a record is
    // a pwl drive with a current column).
    std::string content;
    try {
        content = memsim::read_regular_file(file, "data file", memsim::kMaxPwlBytes);
    } catch (const memsim::InputFileError& e) {
        // Rethrown so that callers have a single exception type to catch for a bad data file.
        throw FitError(e.what());
    }
    std::istringstream in(content);
    Measurement m;
    m.file = file;

    std::vector<std::vector<std::string>> wanted(3);
    const char* roles[3] = {"time", "voltage", "current"};
    if (columns.empty()) {
        wanted = {{"time", "t"}, {"v", "voltage"}, {"i", "current"}};
    } else {
        // Split by the same rules as a data line, so "T;V;I" and "T V I" are accepted too. The
        // order is fixed: time, voltage, current.
        const std::vector<std::string> given = fields(columns);
        if (given.size() != 3 || std::any_of(given.begin(), given.end(), [](const std::string& s) { return s.empty(); }))
            throw FitError("--columns \"" + columns + "\": give three names, time, voltage and current (e.g. t,v,i)");
        for (int k = 0; k < 3; ++k) wanted[k] = {memsim::lower_case(given[k])};
    }

    std::string line;
    int line_no = 0;
    std::vector<std::string> header;
    while (std::getline(in, line)) {
        ++line_no;
        // Without a '#', find gives npos and the whole line is kept. A line holding only a comment
        // becomes blank and is skipped, but it has already been counted, so error messages give
        // the line's true position in the file.
        line = line.substr(0, line.find('#'));
        if (trim(line).empty()) continue;
        header = fields(line);
        break;
    }
    if (header.empty()) throw FitError(file + ": no header line (names of the time, voltage and current columns)");
    int col[3] = {-1, -1, -1};
    for (int k = 0; k < 3; ++k) {
        // The leftmost matching header wins: with "t,time,v,i" the time is taken from column 0.
        for (size_t h = 0; h < header.size() && col[k] < 0; ++h)
            if (std::find(wanted[k].begin(), wanted[k].end(), memsim::lower_case(header[h])) != wanted[k].end()) col[k] = static_cast<int>(h);
        if (col[k] < 0) {
            std::string names;
            for (const std::string& w : wanted[k]) names += (names.empty() ? "" : " or ") + w;
            throw FitError(file + " line " + std::to_string(line_no) + ": no " + roles[k] + " column (" + names +
                           "; name it with --columns t,v,i)");
        }
    }
    // memlab's own CSV marks the two consistent points at an event (the
    // same time twice) in its "event" column: only the output rows count.
    int event_col = -1;
    for (size_t h = 0; h < header.size(); ++h)
        if (memsim::lower_case(header[h]) == "event") event_col = static_cast<int>(h);
    // Fields a row must have: the highest index used plus one. With t, v, i at 0, 1, 3 and event
    // at 2 that is 4. An absent event column (-1) does not raise it, and surplus fields at the end
    // of a row are ignored.
    const int width = std::max(*std::max_element(col, col + 3), event_col) + 1;
    std::vector<double>* dest[3] = {&m.t, &m.v, &m.i};
    while (std::getline(in, line)) {
        ++line_no;
        line = line.substr(0, line.find('#'));
        if (trim(line).empty()) continue;
        const std::vector<std::string> f = fields(line);
        const std::string where = file + " line " + std::to_string(line_no);
        if (static_cast<int>(f.size()) < width) throw FitError(where + ": " + std::to_string(f.size()) + " fields, the columns need " + std::to_string(width));
        // The text is compared, not a number. Skipping comes before parsing, so the repeated time
        // of an event row never reaches the order check below.
        if (event_col >= 0 && f[static_cast<size_t>(event_col)] != "0") continue;
        for (int k = 0; k < 3; ++k) {
            const std::string& text = f[static_cast<size_t>(col[k])];
            const std::string low = memsim::lower_case(text);
            // Caught before parsing so that the message can say which quantity is not finite.
            if (low == "nan" || low == "inf" || low == "-inf" || low == "+inf" || low == "infinity" || low == "-infinity")
                throw FitError(where + ": " + roles[k] + " is " + text + " (NaN or infinite)");
            try {
                dest[k]->push_back(memsim::parse_number(text, where + " " + roles[k]));
            } catch (const memsim::NumberError& e) {
                throw FitError(e.what());
            }
        }
        const size_t n = m.t.size();
        // The three vectors grow together, so the size of t is the number of rows kept. Equal
        // times are refused as well as falling ones.
        if (n > 1 && !(m.t[n - 1] > m.t[n - 2]))
            throw FitError(where + ": time " + f[static_cast<size_t>(col[0])] + " does not increase");
    }
    check_measurement(m);
    return m;
}

// The ordered JSON type writes keys in the order they are inserted here. Entry k of r.units must
// belong to entry k of r.all, and r.correlation must hold the square of r.free.size() values,
// since both are indexed without a check.
std::string result_json(const FitResult& r)
{
    using Json = nlohmann::ordered_json;
    // JSON has no infinity or NaN, so an undetermined standard error or an open bound is written
    // as null.
    auto number_or_null = [](double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); };
    Json j;
    j["component"] = r.deliverable;
    std::ostringstream about;
    about << (r.converged ? "Fitted" : "UNCONVERGED estimate of a fit") << " to " << r.data_file << ": residual RMS "
          << r.rms_relative * 100 << "% of the current range, " << r.iterations << " iterations";
    j["about"] = about.str();
    Json units = Json::object();
    for (const auto& [name, unit] : r.state_units) units[name] = unit;
    j["units"] = units;
    Json params = Json::object();
    for (size_t k = 0; k < r.all.size(); ++k) {
        const auto& [name, value] = r.all[k];
        // Doubles as a marker: it survives the loop only if no free parameter has this name, and
        // is then replaced by a fuller text. A fitted parameter takes precedence, then one the
        // request fixed, then the base preset or, without one, the plain zero.
        std::string source = "fixed";
        for (const FittedParameter& p : r.free)
            if (p.name == name) {
                std::ostringstream s;
                s << (r.converged ? "fitted" : "unconverged estimate") << " to " << r.data_file << ", standard error " << p.std_error;
                source = s.str();
            }
        if (source == "fixed")
            source = std::find(r.fixed.begin(), r.fixed.end(), name) != r.fixed.end() ? "fixed for the fit"
                : r.base_preset.empty()                                               ? "0: not fitted, no preset"
                                                                                      : "not fitted: from " + r.base_preset;
        params[name] = {{"value", value}, {"unit", r.units[k]}, {"source", source}};
    }
    Json preset = {{"about", j["about"]}, {"parameters", params}, {"drive", r.drive}, {"t_end", r.t_end}};
    // An unset tolerance leaves its key out instead of writing null.
    if (r.rtol) preset["rtol"] = *r.rtol;
    if (r.atol) preset["atol"] = *r.atol;
    // This "fit" is the preset's name, as in FILE:fit; the top-level "fit" written at the end
    // holds the statistics.
    j["presets"] = {{"fit", preset}};

    Json stats;
    stats["data"] = r.data_file;
    stats["converged"] = r.converged;
    stats["message"] = r.message;
    stats["weights"] = r.weights;
    stats["derivatives"] = r.derivatives;
    stats["samples"] = r.i_measured.size();
    stats["iterations"] = r.iterations;
    stats["simulations"] = r.simulations;
    stats["seconds"] = r.seconds;
    stats["rms_relative"] = r.rms_relative;
    stats["cost"] = r.cost;
    stats["aic"] = r.aic;
    stats["bic"] = r.bic;
    Json free = Json::array();
    for (const FittedParameter& p : r.free)
        free.push_back({{"name", p.name},
                        {"value", p.value},
                        {"std_error", number_or_null(p.std_error)},
                        {"start", p.start},
                        {"lo", number_or_null(p.lo)},
                        {"hi", number_or_null(p.hi)},
                        {"log_space", p.log_space}});
    stats["free"] = free;
    Json corr = Json::array();
    const size_t k = r.free.size();
    for (size_t a = 0; a < k; ++a) {
        Json row = Json::array();
        // Rows and columns follow the order of the "free" array above. With three free parameters,
        // row 1 and column 2 read element 1 * 3 + 2 = 5.
        for (size_t b = 0; b < k; ++b) row.push_back(number_or_null(r.correlation[a * k + b]));
        corr.push_back(row);
    }
    stats["correlation"] = corr;
    j["fit"] = stats;
    return j.dump(2) + "\n";
}

} // namespace memfit
