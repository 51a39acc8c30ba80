/*
 * Converts between text and doubles. read does the parsing and reports an outcome;
 * try_parse_number reduces that to an empty optional, while parse_number turns it into an
 * exception with a message. parse_whole adds the whole-number and bounds checks on top of
 * parse_number, and exact_text goes the other way.
 */
#include "numbers.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace memsim {

namespace {

bool is_letter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Scale of the suffix that starts the letters after the digits; 1 when the
// letters are a unit only.
double scale_of(std::string_view letters)
{
    // Tested before the switch, where the leading m would be taken as 1e-3.
    if (letters.size() >= 3 && lower(letters[0]) == 'm' && lower(letters[1]) == 'e' && lower(letters[2]) == 'g')
        return 1e6;
    if (letters.empty()) return 1.0;
    // Only the first letter decides: "2ms" scales by 1e-3, and a unit that begins with a scale
    // letter is read as that scale.
    switch (lower(letters[0])) {
    case 'f':
        return 1e-15;
    case 'p':
        return 1e-12;
    case 'n':
        return 1e-9;
    case 'u':
        return 1e-6;
    case 'm':
        return 1e-3;
    case 'k':
        return 1e3;
    case 'g':
        return 1e9;
    case 't':
        return 1e12;
    default:
        return 1.0;
    }
}

enum class Outcome { Ok,
                     NotANumber,
                     OutOfRange };

Outcome read(std::string_view text, double& out)
{
    // strtod needs a terminated string; it also reads "inf", "nan" and hex
    // forms, which are not numbers here.
    const std::string s(text);
    const char* begin = s.c_str();
    const char* p = begin;
    if (*p == '+' || *p == '-') ++p;
    // Insisting on a digit here also refuses leading blanks, which strtod would skip.
    if (!(std::isdigit(static_cast<unsigned char>(*p)) || (*p == '.' && std::isdigit(static_cast<unsigned char>(p[1])))))
        return Outcome::NotANumber;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) return Outcome::NotANumber;
    char* end = nullptr;
    errno = 0;
    const double mantissa = std::strtod(begin, &end);
    if (end == begin) return Outcome::NotANumber;
    // strtod may set ERANGE for underflow too. The magnitude tells them apart: "1e400" is out of
    // range, "1e-400" passes as a value at or near zero.
    const bool range_error = errno == ERANGE && std::fabs(mantissa) > 1.0;
    const char* letters = end;
    while (*end != '\0' && is_letter(*end)) ++end;
    // Only letters may follow the digits, so "5 V" and "10n2" are refused.
    if (*end != '\0') return Outcome::NotANumber;
    if (range_error || !std::isfinite(mantissa)) return Outcome::OutOfRange;
    const double v = mantissa * scale_of(std::string_view(letters, static_cast<size_t>(end - letters)));
    // The scale itself can overflow: "1e300t" would be 1e312. out is written only on success.
    if (!std::isfinite(v)) return Outcome::OutOfRange;
    out = v;
    return Outcome::Ok;
}

} // namespace

std::string lower_case(std::string s)
{
    for (char& c : s) c = lower(c);
    return s;
}

std::optional<double> try_parse_number(std::string_view text)
{
    double v = 0.0;
    if (read(text, v) != Outcome::Ok) return std::nullopt;
    return v;
}

double parse_number(std::string_view text, std::string_view what)
{
    double v = 0.0;
    switch (read(text, v)) {
    case Outcome::Ok:
        return v;
    case Outcome::OutOfRange:
        throw NumberError(std::string(what) + ": \"" + std::string(text) + "\" is out of range");
    case Outcome::NotANumber:
        break;
    }
    throw NumberError(std::string(what) + ": \"" + std::string(text) +
                      "\" is not a number (digits, an optional scale f p n u m k meg g t and a unit)");
}

long parse_whole(std::string_view text, std::string_view what, long lo, long hi)
{
    const double v = parse_number(text, what);
    // Applied after scaling, so "1.5k" passes as 1500 while "2500m", which is 2.5, does not.
    if (v != std::floor(v) || v < static_cast<double>(lo) || v > static_cast<double>(hi))
        throw NumberError(std::string(what) + " " + std::string(text) + ": give a whole number from " + std::to_string(lo) +
                          " to " + std::to_string(hi));
    return static_cast<long>(v);
}

std::string exact_text(double v)
{
    // The shortest form of a double needs at most 24 characters, so 32 suffice; to_chars writes no
    // terminator, hence the length from r.ptr.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

} // namespace memsim
