// What memlab records about a run and shows while it works: the command
// line and the units, written into each CSV it makes, and a progress line
// on a terminal.
#ifndef ML_TOOLS_RUN_RECORD_H
#define ML_TOOLS_RUN_RECORD_H

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace memlab {

// The command line as a shell would take it back (arguments quoted where needed).
std::string command_line(int argc, char** argv);
// The command of this process, set once by main.
const std::string& current_command();
void set_current_command(std::string command);

// "memlab 0.1.0; command: ...; units: time[s] p_v[V] ...; event: ..." for the
// CSV's comment line; columns are input names, their units from `units`
// (a column without a unit shows "[-]").
std::string csv_comment(const std::vector<std::string>& columns, const std::map<std::string, std::string>& units);

enum class ProgressMode { Auto,
                          Always,
                          Never };
// Parses "auto", "always" or "never"; throws std::invalid_argument.
ProgressMode progress_mode(const std::string& text);

// A progress line on stderr ("t = 1.25 s of 2 s (62%), 31.2M steps, 1.1M steps/s"),
// redrawn at most five times a second. Auto shows it only when stderr is a
// terminal and the run has taken more than a second; Always from the start,
// one line per update when stderr is not a terminal.
class ProgressLine {
public:
    explicit ProgressLine(ProgressMode mode);
    ~ProgressLine(); // ends a drawn line
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    std::function<void(double, double, long)> callback();
    void update(double t, double t_end, long steps);

private:
    using Clock = std::chrono::steady_clock;
    ProgressMode mode_;
    bool terminal_, drawn_ = false;
    Clock::time_point start_, last_;
};

} // namespace memlab

#endif
