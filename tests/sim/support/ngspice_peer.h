// ngspice as an independent peer: a deck built from a behavioural-source
// netlist body (bench/ngspice/<Name>.cir), a preset's parameters and its
// sine drive, run in batch mode, and the normalised state s = w/D and the
// device current read back.
#ifndef ML_TESTS_SIM_NGSPICE_PEER_H
#define ML_TESTS_SIM_NGSPICE_PEER_H

#include <string>
#include <vector>

#include "preset.h"

namespace peer {

// True when an `ngspice` program can be started.
bool ngspice_available();
// Folder of the netlist bodies.
std::string netlist_dir();

struct SpiceSettings {
    double reltol = 1e-6;
    double vntol = 1e-7;   // absolute tolerance of node voltages, here of s
    double abstol = 1e-12; // absolute tolerance of currents [A]
    double tstep = 0.0;    // 0: t_end / 400
};

// The deck for a preset's circuit; the netlist body of `deliverable` is
// included and the data go to `data_file`. Throws std::runtime_error for a
// drive other than a sine.
std::string deck(const std::string& deliverable, const memsim::Preset& preset, const SpiceSettings& settings,
                 const std::string& data_file);

struct Waveforms {
    std::vector<double> t, s, i; // time, w/D, device current
};
// Reads ngspice's wrdata output of V(s) and I(Vsrc).
Waveforms read_data(const std::string& data_file);

// Runs `argv` without a shell and waits; returns the exit status (-1 when it
// could not start or died of a signal), the wall time in seconds and the
// process's peak resident memory in kilobytes.
int run_process(const std::vector<std::string>& argv, double* seconds = nullptr, long* max_kb = nullptr);

// Rows of ngspice's wrdata output of `vectors` vectors: the time, then each
// vector's value (wrdata writes a time before every value).
std::vector<std::vector<double>> read_wrdata(const std::string& data_file, size_t vectors);

// Writes the deck into `dir`, runs ngspice on it and reads the result.
// Throws std::runtime_error with ngspice's log when it fails.
Waveforms run_ngspice(const std::string& deliverable, const memsim::Preset& preset, const SpiceSettings& settings,
                      const std::string& dir);

} // namespace peer

#endif
