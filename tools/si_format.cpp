/*
 * Formats a value with its unit as UTF-8 text. After NaN, infinities and zero are dealt with, the
 * value is split into mantissa and exponent, and the exponent and unit choose between an SI
 * prefix, a plain decimal and a power of ten. The split settles rounding first, so the choice
 * already fits the number that will be printed.
 */
#include "si_format.h"

#include <cmath>
#include <cstdio>
#include <set>

namespace memlab {

namespace {

const char* const kNbsp = "\u00a0";

// The match is exact, so a compound unit such as "V/s" gets no prefix.
bool takes_prefix(const std::string& unit)
{
    static const std::set<std::string> plain{"m", "s", "V", "A", "Ω", "S", "C", "F", "H", "W", "Hz", "Wb", "T"};
    return plain.count(unit) > 0;
}

// `m` (0 < |m| < 1000 after scaling) with `digits` significant digits, trailing zeros dropped.
std::string fixed(double m, int digits)
{
    // Needs a nonzero m, as log10(0) is not finite. With 3 digits, 12.34 has e = 1 and one
    // decimal, giving "12.3".
    const int e = static_cast<int>(std::floor(std::log10(std::fabs(m))));
    const int decimals = std::max(0, digits - 1 - e);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, m);
    std::string s = buf;
    // Without this test the zeros of a whole number would go too, turning "100" into "1".
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    if (s == "-0") s = "0";
    return s;
}

std::string superscript(int n)
{
    static const char* const digits[] = {"⁰", "¹", "²", "³", "⁴", "⁵", "⁶", "⁷", "⁸", "⁹"};
    std::string s = n < 0 ? "⁻" : "";
    const std::string d = std::to_string(std::abs(n));
    for (char c : d) s += digits[c - '0'];
    return s;
}

// Mantissa in [1, 10) rounded to `digits`, and its exponent (a rounding to 10 moves up one).
void scientific(double v, int digits, double& mantissa, int& exponent)
{
    exponent = static_cast<int>(std::floor(std::log10(std::fabs(v))));
    mantissa = v / std::pow(10.0, exponent);
    const double scale = std::pow(10.0, digits - 1);
    // With 3 digits, 0.9996 has mantissa 9.996, which rounds to 10, so the exponent rises from -1
    // to 0. In volts it then prints as "1 V" and not "1000 mV".
    if (std::fabs(std::round(mantissa * scale) / scale) >= 10.0) {
        ++exponent;
        mantissa /= 10.0;
    }
}

} // namespace

std::string si(double value, const std::string& unit_text, int digits, double zero_below)
{
    const std::string unit = unit_text == "1" ? "" : unit_text;
    const std::string tail = unit.empty() ? "" : kNbsp + unit;
    if (!std::isfinite(value)) return (std::isnan(value) ? "NaN" : value > 0 ? "∞"
                                                                             : "−∞") +
        tail;
    if (value == 0.0 || std::fabs(value) < zero_below) return "0" + tail;
    double mantissa = 0;
    int exponent = 0;
    scientific(value, digits, mantissa, exponent);
    if (takes_prefix(unit) && exponent >= -15 && exponent < 15) {
        static const char* const prefixes[] = {"f", "p", "n", "µ", "m", "", "k", "M", "G", "T"};
        // Rounds down for negative exponents too: 2.5e-4 V has exponent -4, group -2 and m = 250,
        // giving "250 µV". Exponents from -15 to 14 give groups -5 to 4, exactly the ten table
        // entries.
        const int group = static_cast<int>(std::floor(exponent / 3.0));
        const double m = mantissa * std::pow(10.0, exponent - 3 * group);
        return fixed(m, digits) + kNbsp + prefixes[group + 5] + unit;
    }
    // Digits before the decimal point are never rounded away: 12345 with 3 digits stays "12345".
    if (exponent >= -3 && exponent < 5) return fixed(mantissa * std::pow(10.0, exponent), digits) + tail;
    return fixed(mantissa, digits) + "×10" + superscript(exponent) + tail;
}

} // namespace memlab
