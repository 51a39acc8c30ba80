// A SPICE-style deck read into plain data: the title, then one card per
// logical line (continuations joined, comments dropped) with its file and
// line, then the cards sorted into elements, models, device instances,
// analysis and output requests. Nothing here loads a plug-in; building the
// circuit is a later step (mna.h).
#ifndef ML_CIRCUIT_DECK_H
#define ML_CIRCUIT_DECK_H

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace memcircuit {

// Where a card starts.
struct Where {
    std::string file;
    int line = 0;
    std::string text() const { return file + ":" + std::to_string(line); }
};

// A card that cannot be used: the message starts with "DECK:LINE: ".
class DeckError : public std::runtime_error {
public:
    DeckError(const Where& where, const std::string& message) : std::runtime_error(where.text() + ": " + message) { }
    explicit DeckError(const std::string& message) : std::runtime_error(message) { }
};

struct Card {
    Where where;
    std::string text; // the logical line: continuations joined, comments dropped
};

struct RawDeck {
    std::string file;
    std::string title;
    std::vector<Card> cards; // up to .end
};

// Reads a deck file, or a deck's text under the name `file`. Throws DeckError.
RawDeck read_deck_file(const std::string& path);
RawDeck read_deck_text(const std::string& text, const std::string& file);

// An independent source's waveform: DC, SIN(VO VA FREQ TD THETA PHASE),
// PULSE(V1 V2 TD TR TF PW PER) or PWL(t1 v1 t2 v2 ...), with SPICE's
// defaults for omitted settings (TR and TF the time step, PW and PER the
// stop time, FREQ 1/TSTOP).
struct SourceWave {
    enum class Kind { Dc,
                      Sin,
                      Pulse,
                      Pwl };
    Kind kind = Kind::Dc;
    double dc = 0.0;
    std::vector<double> args; // as written (SIN, PULSE) or t, v pairs (PWL)

    // Fills in the omitted settings from the analysis; throws DeckError at `where` when they make no waveform.
    void complete(double tstep, double tstop, const Where& where);
    double operator()(double t) const;
    // Times in (0, t_end) where the waveform has a corner; the solver restarts there.
    std::vector<double> breakpoints(double t_end) const;
    // A time over which it changes appreciably (0: constant), to bound the step.
    double time_scale() const;
};

struct Element {
    char kind = 'r';    // r c l v i
    std::string name;   // lower case, with its letter
    std::string a, b;   // nodes (lower case)
    double value = 0.0; // R, C, L
    SourceWave wave;    // V, I
    Where where;
};

struct Model {
    std::string name, deliverable, target, file;        // deliverable as written; file "" when by name
    std::vector<std::pair<std::string, double>> params; // as written, in order
    Where where;
};

struct DeviceCard {
    std::string name;               // "n..." lower case
    std::vector<std::string> nodes; // lower case
    std::string model;              // lower case
    std::vector<std::pair<std::string, double>> params;
    Where where;
};

struct Tran {
    double tstep = 0, tstop = 0, tstart = 0, tmax = 0;
    Where where;
};

struct Options {
    std::optional<double> reltol, abstol, vntol, atol;
};

struct InitialValue {
    std::string node;
    double value = 0.0;
    Where where;
};

// A saved vector: v(node), v(a,b), i(vname) or @nname[input].
struct SaveRequest {
    enum class Kind { Voltage,
                      Difference,
                      Current,
                      DeviceInput };
    Kind kind = Kind::Voltage;
    std::string text; // as written, lower case: the CSV column name
    std::string a, b; // nodes, source name, or instance and input
    Where where;
};

// Parses a save vector ("v(a)", "v(a,b)", "i(v1)", "@n1[w]"); nothing when it is none.
std::optional<SaveRequest> parse_save(const std::string& text);

struct Netlist {
    std::string file, title;
    std::vector<Element> elements;
    std::vector<Model> models;
    std::vector<DeviceCard> devices;
    std::optional<Tran> tran;
    Options options;
    std::vector<InitialValue> initial;
    std::vector<SaveRequest> saves;
    std::map<std::string, double> params; // .param values
};

// Sorts the cards; every card it cannot use throws DeckError naming its line.
// `overrides` (lower-case .param names) replace the values those names are
// given where the deck defines them, so that parameters defined from them
// later follow; a name the deck never defines throws DeckError.
Netlist parse_netlist(const RawDeck& deck, const std::map<std::string, double>& overrides = {});

// Ground node names.
bool is_ground(const std::string& node);

} // namespace memcircuit

#endif
