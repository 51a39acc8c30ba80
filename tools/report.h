// Writing a trajectory: CSV (one column per group input, named after it,
// an event marker and a comment line), gnuplot scripts for the current-voltage
// loop and the states against time, and running gnuplot.
#ifndef ML_TOOLS_REPORT_H
#define ML_TOOLS_REPORT_H

#include <map>
#include <ostream>
#include <string>

#include "circuit.h"
#include "simulator.h"

namespace memlab {

// Column names are the input names with every character other than a
// letter, digit or '_' made '_' (csv_column), so numpy and pandas take them
// as they are; `comment`, when given, is written as a second line starting
// with "# " (pandas: comment='#'; numpy.genfromtxt reads the names from the
// first line and skips it).
void write_csv(std::ostream& out, const memsim::Trajectory& trajectory, const std::string& comment = "");

// "p.v" -> "p_v".
std::string csv_column(const std::string& input);

// A gnuplot string literal that gnuplot takes as it is: inside single quotes
// it expands neither backquotes nor macros nor backslashes, and a quote is
// written twice. Control characters (a newline would end the command)
// become spaces.
std::string gnuplot_quoted(const std::string& s);

enum class PlotFormat { Svg,
                        Png,
                        Pdf };

// The format a plot file's extension asks for (.svg, .png, .pdf, in any
// case; "-", standard output, is SVG); throws std::invalid_argument naming
// the file for any other.
PlotFormat plot_format(const std::string& file);

// The terminal line of a plot format: 1000 by 420 points, sans 11.
const char* gnuplot_terminal(PlotFormat format);

struct PlotRequest {
    PlotFormat format = PlotFormat::Svg;
    // File gnuplot writes, relative to the folder it runs in; only letters,
    // digits, '.', '-' and '_' (the script takes no path from the user).
    std::string output;
    std::string title;
    std::map<std::string, std::string> units; // by input name
};

// A gnuplot script holding the trajectory as an inline data block and
// drawing, side by side, the i-v loop and the states against time (v and i
// against time for a device without states). Text from users (titles,
// units) is quoted so that gnuplot expands nothing in it.
std::string plot_script(const memsim::TestCircuit& circuit, const memsim::Trajectory& trajectory, const PlotRequest& request);

// A script drawing every column of the trajectory against time, one plot
// below the other (the saved vectors of a netlist run).
std::string series_plot_script(const memsim::Trajectory& trajectory, const PlotRequest& request);

// Runs gnuplot on a script with `folder` as its working folder. Throws
// std::runtime_error with one line: gnuplot missing, its first complaint,
// or the signal that ended it.
void run_gnuplot(const std::string& script, const std::string& folder);

} // namespace memlab

#endif
