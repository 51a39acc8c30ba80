// HPmemristor_Biolek: registration, and the strict v > 0 flag with its signal
// v that pick the window offset. The window itself, the relaxation flags and
// signals and the shared equations have their own tests.
#include "resistive_test_support.h"

namespace {

using namespace resistive_test;
using memhost::Instance;
using memhost::Shape;

const ComponentTable kDeclared = {
    {{"win32", "memristor.HPmemristor_Biolek"},
     {"win64", "Memristor.HPmemristor_Biolek"},
     {"maci64", "Memristor.HPmemristor_Biolek"}},
    {"p.v", "n.v", "i", "v", "M_out", "w", "F", "M"},
    {"R_off", "R_on", "pp", "u_v", "D", "w0"},
    {
        {Shape::AlgebraicNonlinear, -1, {1, 3, 4, 7, 8, 9}, "37:7-37:7", {6, 7, -1}, {4, 6, 7, -1}},
        {Shape::DifferentialNonlinear, 6, {0, 1, 3, 4, 6, 7, 8, 9}, "45:8-45:9", {3, 6, 7, -1}, {3, 4, 6, 7, -1}},
        {Shape::AlgebraicNonlinear, -1, {1, 3, 4, 7, 8, 9}, "54:0-54:6", {6, 8, -1}, {6, 8, -1}},
        {Shape::AlgebraicNonlinear, -1, {1, 3, 4, 7, 8, 9}, "56:0-56:6", {3, 4, 8, -1}, {3, 4, 8, -1}},
        {Shape::AlgebraicLinear, -1, {1, 7, 9}, "58:4-58:12", {-1}, {5, 8, -1}},
    },
    {"37:8-37:14", "47:8-47:19", "45:8-45:19"},
    5,
};

// Inputs: time, p.v, n.v, i, v, M_out, w, F, M.
std::vector<double> point(double v) { return {1.0, 0.25, -0.25, 0.5, v, 3.0, 0.5, 0.75, 2.0}; }

class HPmemristorBiolek : public testing::TestWithParam<mltest::BuiltPlugin> { };

TEST_P(HPmemristorBiolek, RegistersFiveEquationsThreeSignalsFiveFlags)
{
    expect_resistive_registration(GetParam(), kDeclared);
}

// Flag 0 is v > 0 (strict, so v = 0 takes the offset of the negative
// direction while flags 1 and 3 both hold); signal 0 is v itself.
TEST_P(HPmemristorBiolek, OffsetFlagIsStrictAndItsSignalIsTheVoltage)
{
    struct Case {
        const char* what;
        double v;
        int32_t v_positive, v_ge_0, v_le_0;
    } cases[] = {
        {"positive", 0.5, 1, 1, 0},
        {"smallest positive", 5e-324, 1, 1, 0},
        {"zero", 0.0, 0, 1, 1},
        {"negative zero", -0.0, 0, 1, 1},
        {"negative", -0.5, 0, 0, 1},
        {"NaN", kNaN, 0, 0, 0},
    };
    Instance inst(mltest::load(GetParam()), {{"D", 1.0}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<int32_t> m = inst.modes(point(c.v));
        ASSERT_EQ(5u, m.size());
        EXPECT_EQ(c.v_positive, m[0]);
        EXPECT_EQ(c.v_ge_0, m[1]);
        EXPECT_EQ(c.v_le_0, m[3]);
        for (int32_t all : {0, 1}) EXPECT_SAME_DOUBLE(c.v, inst.zc(point(c.v), std::vector<int32_t>(5, all))[0]);
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, HPmemristorBiolek, testing::ValuesIn(mltest::variants_of("HPmemristor_Biolek")),
                         variant_name);

} // namespace
