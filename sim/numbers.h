// Numbers as circuit people write them: a decimal or exponent form, then an
// optional scale suffix (f p n u m k meg g t, any case), then letters of a
// unit, which are ignored ("16k", "2ms", "10nm", "1.5MEG", "5V").
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace memsim {

struct NumberError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// Text with its ASCII letters lowered: how names, keywords and scale
// suffixes are compared.
std::string lower_case(std::string s);

// The value of text, or nothing when text is not such a number or its value
// is not finite.
std::optional<double> try_parse_number(std::string_view text);

// The value of text; otherwise throws NumberError with the message
// `<what>: "<text>" is not a number (digits, an optional scale f p n u m k
// meg g t and a unit)` or `... is out of range`.
double parse_number(std::string_view text, std::string_view what);

// A whole number in [lo, hi] (scale suffixes allowed: "2k"); otherwise
// throws NumberError "<what> <text>: give a whole number from LO to HI".
long parse_whole(std::string_view text, std::string_view what, long lo, long hi);

// The shortest text that reads back as the same double ("0.1", "1e-05", "16000").
std::string exact_text(double v);

} // namespace memsim
