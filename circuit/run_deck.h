// One netlist run from a deck file to the saved vectors: read, build the
// circuit, integrate, keep the columns asked for. This is the C++ entry
// point of `memlab run` and of the Python binding.
#ifndef ML_CIRCUIT_RUN_DECK_H
#define ML_CIRCUIT_RUN_DECK_H

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "deck.h"
#include "mna.h"
#include "simulator.h"
#include "sweep.h"

namespace memcircuit {

struct RunOptions {
    std::optional<double> rtol, atol;             // over the deck's .options reltol and atol
    std::vector<std::string> saves;               // instead of the deck's .save vectors when given
    PluginResolver resolve;                       // empty: the plug-ins of this build
    std::function<void(const std::string&)> warn; // one line per warning; empty: collected only
    bool samples = false;                         // keep the summary samples (Trajectory::samples), as a sweep's peaks need
};

struct DeckRun {
    // Columns "time" and each saved vector as written (lower case); rows
    // marked as output or as the two sides of an event.
    memsim::Trajectory trajectory;
    size_t unknowns = 0, devices = 0, nonzeros = 0;
    bool sparse = false;
    std::vector<std::string> warnings;
};

// Throws DeckError ("DECK:LINE: ...") for a card it cannot use and
// memsim::SimError when the run fails.
DeckRun run_deck(const std::string& path, const RunOptions& options = {});
DeckRun run_netlist(const Netlist& netlist, const RunOptions& options = {});

// A sweep of a deck's .param values: each run is the deck with the swept
// names overridden where they are defined (later parameters follow them),
// then run_netlist. Only the grid, samples, runs and seed of the plan count.
struct DeckSweepRow {
    size_t index = 0;
    std::vector<double> values; // of the swept names
    bool ok = false;
    std::string message;
    std::vector<double> peaks; // peak |value| of each saved vector
    long steps = 0, events = 0;
};

struct DeckSweepTable {
    std::vector<std::string> keys, vectors; // swept names; saved vectors
    std::vector<DeckSweepRow> rows;         // in index order
    size_t failed() const;
};

// Throws DeckError for a deck it cannot read or a name that is not one of
// its .param names, memsim::SweepError for a bad plan; a run that fails is a
// row with its message.
DeckSweepTable sweep_deck(const RawDeck& deck, const memsim::SweepPlan& plan, const RunOptions& options = {},
                          unsigned jobs = 0);

} // namespace memcircuit

#endif
