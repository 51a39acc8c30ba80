// Checked method calls: a method writes into a buffer prefilled twice with
// different values and followed by a canary, so that an element written past
// the output, or one left unwritten, is told apart from any value written.
#ifndef ML_HOST_CHECKED_OUTPUT_H
#define ML_HOST_CHECKED_OUTPUT_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "plugin.h"

namespace memhost::detail {

// Fill values of the checked output buffers: two passes with different fills
// tell an unwritten element from one that happens to equal a fill.
inline constexpr size_t kCanary = 4;
inline constexpr uint64_t kFillDouble[2] = {0x7ff8dead0000a5a5ull, 0xfff4beef00005a5aull};
inline constexpr int32_t kFillInt[2] = {0x5a5a5a5a, 0x3c3c3c3c};
inline constexpr uint8_t kFillByte[2] = {0xa5, 0x5a};

template <typename T>
T fill_value(int pass);
template <>
inline double fill_value<double>(int pass)
{
    double d;
    std::memcpy(&d, &kFillDouble[pass], sizeof d);
    return d;
}
template <>
inline int32_t fill_value<int32_t>(int pass) { return kFillInt[pass]; }
template <>
inline uint8_t fill_value<uint8_t>(int pass) { return kFillByte[pass]; }

template <typename T>
bool same_bits(T a, T b) { return std::memcmp(&a, &b, sizeof(T)) == 0; }

// Calls invoke(buffer) twice; `length` is the expected length, or 0 for an
// index list (closed by -1, at most max_list entries plus the terminator).
template <typename T, typename Invoke>
std::vector<T> checked(const std::string& what, size_t length, size_t max_list, Invoke invoke)
{
    const bool is_list = length == 0;
    const size_t room = is_list ? max_list + 1 : length;
    std::vector<T> results[2];
    size_t written[2] = {0, 0};
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<T> buf(room + kCanary, fill_value<T>(pass));
        invoke(buf.data());
        size_t n = room;
        if (is_list) {
            n = room;
            for (size_t k = 0; k < room; ++k) {
                if (same_bits<T>(buf[k], T(NE_LIST_END))) {
                    n = k + 1;
                    break;
                }
            }
            if (n == room && !same_bits<T>(buf[room - 1], T(NE_LIST_END)))
                throw OutputFault(what + " writes an index list that is not closed by -1 within " + std::to_string(room) + " entries");
        }
        for (size_t k = n; k < buf.size(); ++k) {
            if (!same_bits(buf[k], fill_value<T>(pass)))
                throw OutputFault(what + " writes past its output: element " + std::to_string(k) + " of " + std::to_string(n) + " was changed");
        }
        written[pass] = n;
        results[pass].assign(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    }
    if (written[0] != written[1]) throw OutputFault(what + " writes lists of different lengths on two calls");
    for (size_t k = 0; k < written[0]; ++k) {
        if (same_bits(results[0][k], fill_value<T>(0)) && same_bits(results[1][k], fill_value<T>(1)))
            throw OutputFault(what + " leaves element " + std::to_string(k) + " of its output unwritten");
        // A NaN (x != x) may come back with another payload.
        if (!is_list && !same_bits(results[0][k], results[1][k]) && !(results[0][k] != results[0][k])) // NOLINT(misc-redundant-expression)
            throw OutputFault(what + " gives different values on two identical calls (element " + std::to_string(k) + ")");
    }
    return results[0];
}

} // namespace memhost::detail

#endif
