// HPmemristor_Joglekar: registration. The window, the relaxation flags and
// signals and the shared equations have their own tests.
#include "resistive_test_support.h"

namespace {

using namespace resistive_test;
using memhost::Shape;

// Input indices count time as 0, so w is 6, F is 7 and M is 8. The second field of an equation is
// 6 for the differential one and -1 for the algebraic ones. The index lists end with -1, so a lone
// -1 is an empty list; the linear output row names 5 and 8, which are M_out and M.
const ComponentTable kDeclared = {
    {{"win32", "memristor.HPmemristor_Joglekar"},
     {"win64", "Memristor.HPmemristor_Joglekar"},
     {"maci64", "Memristor.HPmemristor_Joglekar"}},
    {"p.v", "n.v", "i", "v", "M_out", "w", "F", "M"},
    {"R_off", "R_on", "pp", "u_v", "D", "w0"},
    {
        {Shape::AlgebraicNonlinear, -1, {1, 3, 4, 7, 8, 9}, "38:2-38:13", {6, 7, -1}, {6, 7, -1}},
        {Shape::DifferentialNonlinear, 6, {0, 1, 3, 4, 6, 7, 8, 9}, "40:4-40:5", {3, 6, 7, -1}, {3, 4, 6, 7, -1}},
        {Shape::AlgebraicNonlinear, -1, {1, 3, 4, 7, 8, 9}, "48:0-48:6", {6, 8, -1}, {6, 8, -1}},
        {Shape::AlgebraicNonlinear, -1, {1, 3, 4, 7, 8, 9}, "50:0-50:6", {3, 4, 8, -1}, {3, 4, 8, -1}},
        {Shape::AlgebraicLinear, -1, {1, 7, 9}, "52:5-52:13", {-1}, {5, 8, -1}},
    },
    {"42:8-42:19", "40:4-40:15"},
    4,
};

class HPmemristorJoglekar : public testing::TestWithParam<mltest::BuiltPlugin> { };

TEST_P(HPmemristorJoglekar, RegistersFiveEquationsTwoSignalsFourFlags)
{
    // The whole table goes to the shared check in one call, so a changed equation, signal or flag
    // has to be changed in kDeclared.
    expect_resistive_registration(GetParam(), kDeclared);
}

INSTANTIATE_TEST_SUITE_P(Variants, HPmemristorJoglekar, testing::ValuesIn(mltest::variants_of("HPmemristor_Joglekar")),
                         variant_name);

} // namespace
