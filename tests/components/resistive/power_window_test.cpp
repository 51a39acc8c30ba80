// Power windows F = 1 - x^(2p) of the Joglekar model (x = 2w/D - 1) and the
// Biolek model (x = w/D, or w/D - 1 unless flag 0 says v > 0): the residual
// F - (1 - safe_pow(x, 2p)) and the derivative ((2p)*safe_pow(x, 2p - 1))*dx/dw
// for even, odd and non-integer 2p.
#include "resistive_test_support.h"

namespace {

using namespace resistive_test;
using memhost::Instance;

// With a non-integer 2*pp and a negative base, the window derivative is the
// power rule applied to safe_pow's odd extension and has the opposite sign to
// the slope of the residual (tested below); the conformance checks therefore
// run these two with an odd-integer 2*pp (the "conformance" entry of their
// preset files).

struct Layout {
    const char* name;
    size_t n_modes;
    double (*base)(double w, double d, bool v_positive);  // the window base from w
    double (*w_for)(double x, double d, bool v_positive); // a state with that base (exact for the cases)
    double (*dxdw)(double d);
};

const Layout kLayouts[] = {
    {"HPmemristor_Joglekar", 4, [](double w, double d, bool) { return mltest::guarded_divide(2.0 * w, d) - 1.0; },
     [](double x, double d, bool) { return (x + 1.0) * d / 2.0; }, [](double d) { return mltest::guarded_divide(2.0 * d, d * d); }},
    {"HPmemristor_Biolek", 5,
     [](double w, double d, bool v_positive) { return v_positive ? mltest::guarded_divide(w, d) : mltest::guarded_divide(w, d) - 1.0; },
     [](double x, double d, bool v_positive) { return v_positive ? x * d : (x + 1.0) * d; },
     [](double d) { return mltest::guarded_divide(d, d * d); }},
};

// Inputs: time, p.v, n.v, i, v, M_out, w, F, M; v > 0 throughout, so the
// Biolek offset can only come from flag 0.
enum { IN_W = 6,
       IN_F = 7 };
const int kWindowEquation = 0;
const double kF = 0.5;

std::vector<double> point(double w) { return {1.0, 0.25, -0.25, 0.5, 0.75, 3.0, w, kF, 2.0}; }

class PowerWindow : public testing::TestWithParam<Model<Layout>> {
protected:
    const Layout& layout() const { return *GetParam().layout; }
    std::shared_ptr<memhost::Plugin> plugin() const { return mltest::load(GetParam().plugin); }
    // Flag vectors for one offset: flag 0 as given (Biolek) and the others
    // all clear or all set; the Joglekar window reads no flag at all.
    std::vector<std::vector<int32_t>> flag_sets(bool v_positive) const
    {
        std::vector<std::vector<int32_t>> out;
        for (int32_t others : {0, 1}) {
            std::vector<int32_t> m(layout().n_modes, others);
            if (layout().n_modes == 5) m[0] = v_positive;
            out.push_back(m);
        }
        return out;
    }
    std::vector<bool> offsets() const { return layout().n_modes == 5 ? std::vector<bool>{true, false} : std::vector<bool>{true}; }
};

TEST_P(PowerWindow, ResidualAndDerivativeThroughTheGuardedPower)
{
    struct Case {
        const char* what;
        memhost::ParamMap params;
        double x;      // window base
        double window; // 1 - x^(2pp) worked out by hand (odd extension for a negative x)
        bool reversed; // derivative against the slope of the residual
    } cases[] = {
        {"even 2pp, negative base", {{"pp", 1.0}, {"D", 2.0}}, -0.5, 0.75, false},
        {"odd 2pp, negative base: pow is negative itself", {{"pp", 1.5}, {"D", 2.0}}, -0.5, 1.125, false},
        {"non-integer 2pp, negative base: mirrored retry", {{"pp", 1.25}, {"D", 2.0}}, -0.5, 1.1767766952966369, true},
        {"non-integer 2pp at base -1: F = 2", {{"pp", 1.25}, {"D", 2.0}}, -1.0, 2.0, true},
        {"even 2pp at base -1: F = 0", {{"pp", 1.0}, {"D", 2.0}}, -1.0, 0.0, false},
        {"odd 2pp at base -1: F = 2", {{"pp", 1.5}, {"D", 2.0}}, -1.0, 2.0, false},
        {"base 0: F = 1", {{"pp", 1.0}, {"D", 2.0}}, 0.0, 1.0, false},
        {"base 1: F = 0", {{"pp", 1.25}, {"D", 2.0}}, 1.0, 0.0, false},
        {"base beyond 1: F negative", {{"pp", 1.0}, {"D", 2.0}}, 2.0, -3.0, false},
        {"pp = 0: the power is 1, F = 0", {{"pp", 0.0}, {"D", 2.0}}, -0.5, 0.0, false},
        {"pp missing reads as 0.0", {{"D", 2.0}}, 0.5, 0.0, false},
        {"base 0 with a negative derivative exponent", {{"pp", 0.25}, {"D", 2.0}}, 0.0, 1.0, false},
        {"overflowing power: retried, -inf", {{"pp", 1.0}, {"D", 1.0}}, 1e200, kInf, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Instance inst(plugin(), c.params);
        const double pp = c.params.count("pp") ? c.params.at("pp") : 0.0;
        const double d = c.params.at("D");
        for (bool v_positive : offsets()) {
            SCOPED_TRACE(v_positive ? "offset 0" : "offset 1");
            const double w = layout().w_for(c.x, d, v_positive);
            const double x = layout().base(w, d, v_positive);
            const double expected_f = kF - (1.0 - mltest::guarded_pow(x, 2.0 * pp));
            const double expected_dw = ((2.0 * pp) * mltest::guarded_pow(x, 2.0 * pp - 1.0)) * layout().dxdw(d);
            for (const auto& m : flag_sets(v_positive)) {
                const double f = inst.f(kWindowEquation, point(w), m);
                EXPECT_SAME_DOUBLE(expected_f, f);
                if (std::isinf(c.window))
                    EXPECT_EQ(c.window, kF - f);
                else
                    EXPECT_NEAR(c.window, kF - f, 1e-12);
                const std::vector<double> df = inst.df(kWindowEquation, point(w), m);
                ASSERT_EQ(2u, df.size());
                EXPECT_SAME_DOUBLE(expected_dw, df[0]);
                EXPECT_SAME_DOUBLE(1.0, df[1]);

                const double h = 1e-6;
                const double slope =
                    (inst.f(kWindowEquation, point(w + h), m) - inst.f(kWindowEquation, point(w - h), m)) / (2 * h);
                if (std::isfinite(slope) && std::isfinite(df[0]) && std::fabs(slope) > 1e-3) {
                    EXPECT_EQ(c.reversed, df[0] * slope < 0) << "derivative " << df[0] << ", slope " << slope;
                }
            }
        }
    }
}

// D = 0 (or missing): both quotients divide by 1e-16, so the base is w*1e16
// scaled and the derivative by w, a multiple of safe_divide(0, 0), is a zero.
TEST_P(PowerWindow, ZeroFullScaleDividesByTheTinyConstant)
{
    for (const memhost::ParamMap& params : {memhost::ParamMap{{"pp", 1.0}, {"D", 0.0}}, memhost::ParamMap{{"pp", 1.0}}}) {
        Instance inst(plugin(), params);
        const double w = 1e-17;
        for (bool v_positive : offsets()) {
            const double x = layout().base(w, 0.0, v_positive);
            EXPECT_NEAR(layout().n_modes == 5 ? (v_positive ? 0.1 : -0.9) : -0.8, x, 1e-15);
            for (const auto& m : flag_sets(v_positive)) {
                EXPECT_SAME_DOUBLE(kF - (1.0 - mltest::guarded_pow(x, 2.0)), inst.f(kWindowEquation, point(w), m));
                const double dw = inst.df(kWindowEquation, point(w), m)[0];
                EXPECT_SAME_DOUBLE(x < 0 ? -0.0 : 0.0, dw);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Models, PowerWindow, testing::ValuesIn(models(kLayouts)), model_name<Layout>);

} // namespace
