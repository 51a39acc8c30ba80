// The equations every resistance-form memristor shares: memristance, port law
// and output copy, the drift gated by the window, and the unused "w0".
#include <algorithm>

#include "resistive_test_support.h"

namespace {

using namespace resistive_test;
using memhost::Instance;

// Where one model keeps the shared equations and inputs. The test bodies address equations and
// inputs through these indices, so the same code runs on models that number them differently.
struct Layout {
    const char* name;
    int memristance, port, output, state; // equation indices
    int in_out, in_w, in_f, in_m;         // input indices (in_f -1: no window)
    size_t n_inputs, n_modes;
    // True when flags pick the branch of the state equation itself, not just that of the window.
    bool state_reads_modes;
    std::vector<int32_t> drift_df_p; // inputs of the state equation's eqn_df
};

const int IN_I = 3, IN_V = 4;

// HPmemristor has its state equation at 0 and no window. The others have the window equation at 0
// and F at input 7, which moves the remaining equations and M up by one. In HPmemristor_BC the
// state equation does not list w, hence the shorter drift list.
const Layout kLayouts[] = {
    {"HPmemristor", 1, 2, 3, 0, 5, 6, -1, 7, 8, 0, false, {}},
    {"HPmemristor_Joglekar", 2, 3, 4, 1, 5, 6, 7, 8, 9, 4, true, {3, 6, 7}},
    {"HPmemristor_Biolek", 2, 3, 4, 1, 5, 6, 7, 8, 9, 5, true, {3, 6, 7}},
    {"HPmemristor_BC", 2, 3, 4, 1, 5, 6, 7, 8, 9, 6, false, {3, 7}},
    {"HPmemristor_BCM_Generalized", 2, 3, 4, 1, 5, 6, 7, 8, 9, 12, true, {3, 6, 7}},
};

using ModelParam = Model<Layout>;

class LinearDriftForms : public testing::TestWithParam<ModelParam> {
protected:
    const Layout& layout() const { return *GetParam().layout; }
    std::shared_ptr<memhost::Plugin> plugin() const { return mltest::load(GetParam().plugin); }
    std::vector<double> point() const
    {
        // Filler values: a test overwrites the inputs its equation reads and leaves the rest at
        // 0.375, with the time at 2.5.
        std::vector<double> u(layout().n_inputs, 0.375);
        u[0] = 2.5;
        return u;
    }
    // The flag vectors under which an equation that reads no flag is tried.
    std::vector<std::vector<int32_t>> any_flags() const
    {
        // Both vectors have to give identical results. For a model without flags both are empty,
        // and the same check simply runs twice.
        return {std::vector<int32_t>(layout().n_modes, 0), std::vector<int32_t>(layout().n_modes, 1)};
    }
};

// 0 = M - (R_on*s + R_off*(1 - s)) with s = safe_divide(w, D); the derivative
// by w is -(R_on*q - R_off*q) with q = safe_divide(D, D*D).
TEST_P(LinearDriftForms, MemristanceIsLinearInTheGuardedQuotient)
{
    struct Case {
        const char* what;
        memhost::ParamMap params;
        double w, m;
    } cases[] = {
        {"past the upper end, where the grouping shows", {{"R_off", 100.0}, {"R_on", 0.1}, {"D", 0.7}}, 1.1, 0.0},
        {"inside, D*D inexact so D/(D*D) is not 1/D", {{"R_off", 100.0}, {"R_on", 0.1}, {"D", 0.1}}, 0.03, 70.0},
        {"below 0: above R_off", {{"R_off", 10.0}, {"R_on", 1.0}, {"D", 1.0}}, -0.5, 2.0},
        {"D = 0: w/1e-16 and a derivative of -0.0", {{"R_off", 10.0}, {"R_on", 1.0}, {"D", 0.0}}, 1e-17, 3.0},
        {"D missing reads as 0.0", {{"R_off", 10.0}, {"R_on", 1.0}}, 1e-17, 3.0},
        {"D*D underflows: q = D/1e-16", {{"R_off", 10.0}, {"R_on", 1.0}, {"D", 1e-200}}, 0.5e-200, 3.0},
        {"nothing supplied", {}, 0.25, -0.0},
    };
    auto p = plugin();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Instance inst(p, c.params);
        // A missing parameter reads as 0.0, so cases that leave one out need no expected values of
        // their own.
        auto param = [&](const char* n) { return c.params.count(n) ? c.params.at(n) : 0.0; };
        const double r_off = param("R_off"), r_on = param("R_on"), d = param("D");
        // The two quotients are guarded separately. With D = 1e-200, s is an ordinary 0.5, but D*D
        // underflows to 0 and q becomes 1e-200/1e-16 = 1e-184.
        const double s = mltest::guarded_divide(c.w, d), q = mltest::guarded_divide(d, d * d);
        std::vector<double> u = point();
        u[static_cast<size_t>(layout().in_w)] = c.w;
        u[static_cast<size_t>(layout().in_m)] = c.m;
        for (const auto& modes : any_flags()) {
            // For D = 1, w = -0.5, M = 2 the memristance is 1*(-0.5) + 10*1.5 = 14.5 and the
            // residual is -12.5. The slope by w is then -(1 - 10) = 9.
            EXPECT_SAME_DOUBLE(c.m - (r_on * s + r_off * (1.0 - s)), inst.f(layout().memristance, u, modes));
            const std::vector<double> df = inst.df(layout().memristance, u, modes);
            ASSERT_EQ(2u, df.size());
            EXPECT_SAME_DOUBLE(-(r_on * q - r_off * q), df[0]);
            EXPECT_SAME_DOUBLE(1.0, df[1]);
        }
    }
    // With D = 0 the reported slope by w is -0.0, although F still moves with w.
    Instance inst(p, {{"R_off", 10.0}, {"R_on", 1.0}});
    // Here q = 0/1e-16 = 0, so the difference is +0.0 and its negation -0.0, whatever w is.
    std::vector<double> u = point();
    EXPECT_SAME_DOUBLE(-0.0, inst.df(layout().memristance, u, any_flags()[0])[0]);
}

// 0 = v - M*i, derivatives [-M, 1, -i].
TEST_P(LinearDriftForms, PortLawAndItsDerivatives)
{
    struct Case {
        const char* what;
        double i, v, m;
    } cases[] = {
        {"ordinary point", 1.5, 2.0, 3.0},
        {"negative memristance", 0.1, -0.2, -7.0},
        {"zeros: +0.0 residual, -0.0 derivatives", 0.0, 0.0, 0.0},
        {"negative zeros", -0.0, -0.0, -0.0},
    };
    Instance inst(plugin(), {{"R_off", 10.0}, {"R_on", 1.0}, {"D", 1.0}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> u = point();
        u[IN_I] = c.i;
        u[IN_V] = c.v;
        u[static_cast<size_t>(layout().in_m)] = c.m;
        for (const auto& modes : any_flags()) {
            // The ordinary point gives 2 - 3*1.5 = -2.5 with derivatives -3, 1 and -1.5. With
            // negative zeros the product is +0.0, so the residual stays -0.0 and the two negated
            // derivatives become +0.0.
            EXPECT_SAME_DOUBLE(c.v - c.m * c.i, inst.f(layout().port, u, modes));
            const std::vector<double> df = inst.df(layout().port, u, modes);
            ASSERT_EQ(3u, df.size());
            EXPECT_SAME_DOUBLE(-c.m, df[0]);
            EXPECT_SAME_DOUBLE(1.0, df[1]);
            EXPECT_SAME_DOUBLE(-c.i, df[2]);
        }
    }
}

// The output copies M (not w): +1 at the output, -1 at M, +0.0 elsewhere.
TEST_P(LinearDriftForms, OutputRowCopiesTheMemristance)
{
    // The expected row is the same with and without parameters, because the copy has constant
    // coefficients.
    for (const memhost::ParamMap& params : {memhost::ParamMap{}, memhost::ParamMap{{"R_off", 3.0}, {"D", 2.0}, {"w0", 1.0}}}) {
        Instance inst(plugin(), params);
        std::vector<double> expected(layout().n_inputs, 0.0);
        expected[static_cast<size_t>(layout().in_out)] = 1.0;
        expected[static_cast<size_t>(layout().in_m)] = -1.0;
        expect_same_doubles(expected, inst.c1(layout().output));
    }
}

// Drift branch of the state equation: 0 - ((k*i)*F), k = u_v*safe_divide(R_on, D);
// derivatives -(k*F) by i, 0.0 by w where listed, -(k*i) by F.
class GatedDrift : public LinearDriftForms { };

TEST_P(GatedDrift, KeepsItsGrouping)
{
    struct Case {
        const char* what;
        memhost::ParamMap params;
        double i, f;
    } cases[] = {
        {"((k*i)*F), not k*(i*F), with k = u_v*(R_on/D)", {{"u_v", 0.7}, {"R_on", 0.1}, {"D", 0.3}}, 0.3, 0.7},
        {"frozen (F = 0): residual +0.0, not -0.0", {{"u_v", 0.7}, {"R_on", 0.1}, {"D", 0.3}}, 2.0, 0.0},
        {"frozen with a negative current", {{"u_v", 0.7}, {"R_on", 0.1}, {"D", 0.3}}, -2.0, 0.0},
        {"D = 0 divides by 1e-16", {{"u_v", 1e-14}, {"R_on", 2.0}, {"D", 0.0}}, 0.5, 1.0},
        {"u_v missing", {{"R_on", 2.0}, {"D", 1.0}}, 0.5, 1.0},
    };
    // Where flags choose the branch of the state equation, only the all-zero vector is used, since
    // set flags could select another branch than the drift. Elsewhere the flags must not matter,
    // so both vectors are tried.
    const std::vector<std::vector<int32_t>> modes =
        layout().state_reads_modes ? std::vector<std::vector<int32_t>>{std::vector<int32_t>(layout().n_modes, 0)} : any_flags();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Instance inst(plugin(), c.params);
        auto param = [&](const char* n) { return c.params.count(n) ? c.params.at(n) : 0.0; };
        const double k = param("u_v") * mltest::guarded_divide(param("R_on"), param("D"));
        std::vector<double> u = point();
        u[IN_I] = c.i;
        u[static_cast<size_t>(layout().in_f)] = c.f;
        std::vector<double> expected_df = {-(k * c.f)};
        // Three listed inputs mean i, w and F, so the zero for w has to go between the other two.
        // HPmemristor_BC lists only i and F.
        if (layout().drift_df_p.size() == 3) expected_df.push_back(0.0);
        expected_df.push_back(-(k * c.i));
        for (const auto& m : modes) {
            // For D = 0, k = 1e-14*(2/1e-16) = 200, so i = 0.5 and F = 1 give a residual of -100
            // and derivatives of -200 by i and -100 by F. With F = 0 and a negative current the
            // product is -0.0, and subtracting it from 0.0 still gives +0.0.
            EXPECT_SAME_DOUBLE(0.0 - ((k * c.i) * c.f), inst.f(layout().state, u, m));
            expect_same_doubles(expected_df, inst.df(layout().state, u, m));
        }
    }
}

// "w0" is looked up and stored but changes no method output.
TEST_P(LinearDriftForms, InitialStateParameterChangesNothing)
{
    auto p = plugin();
    // One map covers the parameter names of all the models in kLayouts, leaving out "w0", which is
    // the sole difference between the two instances.
    const memhost::ParamMap base = {{"R_off", 10.0}, {"R_on", 1.0}, {"u_v", 0.5}, {"D", 2.0}, {"pp", 1.0}, {"VT0", -1.0}, {"VT1", 1.0}, {"VTH0", -2.0}, {"VTH1", 2.0}};
    memhost::ParamMap with_w0 = base;
    with_w0["w0"] = 1.75;
    Instance a(p, base), b(p, with_w0);
    const std::vector<std::string> names = a.parameter_names();
    // Without this check the test would also pass for a model that does not know "w0" at all.
    ASSERT_NE(names.end(), std::find(names.begin(), names.end(), "w0"));
    const memhost::Registration& reg = p->registration();
    // With D = 2 these states lie below the lower end, on it, inside, on the upper end and beyond
    // it.
    for (double w : {-0.5, 0.0, 1.0, 2.0, 3.0}) {
        std::vector<double> u = point();
        u[static_cast<size_t>(layout().in_w)] = w;
        // The flags computed by the first instance are handed to both, so a difference further
        // down comes from the method itself and not from its flags.
        const std::vector<int32_t> modes = reg.mode ? a.modes(u) : std::vector<int32_t>{};
        if (reg.mode) {
            EXPECT_EQ(modes, b.modes(u));
            const std::vector<double> za = a.zc(u, modes), zb = b.zc(u, modes);
            ASSERT_EQ(za.size(), zb.size());
            for (size_t k = 0; k < za.size(); ++k) EXPECT_SAME_DOUBLE(za[k], zb[k]);
        }
        for (const memhost::EquationInfo& e : reg.equations) {
            SCOPED_TRACE("equation " + std::to_string(e.index));
            if (e.c1) {
                const std::vector<double> ra = a.c1(e.index), rb = b.c1(e.index);
                for (size_t k = 0; k < ra.size(); ++k) EXPECT_SAME_DOUBLE(ra[k], rb[k]);
            }
            // A method is called only if the equation registered it; linear rows are compared
            // through c1 above.
            if (e.has(NE_SLOT_F)) EXPECT_SAME_DOUBLE(a.f(e.index, u, modes), b.f(e.index, u, modes));
            if (e.has(NE_SLOT_DF)) {
                const std::vector<double> da = a.df(e.index, u, modes), db = b.df(e.index, u, modes);
                for (size_t k = 0; k < da.size(); ++k) EXPECT_SAME_DOUBLE(da[k], db[k]);
            }
        }
    }
}

std::vector<ModelParam> windowed_models()
{
    // HPmemristor is dropped because its in_f is -1, which GatedDrift would cast to a huge index.
    std::vector<ModelParam> out;
    for (const ModelParam& m : models(kLayouts))
        if (m.layout->in_f >= 0) out.push_back(m);
    return out;
}

INSTANTIATE_TEST_SUITE_P(Models, LinearDriftForms, testing::ValuesIn(models(kLayouts)), model_name<Layout>);
// GatedDrift is a suite of its own that borrows only the helpers of LinearDriftForms. It therefore
// needs its own instantiation, and the tests of the base suite are not repeated for it.
INSTANTIATE_TEST_SUITE_P(Models, GatedDrift, testing::ValuesIn(windowed_models()), model_name<Layout>);

} // namespace
