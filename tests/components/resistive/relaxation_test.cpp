// Relaxation beyond the ends of the range, shared by the Joglekar, Biolek and
// generalized boundary-condition models: the four flags v >= 0, w > D,
// v <= 0, w < 0, the three branches of the state equation and the two
// zero-crossing signals with their min rule and held value.
#include "resistive_test_support.h"

namespace {

using namespace resistive_test;
using memhost::Instance;

struct Layout {
    const char* name;
    size_t first_flag, n_modes; // the four relaxation flags start at first_flag
    size_t zc_upper, zc_lower, n_zc;
};

const Layout kLayouts[] = {
    {"HPmemristor_Joglekar", 0, 4, 1, 0, 2},
    {"HPmemristor_Biolek", 1, 5, 2, 1, 3},
    {"HPmemristor_BCM_Generalized", 8, 12, 2, 1, 6},
};

// Inputs: time, p.v, n.v, i, v, M_out, w, F, M.
enum { IN_I = 3,
       IN_V = 4,
       IN_W = 6,
       IN_F = 7,
       N_INPUTS = 9 };
const int kStateEquation = 1;

std::vector<double> point(double v, double w, double i = 0.5, double f = 0.75)
{
    std::vector<double> u = {1.0, 0.25, -0.25, i, v, 3.0, w, f, 2.0};
    return u;
}

class Relaxation : public testing::TestWithParam<Model<Layout>> {
protected:
    const Layout& layout() const { return *GetParam().layout; }
    std::shared_ptr<memhost::Plugin> plugin() const { return mltest::load(GetParam().plugin); }
    // The four relaxation flags at their place, every other flag at `others`.
    std::vector<int32_t> modes(const std::vector<int32_t>& relax, int32_t others) const
    {
        std::vector<int32_t> m(layout().n_modes, others);
        for (size_t k = 0; k < 4; ++k) m[layout().first_flag + k] = relax[k];
        return m;
    }
};

TEST_P(Relaxation, FlagsCompareStrictlyOnTheStateAndInclusivelyOnTheVoltage)
{
    struct Case {
        const char* what;
        memhost::ParamMap params;
        double v, w;
        std::vector<int32_t> expected; // v >= 0, w > D, v <= 0, w < 0
    } cases[] = {
        {"beyond the upper end, v > 0", {{"D", 1.0}}, 1.0, 1.5, {1, 1, 0, 0}},
        {"v = 0 sets both voltage flags", {{"D", 1.0}}, 0.0, 0.5, {1, 0, 1, 0}},
        {"v = -0.0 as well", {{"D", 1.0}}, -0.0, -0.25, {1, 0, 1, 1}},
        {"w = D exactly is not beyond", {{"D", 1.0}}, -1.0, 1.0, {0, 0, 1, 0}},
        {"w = 0 exactly is not below", {{"D", 1.0}}, -1.0, 0.0, {0, 0, 1, 0}},
        {"w = -0.0 is not below", {{"D", 1.0}}, -1.0, -0.0, {0, 0, 1, 0}},
        {"NaN voltage", {{"D", 1.0}}, kNaN, 1.5, {0, 1, 0, 0}},
        {"NaN state", {{"D", 1.0}}, 1.0, kNaN, {1, 0, 0, 0}},
        {"NaN full scale", {{"D", kNaN}}, 1.0, 1.5, {1, 0, 0, 0}},
        {"D missing reads as 0.0", {}, -1.0, 0.5, {0, 1, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Instance inst(plugin(), c.params);
        const std::vector<int32_t> all = inst.modes(point(c.v, c.w));
        ASSERT_EQ(layout().n_modes, all.size());
        const std::vector<int32_t> relax(all.begin() + static_cast<long>(layout().first_flag),
                                         all.begin() + static_cast<long>(layout().first_flag) + 4);
        EXPECT_EQ(c.expected, relax);
    }
}

// First branch that applies, from the flags alone: relax to D (0 - (D - w)),
// relax to 0 (0 - (-w)), else drift (0 - ((k*i)*F)).
TEST_P(Relaxation, StateBranchesFollowTheFlags)
{
    enum Branch { UPPER,
                  LOWER,
                  DRIFT };
    struct Case {
        const char* what;
        std::vector<int32_t> relax;
        double v, w;
        Branch branch;
    } cases[] = {
        {"beyond the upper end", {1, 1, 0, 0}, 1.0, 1.5, UPPER},
        {"all four set: the upper branch comes first", {1, 1, 1, 1}, 0.0, -0.25, UPPER},
        {"below the lower end", {0, 0, 1, 1}, -1.0, -0.25, LOWER},
        {"lower branch at w = -0.0 gives +0.0", {0, 0, 1, 1}, -1.0, -0.0, LOWER},
        {"lower branch at w = +0.0 gives +0.0", {0, 0, 1, 1}, -1.0, 0.0, LOWER},
        {"v >= 0 with w < 0 is no branch", {1, 0, 0, 1}, 1.0, -0.25, DRIFT},
        {"w > D with v <= 0 is no branch", {0, 1, 1, 0}, -1.0, 1.5, DRIFT},
        {"flags say upper although w is inside", {1, 1, 0, 0}, -1.0, 0.5, UPPER},
        {"flags say lower although w is inside", {0, 0, 1, 1}, 1.0, 0.5, LOWER},
        {"no flag although w is beyond the end", {0, 0, 0, 0}, 1.0, 1.5, DRIFT},
    };
    const double u_v = 0.7, r_on = 0.1, d = 0.3, i = 0.3, f = 0.7;
    const double k = u_v * mltest::guarded_divide(r_on, d);
    Instance inst(plugin(), {{"u_v", u_v}, {"R_on", r_on}, {"D", d}, {"R_off", 5.0}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<double> u = point(c.v, c.w, i, f);
        double expected_f = 0.0 - ((k * i) * f);
        std::vector<double> expected_df = {-(k * f), 0.0, -(k * i)};
        if (c.branch == UPPER) expected_f = 0.0 - (d - c.w);
        if (c.branch == LOWER) expected_f = 0.0 - (-c.w);
        if (c.branch != DRIFT) expected_df = {0.0, 1.0, 0.0};
        for (int32_t others : {0, 1}) {
            const std::vector<int32_t> m = modes(c.relax, others);
            EXPECT_SAME_DOUBLE(expected_f, inst.f(kStateEquation, u, m));
            expect_same_doubles(expected_df, inst.df(kStateEquation, u, m));
        }
    }
}

// Upper signal min(v, w - D); lower signal min(-v, -w), held at +0.0 while the
// upper flags are both set. min(x, y) is x when y > x, else y.
TEST_P(Relaxation, SignalsKeepTheMinRuleAndTheHeldZero)
{
    struct Case {
        const char* what;
        memhost::ParamMap params;
        std::vector<int32_t> relax;
        double v, w;
        double upper, lower;
    } cases[] = {
        {"v is the smaller", {{"D", 1.0}}, {0, 0, 0, 0}, 0.25, 2.0, 0.25, -2.0},
        {"w - D is the smaller", {{"D", 1.0}}, {0, 0, 0, 0}, 3.0, 2.0, 1.0, -3.0},
        {"tie of zeros: the second operand wins", {}, {0, 0, 0, 0}, 0.0, -0.0, -0.0, 0.0},
        {"NaN voltage: the other operand", {{"D", 1.0}}, {0, 0, 0, 0}, kNaN, 2.0, 1.0, -2.0},
        {"NaN state: NaN", {{"D", 1.0}}, {0, 0, 0, 0}, 0.5, kNaN, kNaN, kNaN},
        {"upper flags set: lower held at +0.0", {{"D", 1.0}}, {1, 1, 0, 0}, 0.25, 2.0, 0.25, 0.0},
        {"held by the flags although the inputs disagree", {{"D", 1.0}}, {1, 1, 0, 0}, -1.0, 0.5, -1.0, 0.0},
        {"one upper flag is not enough", {{"D", 1.0}}, {1, 0, 1, 1}, -1.0, 0.5, -1.0, -0.5},
        {"lower flags do not hold it", {{"D", 1.0}}, {0, 0, 1, 1}, -1.0, -0.5, -1.5, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Instance inst(plugin(), c.params);
        for (int32_t others : {0, 1}) {
            const std::vector<double> z = inst.zc(point(c.v, c.w), modes(c.relax, others));
            ASSERT_EQ(layout().n_zc, z.size());
            EXPECT_SAME_DOUBLE(c.upper, z[layout().zc_upper]);
            EXPECT_SAME_DOUBLE(c.lower, z[layout().zc_lower]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Models, Relaxation, testing::ValuesIn(models(kLayouts)), model_name<Layout>);

} // namespace
