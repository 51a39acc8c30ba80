/*
 * Builds source waveforms from text, a file or samples in memory, evaluates them at a time t, and
 * reports where they bend, how fast they vary and how large they get. parse and pwl check their
 * input once; the const methods then divide by freq_ and rise_ and read the ends of points_
 * without checking again. Triangle and square map time to a fraction of the period through cycle,
 * and breakpoints applies the inverse, so a change to shape, phase or delay has to be made in
 * both.
 */
#include "waveform.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>

#include "input_file.h"
#include "numbers.h"
#include "run_limits.h"

namespace memsim {

namespace {

constexpr double kPi = 3.14159265358979323846;

double number(std::string_view text, const std::string& what)
{
    try {
        return parse_number(text, what);
    } catch (const NumberError& e) {
        throw WaveformError(e.what());
    }
}

// Fraction of the period at time t, in [0, 1).
double cycle(double t, double freq, double delay, double phase_deg)
{
    // floor rather than truncation keeps a negative phase in range: at t = delay, a phase of -90
    // gives x = -0.25 and the fraction 0.75.
    const double x = (t - delay) * freq + phase_deg / 360.0;
    return x - std::floor(x);
}

const char* kind_name(Waveform::Kind k)
{
    switch (k) {
    case Waveform::Kind::Dc:
        return "dc";
    case Waveform::Kind::Sine:
        return "sine";
    case Waveform::Kind::Triangle:
        return "triangle";
    case Waveform::Kind::Square:
        return "square";
    case Waveform::Kind::Pwl:
        return "pwl";
    }
    return "?";
}

// Fields of a pwl line: separated by commas, spaces or tabs.
std::vector<std::string_view> fields_of(std::string_view line)
{
    // The views point into the caller's text, which must outlive them. A run of separators counts
    // as one, so "0, 1" gives two fields, and the '\r' lets files with CRLF line ends work.
    std::vector<std::string_view> out;
    constexpr std::string_view separators = " \t\r,";
    for (size_t start = line.find_first_not_of(separators); start != std::string_view::npos;) {
        const size_t end = std::min(line.find_first_of(separators, start), line.size());
        out.push_back(line.substr(start, end - start));
        start = line.find_first_not_of(separators, end);
    }
    return out;
}

// Six significant digits, for messages.
std::string brief(double v)
{
    std::ostringstream s;
    s << v;
    return s.str();
}

// Time/value pairs, one per line; '#' starts a comment; the first line with
// fields may be a header (its first field not a number).
std::vector<std::pair<double, double>> read_pwl(const std::string& file)
{
    std::string text;
    try {
        text = read_regular_file(file, "pwl file", kMaxPwlBytes);
    } catch (const InputFileError& e) {
        throw WaveformError(std::string("pwl: ") + e.what());
    }
    std::vector<std::pair<double, double>> points;
    const std::string_view all(text);
    bool first = true;
    size_t line_start = 0;
    // n counts blank, comment and header lines too, so that messages give the line's real position
    // in the file.
    for (long n = 1; line_start < all.size(); ++n) {
        size_t eol = all.find('\n', line_start);
        if (eol == std::string_view::npos) eol = all.size();
        std::string_view line = all.substr(line_start, eol - line_start);
        line_start = eol + 1;
        line = line.substr(0, line.find('#'));
        const std::vector<std::string_view> fields = fields_of(line);
        if (fields.empty()) continue;
        const bool header = first && !try_parse_number(fields[0]);
        first = false;
        if (header) continue;
        const std::string where = "pwl file " + file + " line " + std::to_string(n);
        if (fields.size() != 2) throw WaveformError(where + ": expected two numbers, time and value");
        const double t = number(fields[0], where + " time"), v = number(fields[1], where + " value");
        if (t < 0) throw WaveformError(where + ": time " + std::string(fields[0]) + " is negative");
        // Equal times are refused as well, since interpolation divides by the time between
        // neighbouring samples; a jump has to be written as two close times.
        if (!points.empty() && t <= points.back().first)
            throw WaveformError(where + ": times must increase (" + std::string(fields[0]) + " after " +
                                brief(points.back().first) + ")");
        if (static_cast<long>(points.size()) == kMaxPwlPoints)
            throw WaveformError("pwl file " + file + " holds more than the limit of " + std::to_string(kMaxPwlPoints) +
                                " time/value pairs");
        points.emplace_back(t, v);
    }
    if (points.empty()) throw WaveformError("pwl file " + file + " holds no time/value pair");
    return points;
}

} // namespace

Waveform Waveform::dc(double value)
{
    Waveform w;
    w.kind_ = Kind::Dc;
    w.offset_ = value;
    std::ostringstream t;
    // 17 significant digits are enough to read the same double back from the text.
    t.precision(17);
    t << "dc:value=" << value;
    w.text_ = t.str();
    return w;
}

Waveform Waveform::pwl(std::vector<std::pair<double, double>> points, std::string text, bool kinks_stop)
{
    if (points.empty()) throw WaveformError("pwl: no time/value pair");
    for (size_t k = 0; k < points.size(); ++k) {
        const auto& [t, v] = points[k];
        if (!std::isfinite(t) || !std::isfinite(v) || t < 0 || (k && !(t > points[k - 1].first)))
            throw WaveformError("pwl: sample " + std::to_string(k + 1) + " has a time that is negative, not finite or not after the one before, or a value that is not finite");
    }
    Waveform w;
    w.kind_ = Kind::Pwl;
    w.text_ = std::move(text);
    w.points_ = std::move(points);
    w.kinks_stop_ = kinks_stop;
    return w;
}

Waveform Waveform::parse(const std::string& text)
{
    const size_t colon = text.find(':');
    // Without a colon, npos takes the whole text as the kind, so "sine" alone is valid and runs on
    // the defaults below.
    const std::string kind = text.substr(0, colon);
    const std::string rest = colon == std::string::npos ? "" : text.substr(colon + 1);
    Waveform w;
    w.text_ = text;
    if (kind == "pwl") {
        if (rest.empty()) throw WaveformError("pwl needs a file: pwl:FILE");
        w.kind_ = Kind::Pwl;
        w.file_ = rest;
        w.points_ = read_pwl(rest);
        return w;
    }
    std::vector<std::string> keys;
    if (kind == "sine") {
        w.kind_ = Kind::Sine;
        keys = {"amp", "freq", "offset", "phase", "delay"};
    } else if (kind == "triangle") {
        w.kind_ = Kind::Triangle;
        keys = {"amp", "freq", "offset", "phase", "delay"};
    } else if (kind == "square") {
        w.kind_ = Kind::Square;
        keys = {"amp", "freq", "offset", "phase", "delay", "duty", "rise"};
    } else if (kind == "dc") {
        w.kind_ = Kind::Dc;
        keys = {"value"};
    } else {
        throw WaveformError("unknown waveform \"" + kind + "\" in \"" + text +
                            "\" (use sine:amp=A,freq=F | triangle:... | square:... | dc:value=V | pwl:FILE)");
    }
    // One table of defaults serves the four keyed kinds; the check against keys refuses one that
    // the chosen kind does not use. The rise of -1 stands for "not given".
    std::map<std::string, double> values = {{"amp", 1.0}, {"freq", 1.0}, {"offset", 0.0}, {"phase", 0.0}, {"delay", 0.0}, {"duty", 0.5}, {"rise", -1.0}, {"value", 0.0}};
    std::istringstream items(rest);
    std::string item;
    while (std::getline(items, item, ',')) {
        if (item.empty()) continue;
        const size_t eq = item.find('=');
        const std::string key = item.substr(0, eq);
        if (eq == std::string::npos || std::find(keys.begin(), keys.end(), key) == keys.end()) {
            std::string known;
            for (const std::string& k : keys) known += (known.empty() ? "" : ", ") + k;
            throw WaveformError(std::string(kind_name(w.kind_)) + ": \"" + item + "\" is not key=value with a key among " + known);
        }
        values[key] = number(item.substr(eq + 1), std::string(kind_name(w.kind_)) + " " + key);
    }
    w.amp_ = values["amp"];
    w.freq_ = values["freq"];
    w.offset_ = w.kind_ == Kind::Dc ? values["value"] : values["offset"];
    w.phase_ = values["phase"];
    w.delay_ = values["delay"];
    w.duty_ = values["duty"];
    if (w.kind_ != Kind::Dc && w.freq_ <= 0) throw WaveformError(std::string(kind_name(w.kind_)) + ": freq must be positive");
    if (w.delay_ < 0) throw WaveformError(std::string(kind_name(w.kind_)) + ": delay must not be negative");
    if (w.kind_ == Kind::Square) {
        const double period = 1.0 / w.freq_;
        // A negative rise, given or default, selects a hundredth of the period: freq = 50 has a
        // period of 0.02 s and gets 0.0002 s.
        w.rise_ = values["rise"] < 0 ? period / 100.0 : values["rise"];
        if (w.rise_ <= 0) throw WaveformError("square: rise must be positive");
        // r is one edge as a fraction of the period. The edges are centred on 0 and on duty and
        // reach r/2 to either side, so they stay apart while r < duty < 1 - r; with r = 0.01, duty
        // must lie between 0.01 and 0.99.
        const double r = w.rise_ * w.freq_;
        if (w.duty_ <= r || w.duty_ >= 1.0 - r)
            throw WaveformError("square: duty must leave room for both edges (rise/period < duty < 1 - rise/period)");
    }
    return w;
}

double Waveform::operator()(double t) const
{
    switch (kind_) {
    case Kind::Dc:
        return offset_;
    case Kind::Sine: {
        // Clamping the time holds the output before the delay at its starting value, offset + amp
        // * sin(phase), so there is no jump when the sine sets in.
        const double tt = std::max(t - delay_, 0.0);
        return offset_ + amp_ * std::sin(2.0 * kPi * freq_ * tt + phase_ * kPi / 180.0);
    }
    case Kind::Triangle: {
        const double tau = cycle(std::max(t, delay_), freq_, delay_, phase_);
        // Rises from 0 to +1 at a quarter period, falls to -1 at three quarters and returns: tau =
        // 0.5 gives 0, tau = 0.9 gives -0.4.
        const double tri = tau < 0.25 ? 4.0 * tau : tau < 0.75 ? 2.0 - 4.0 * tau
                                                               : 4.0 * tau - 4.0;
        return offset_ + amp_ * tri;
    }
    case Kind::Square: {
        const double tau = cycle(std::max(t, delay_), freq_, delay_, phase_);
        // h is half an edge as a fraction of the period. The rising edge straddles the period's
        // boundary, from 1 - h to h, with its middle at tau = 0; the falling one passes 0 at tau =
        // duty. With duty = 0.5 and h = 0.005, tau = 0.5025 gives 1 - 0.0075 / 0.005 = -0.5.
        const double h = 0.5 * rise_ * freq_;
        double s;
        if (tau < h)
            s = tau / h;
        else if (tau < duty_ - h)
            s = 1.0;
        else if (tau < duty_ + h)
            s = 1.0 - (tau - (duty_ - h)) / h;
        else if (tau < 1.0 - h)
            s = -1.0;
        else
            s = -1.0 + (tau - (1.0 - h)) / h;
        return offset_ + amp_ * s;
    }
    case Kind::Pwl: {
        if (t <= points_.front().first) return points_.front().second;
        if (t >= points_.back().first) return points_.back().second;
        // The two returns above leave t strictly between the first and last samples, so hi is
        // neither begin nor end and lo exists.
        auto hi = std::upper_bound(points_.begin(), points_.end(), t,
                                   [](double x, const std::pair<double, double>& p) { return x < p.first; });
        auto lo = hi - 1;
        const double a = (t - lo->first) / (hi->first - lo->first);
        return lo->second + a * (hi->second - lo->second);
    }
    }
    return 0.0;
}

std::vector<double> Waveform::breakpoints(double t_end) const
{
    std::vector<double> out;
    auto add = [&](double t) {
        if (t > 0 && t < t_end) out.push_back(t);
    };
    std::vector<double> fractions; // kinks within one period
    switch (kind_) {
    case Kind::Dc:
        break;
    case Kind::Sine:
        add(delay_);
        break;
    case Kind::Triangle:
        fractions = {0.25, 0.75};
        break;
    case Kind::Square: {
        const double h = 0.5 * rise_ * freq_;
        fractions = {h, duty_ - h, duty_ + h, 1.0 - h};
        break;
    }
    case Kind::Pwl:
        if (kinks_stop_)
            for (const auto& p : points_) add(p.first);
        break;
    }
    if (!fractions.empty()) {
        add(delay_);
        const double period = 1.0 / freq_;
        const double shift = phase_ / 360.0;
        const double cycles = std::ceil((t_end - delay_) * freq_) + 1;
        // Checked in double before the periodic kinks are generated, so a huge count cannot fill
        // memory; the negated comparison also throws when cycles is NaN.
        if (!(cycles * static_cast<double>(fractions.size()) <= static_cast<double>(kMaxBreakpoints)))
            throw WaveformError(text_ + ": " + brief(cycles) + " periods up to t_end " + brief(t_end) + " s make more than the limit of " +
                                std::to_string(kMaxBreakpoints) + " kinks where the solver restarts; shorten t_end");
        // Inverts cycle(). With freq = 2, delay = 0.1 and phase = 90, k = 0 and f = 0.75 give 0.1
        // + 0.5 * 0.5 = 0.35, where cycle() returns 0.75. k starts at -1 because a negative phase
        // can bring a kink of the previous period to after the delay.
        for (double k = -1; k <= cycles; ++k)
            for (double f : fractions) add(delay_ + (k + f - shift) * period);
    }
    // unique drops only equal neighbours, hence the sort first. Duplicates do occur: a triangle
    // with phase 90 has its 0.25 kink exactly at the delay, which was added already.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

double Waveform::time_scale() const
{
    switch (kind_) {
    case Kind::Dc:
        return 0.0;
    case Kind::Pwl:
        return points_.size() > 1 ? points_.back().first - points_.front().first : 0.0;
    default:
        return 1.0 / freq_;
    }
}

double Waveform::peak(double t_end) const
{
    switch (kind_) {
    case Kind::Dc:
        return std::fabs(offset_);
    case Kind::Pwl: {
        // A straight segment has its extremes at its ends, so the samples up to t_end and the
        // value at t_end itself suffice: (0, 0), (2, 4) with t_end = 1 gives 2.
        double p = std::fabs((*this)(t_end));
        for (const auto& pt : points_)
            if (pt.first <= t_end) p = std::max(p, std::fabs(pt.second));
        return p;
    }
    default:
        return std::fabs(offset_) + std::fabs(amp_);
    }
}

} // namespace memsim
