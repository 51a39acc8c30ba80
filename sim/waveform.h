// Source waveforms of the test circuit: sine, triangle, square, dc and
// piecewise-linear from a file, parsed from a short text form such as
// "sine:amp=1,freq=2".
#ifndef ML_SIM_WAVEFORM_H
#define ML_SIM_WAVEFORM_H

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace memsim {

// A waveform text, file or value that cannot be used; the message says why.
class WaveformError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class Waveform {
public:
    enum class Kind { Dc,
                      Sine,
                      Triangle,
                      Square,
                      Pwl };

    // Parses "KIND:key=value,...". Keys: amp, freq, offset, phase (degrees),
    // delay (sine, triangle, square); duty and rise (square); value (dc);
    // "pwl:FILE" reads time/value pairs (see read_pwl in waveform.cpp: a
    // regular file of limited size, an optional header line, fields
    // separated by commas, spaces or tabs). Numbers take scale suffixes
    // ("2m", "1k"). Throws WaveformError.
    static Waveform parse(const std::string& text);
    static Waveform dc(double value);
    // Piecewise linear through samples held in memory (times ascending, at
    // least 0). With kinks_stop false the samples are not breakpoints: a
    // densely sampled smooth signal then does not restart the solver at
    // every sample. Throws WaveformError on times that do not ascend.
    static Waveform pwl(std::vector<std::pair<double, double>> points, std::string text, bool kinks_stop = true);

    double operator()(double t) const;
    // Times in (0, t_end) where the waveform has a kink or a jump; the
    // solver stops and restarts there. Throws WaveformError when there
    // would be more than kMaxBreakpoints (run_limits.h).
    std::vector<double> breakpoints(double t_end) const;
    // A time over which the waveform changes appreciably (a period, a
    // segment), for limiting the solver's step; 0 when it never changes.
    double time_scale() const;
    // Largest magnitude over [0, t_end].
    double peak(double t_end) const;
    // The text it was parsed from (or "dc:value=...").
    const std::string& text() const { return text_; }
    Kind kind() const { return kind_; }
    // The file a pwl waveform was read from ("" for the other kinds).
    const std::string& file() const { return file_; }
    // Settings of the periodic kinds (value of dc in offset()).
    double amp() const { return amp_; }
    double freq() const { return freq_; }
    double offset() const { return offset_; }
    double phase() const { return phase_; } // degrees
    double delay() const { return delay_; }

private:
    Kind kind_ = Kind::Dc;
    std::string text_, file_;
    double amp_ = 0, freq_ = 0, offset_ = 0, phase_ = 0, delay_ = 0, duty_ = 0.5, rise_ = 0;
    std::vector<std::pair<double, double>> points_; // pwl
    bool kinks_stop_ = true;                        // pwl samples are breakpoints
};

} // namespace memsim

#endif
