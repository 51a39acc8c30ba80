// Helpers shared by the tests: the plug-ins this build made, loading them,
// and bit-exact comparison of doubles.
#ifndef ML_TESTS_SUPPORT_H
#define ML_TESTS_SUPPORT_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "conformance.h"
#include "plugin.h"
#include "plugin_list.h"

namespace memhost {
inline void PrintTo(const ListedPlugin& p, std::ostream* os) { *os << p.name << " (" << p.variant << ")"; }
} // namespace memhost

namespace mltest {

// One plug-in file of this build: deliverable name, variant folder
// (e.g. "win32-x86_64", "win32-i386") and path.
using BuiltPlugin = memhost::ListedPlugin;

// Every plug-in of this build, in the order of plugins.tsv.
const std::vector<BuiltPlugin>& built_plugins();
// The variants of one deliverable that this build made.
std::vector<BuiltPlugin> variants_of(const std::string& name);
// Test name suffix of a plug-in parameter, e.g. "negresistor_win64_x86_64".
std::string plugin_test_name(const testing::TestParamInfo<BuiltPlugin>& info);
// Path of a deliberately broken plug-in.
std::string fixture(const std::string& name);

// Loads a plug-in (cached per file for the test run).
std::shared_ptr<memhost::Plugin> load(const BuiltPlugin& plugin);

// The guarded division and power written from their definitions, independent
// of the plug-in code, for expected values: a zero divisor (either sign)
// becomes 1e-16; a power that is not finite is retried on the mirrored base
// and negated.
inline double guarded_divide(double a, double b) { return b == 0.0 ? a / 1e-16 : a / b; }
inline double guarded_pow(double base, double exponent)
{
    const double r = std::pow(base, exponent);
    return std::isfinite(r) ? r : -std::pow(-base, exponent);
}

// The lines that differ between two texts, as "@@ line N" (N counted in the
// second text) followed by "-" lines of the first and "+" lines of the
// second; empty when the texts are equal.
std::string line_diff(const std::string& before, const std::string& after);

// Bits of a double, for exact comparison (signed zeros, NaN payloads aside).
uint64_t bits(double value);

// Test name suffix for one variant, e.g. "win32_x86_64".
std::string variant_name(const testing::TestParamInfo<BuiltPlugin>& info);

// One equation as a component registers it.
struct ExpectedEquation {
    int32_t differential;       // input index of the differential variable, or -1
    bool linear;                // registers eqn_c1 as parameter method 0
    std::vector<int32_t> slots; // equation slots, ascending
};

// The host calls, as the recording builder writes them, that the registration
// protocol makes for a component with these element variables (after the
// time), zero-crossing signals, mode flags and equations.
std::vector<std::string> expected_registration_calls(const std::vector<std::string>& variables, int n_zc, int n_modes,
                                                     const std::vector<ExpectedEquation>& equations);

} // namespace mltest

// Compares two doubles bit for bit: -0.0 differs from +0.0; any NaN matches any NaN.
#define EXPECT_SAME_DOUBLE(expected, actual)                                              \
    do {                                                                                  \
        const double ml_e_ = (expected), ml_a_ = (actual);                                \
        if (ml_e_ != ml_e_) {                                                             \
            EXPECT_TRUE(ml_a_ != ml_a_) << "expected NaN, got " << ml_a_;                 \
        } else {                                                                          \
            EXPECT_EQ(mltest::bits(ml_e_), mltest::bits(ml_a_))                           \
                << "expected " << ml_e_ << (std::signbit(ml_e_) ? " (sign bit set)" : "") \
                << ", got " << ml_a_ << (std::signbit(ml_a_) ? " (sign bit set)" : "");   \
        }                                                                                 \
    } while (0)

#endif
