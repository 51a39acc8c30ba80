// Edge cases of the guarded division and power.
#include <cmath>
#include <limits>

#include "test_support.h"

double probe_safe_divide(double a, double b);
double probe_safe_pow(double base, double exponent);

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct DivideCase {
    double a, b, expected;
};

TEST(GuardedMath, SafeDivide)
{
    const DivideCase cases[] = {
        {1.0, 0.0, 1.0 / 1e-16},  // zero divisor replaced by +1e-16
        {1.0, -0.0, 1.0 / 1e-16}, // whatever the zero's sign
        {-3.0, -0.0, -3.0 / 1e-16},
        {0.0, 0.0, 0.0},
        {-0.0, 0.0, -0.0},
        {6.0, 3.0, 2.0},
        {1.0, 1e-300, 1.0 / 1e-300}, // a tiny divisor is not replaced
        {1.0, kNaN, kNaN},           // NaN divisor divides unchanged
        {kNaN, 0.0, kNaN},
        {1.0, kInf, 0.0},
    };
    for (const DivideCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "safe_divide(" << c.a << ", " << c.b << ")");
        EXPECT_SAME_DOUBLE(c.expected, probe_safe_divide(c.a, c.b));
    }
    EXPECT_SAME_DOUBLE(1e16, probe_safe_divide(1.0, 0.0));
}

TEST(GuardedMath, SafePow)
{
    const double third = 1.0 / 3.0;
    struct Case {
        double base, exponent, expected;
    } cases[] = {
        {-2.0, 2.0, 4.0}, // finite: no retry
        {2.0, 10.0, 1024.0},
        {-8.0, third, -std::pow(8.0, third)}, // NaN retried on the mirrored base: odd extension
        {1e200, 2.0, -kInf},                  // overflow: -pow(-1e200, 2) = -inf
        {-1e200, 3.0, -kInf},                 // pow = -inf, retry -pow(1e200, 3) = -inf
        {0.0, -1.0, -(-kInf)},                // pow(0,-1) = +inf, retry -pow(-0.0,-1) = -(-inf) = +inf
        {kNaN, 2.0, kNaN},                    // retried, the negated NaN comes back
        {-0.5, 2.5, -std::pow(0.5, 2.5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "safe_pow(" << c.base << ", " << c.exponent << ")");
        EXPECT_SAME_DOUBLE(c.expected, probe_safe_pow(c.base, c.exponent));
    }
    EXPECT_NEAR(-2.0, probe_safe_pow(-8.0, third), 1e-15);
}

} // namespace
