// HPmemristor: registration, and the linear row that holds the whole state
// equation w' = u_v*(R_on/D)*i.
#include "resistive_test_support.h"

namespace {

using namespace resistive_test;
using memhost::Instance;
using memhost::Shape;

// Inputs: time, p.v, n.v, i, v, w_out, w, M.
enum { IN_I = 3,
       // Time plus the seven variables of kDeclared. It is both the expected row length and the
       // loop bound below, so it has to follow any change to the variable list.
       N_INPUTS = 8 };

// There is no window variable here, so M sits at input 7. The state equation comes first and is
// linear, with the current (3) as its one listed input, and the signal list is empty with a flag
// count of 0.
const ComponentTable kDeclared = {
    {{"win32", "memristor_library.HPmemristor"}, {"win64", "Memristor.HPmemristor"}, {"maci64", "Memristor.HPmemristor"}},
    {"p.v", "n.v", "i", "v", "w_out", "w", "M"},
    {"R_off", "R_on", "u_v", "D", "w0"},
    {
        {Shape::DifferentialLinear, 6, {0, 1, 6, 7, 9}, "36:3-36:29", {-1}, {3, -1}},
        {Shape::AlgebraicNonlinear, -1, {1, 3, 4, 7, 8, 9}, "40:0-40:6", {6, 7, -1}, {6, 7, -1}},
        {Shape::AlgebraicNonlinear, -1, {1, 3, 4, 7, 8, 9}, "42:0-42:6", {3, 4, 7, -1}, {3, 4, 7, -1}},
        {Shape::AlgebraicLinear, -1, {1, 7, 9}, "45:4-45:12", {-1}, {5, 7, -1}},
    },
    {},
    0,
};

class HPmemristor : public testing::TestWithParam<mltest::BuiltPlugin> { };

TEST_P(HPmemristor, RegistersFourEquationsWithoutZeroCrossings)
{
    expect_resistive_registration(GetParam(), kDeclared);
}

// Entry 3 is -(u_v*safe_divide(R_on, D)); every other entry, the time
// included, is +0.0.
TEST_P(HPmemristor, StateRowIsTheDriftCoefficientAtTheCurrent)
{
    // One loaded plugin serves all cases; the parameters belong to the Instance, which is built
    // anew for each case.
    auto plugin = mltest::load(GetParam());
    struct Case {
        const char* what;
        memhost::ParamMap params;
        double coefficient;
    } cases[] = {
        {"u_v*(R_on/D), not (u_v*R_on)/D", {{"u_v", 1e-14}, {"R_on", 100.0}, {"D", 1e-8}}, -(1e-14 * (100.0 / 1e-8))},
        {"D = 0 divides by 1e-16", {{"u_v", 2.0}, {"R_on", 3.0}, {"D", 0.0}}, -(2.0 * (3.0 / 1e-16))},
        {"D missing reads as 0.0", {{"u_v", 2.0}, {"R_on", 3.0}}, -(2.0 * (3.0 / 1e-16))},
        {"D = -0.0 also divides by +1e-16", {{"u_v", 2.0}, {"R_on", 3.0}, {"D", -0.0}}, -(2.0 * (3.0 / 1e-16))},
        {"u_v = 0 gives -0.0", {{"u_v", 0.0}, {"R_on", 3.0}, {"D", 2.0}}, -0.0},
        {"nothing supplied", {}, -0.0},
        {"w0 and R_off play no part", {{"u_v", 0.5}, {"R_on", 3.0}, {"D", 2.0}, {"w0", 9.0}, {"R_off", 7.0}}, -(0.5 * (3.0 / 2.0))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Instance inst(plugin, c.params);
        const std::vector<double> row = inst.c1(0);
        // A row of the wrong length ends the test here, before the loop could read past its end.
        ASSERT_EQ(static_cast<size_t>(N_INPUTS), row.size());
        // With u_v = 0.5, R_on = 3 and D = 2, entry 3 is -(0.5*1.5) = -0.75. With D = 0 and u_v =
        // 2 it is -(2*3e16) = -6e16. The sign of zero matters: entry 3 may be -0.0, but its
        // neighbours have to be +0.0.
        for (int j = 0; j < N_INPUTS; ++j) EXPECT_SAME_DOUBLE(j == IN_I ? c.coefficient : 0.0, row[static_cast<size_t>(j)]);
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, HPmemristor, testing::ValuesIn(mltest::variants_of("HPmemristor")), variant_name);

} // namespace
