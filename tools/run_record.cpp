/*
 * Builds the text that describes a run and draws its progress on standard error. The command is
 * kept in one string for the whole process, so it has to be set before csv_comment is called, or
 * the comment shows the default. ProgressLine hands a callback to the simulation, and each call to
 * it decides from the mode and the clock whether to draw.
 */
#include "run_record.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "report.h"

namespace memlab {

std::string command_line(int argc, char** argv)
{
    std::string out;
    for (int k = 0; k < argc; ++k) {
        std::string a = argv[k];
        if (k == 0) a = a.substr(a.find_last_of('/') + 1); // the program by its name
        const bool plain = !a.empty() && a.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                                             "_-+=.,:/@%") == std::string::npos;
        // Any argument with a character outside the list is put in single quotes, and so is an
        // empty one, which would otherwise vanish. A quote inside closes the string, adds an
        // escaped quote and reopens it: it's becomes 'it'\''s'.
        if (!plain) {
            std::string q = "'";
            for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
            a = q + "'";
        }
        out += (k ? " " : "") + a;
    }
    return out;
}

namespace {
std::string& command_store()
{
    // Created on first use, so it is ready even when called during static initialisation.
    static std::string command = "memlab";
    return command;
}
} // namespace

const std::string& current_command() { return command_store(); }
void set_current_command(std::string command) { command_store() = std::move(command); }

std::string csv_comment(const std::vector<std::string>& columns, const std::map<std::string, std::string>& units)
{
    std::string text = std::string("memlab ") + ML_VERSION + "; command: " + current_command() + "; units:";
    for (const std::string& c : columns) {
        // Units are looked up by the original name but printed beside the CSV name, so "p.v" with
        // unit V gives "p_v[V]" and matches the header.
        auto it = units.find(c);
        text += " " + csv_column(c) + "[" + (it == units.end() || it->second.empty() ? "-" : it->second) + "]";
    }
    return text + "; event: 0 output row, 1 and 2 just before and after the mode flags switched";
}

ProgressMode progress_mode(const std::string& text)
{
    if (text == "auto") return ProgressMode::Auto;
    if (text == "always") return ProgressMode::Always;
    if (text == "never") return ProgressMode::Never;
    throw std::invalid_argument("--progress \"" + text + "\": give auto, always or never");
}

ProgressLine::ProgressLine(ProgressMode mode)
    : mode_(mode), terminal_(isatty(STDERR_FILENO) == 1), start_(Clock::now()), last_(start_)
{
}

ProgressLine::~ProgressLine()
{
    // Off a terminal each update has already ended its own line.
    if (drawn_ && terminal_) std::fputs("\n", stderr);
}

std::function<void(double, double, long)> ProgressLine::callback()
{
    // An empty function means nothing is to be shown; a caller must test for it, as calling it
    // throws std::bad_function_call. The other result holds `this`, so the ProgressLine must
    // outlive it.
    if (mode_ == ProgressMode::Never || (mode_ == ProgressMode::Auto && !terminal_)) return {};
    return [this](double t, double t_end, long steps) { update(t, t_end, steps); };
}

namespace {
// 31234567 -> "31.2M"
std::string count_text(double n)
{
    char buf[32];
    // Numbers below 10000 are written out: 9999 stays "9999", while 10000 becomes "10.0k".
    if (n >= 1e6)
        std::snprintf(buf, sizeof buf, "%.1fM", n / 1e6);
    else if (n >= 1e4)
        std::snprintf(buf, sizeof buf, "%.1fk", n / 1e3);
    else
        std::snprintf(buf, sizeof buf, "%.0f", n);
    return buf;
}
} // namespace

void ProgressLine::update(double t, double t_end, long steps)
{
    const Clock::time_point now = Clock::now();
    const double running = std::chrono::duration<double>(now - start_).count();
    if (mode_ == ProgressMode::Auto && running < 1.0) return;
    // The last update, with t at t_end, skips the 0.2 s limit so that the line finishes at 100%.
    // Skipped calls leave last_ alone and so do not delay the next drawing.
    if (drawn_ && std::chrono::duration<double>(now - last_).count() < 0.2 && t < t_end) return;
    last_ = now;
    drawn_ = true;
    const double rate = running > 0 ? steps / running : 0.0;
    // On a terminal, "\r" returns to the line's start and "\033[K" erases what a longer earlier
    // text left behind. Rounding the percentage down keeps 99.9 from showing as 100 before the
    // end.
    std::fprintf(stderr, "%smemlab: t = %.4g s of %.4g s (%.0f%%), %s steps, %s steps/s%s", terminal_ ? "\r" : "", t,
                 t_end, t_end > 0 ? std::floor(100.0 * t / t_end) : 100.0, count_text(double(steps)).c_str(),
                 count_text(rate).c_str(), terminal_ ? "\033[K" : "\n");
    std::fflush(stderr);
}

} // namespace memlab
