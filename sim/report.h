// Writing a trajectory: CSV (one column per group input, named as
// registered, and an event marker), gnuplot scripts for the current-voltage
// loop and the states against time, and running gnuplot.
#ifndef ML_SIM_REPORT_H
#define ML_SIM_REPORT_H

#include <map>
#include <ostream>
#include <string>

#include "circuit.h"
#include "simulator.h"

namespace memsim {

void write_csv(std::ostream& out, const Trajectory& trajectory);
// Throws SimError when the file cannot be written.
void write_csv(const std::string& file, const Trajectory& trajectory);

struct PlotRequest {
    std::string csv;   // data file written by write_csv
    std::string image; // .svg or .png
    std::string title;
    std::map<std::string, std::string> units; // by input name
};

// A gnuplot script drawing, side by side, the i-v loop and the states
// against time (v and i against time for a device without states).
std::string plot_script(const TestCircuit& circuit, const PlotRequest& request);

// A string in a gnuplot script, quoted and escaped.
std::string gnuplot_string(const std::string& s);

// Runs gnuplot on a script; throws SimError with gnuplot's complaint.
void run_gnuplot(const std::string& script);

} // namespace memsim

#endif
