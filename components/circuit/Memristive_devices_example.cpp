// Memristive_devices_example: a demonstration memristive system with five
// states x1..x5 driven by the current; the memristance is
// M = x1 + x2^2 + x3 + x4^2 + x5 and the device law v = M*i.
#include "component.h"

#include "circuit_laws.h"
#include "guarded_math.h"

// Describes a current-driven device to the solver as eight residual rows over one shared input
// vector: five state equations, an algebraic sum for M, the device law and an output copy. The
// callbacks keep no state; they read ctx->inputs and write to out. Each state row has the form -1
// * der = residual, so its right-hand side appears negated. Six rows supply f and df, the other
// two a constant coefficient row. The index lists fix the order in which df writes, and
// s_equations binds the callbacks into the exported definition.
#define MEMRISTIVE_DEVICES_EXAMPLE_PATH ML_PATH("memristor.Memristive_devices_example", \
                                                "Memristor.Memristive_devices_example", \
                                                "Memristor.Memristive_devices_example")

// The order is binding: entry k is input k + 1, because time takes input 0. For example "x1" is
// entry 5 and IN_X1 is 6.
static constexpr const char* s_variables[] = {
    "p.v",
    "n.v",
    "i",
    "v",
    "M_out",
    "x1",
    "x2",
    "x3",
    "x4",
    "x5",
    "M",
};
// Start values of the states; no method reads them.
static constexpr const char* s_parameters[] = {"x1_0", "x2_0", "x3_0", "x4_0", "x5_0"};

// Also the column order of the constant rows below, which are written by position; moving an
// enumerator means moving their coefficients too.
enum { IN_TIME,
       IN_P_V,
       IN_N_V,
       IN_I,
       IN_V,
       IN_M_OUT,
       IN_X1,
       IN_X2,
       IN_X3,
       IN_X4,
       IN_X5,
       IN_M,
       N_INPUTS };
ML_TIE(s_variables, 1, {IN_P_V, "p.v"}, {IN_N_V, "n.v"}, {IN_I, "i"}, {IN_V, "v"}, {IN_M_OUT, "M_out"}, {IN_X1, "x1"}, {IN_X2, "x2"}, {IN_X3, "x3"}, {IN_X4, "x4"}, {IN_X5, "x5"}, {IN_M, "M"});

// Same order as s_equations; the assertion further down compares only the lengths, not the order.
static const SourceRange s_eq_range[] = {
    ML_RANGE(MEMRISTIVE_DEVICES_EXAMPLE_PATH, 35, 7, 35, 16),
    ML_RANGE(MEMRISTIVE_DEVICES_EXAMPLE_PATH, 36, 7, 36, 15),
    ML_RANGE(MEMRISTIVE_DEVICES_EXAMPLE_PATH, 37, 7, 37, 15),
    ML_RANGE(MEMRISTIVE_DEVICES_EXAMPLE_PATH, 38, 7, 38, 15),
    ML_RANGE(MEMRISTIVE_DEVICES_EXAMPLE_PATH, 39, 7, 39, 34),
    ML_RANGE(MEMRISTIVE_DEVICES_EXAMPLE_PATH, 41, 1, 41, 6),
    ML_RANGE(MEMRISTIVE_DEVICES_EXAMPLE_PATH, 42, 1, 42, 9),
    ML_RANGE(MEMRISTIVE_DEVICES_EXAMPLE_PATH, 43, 2, 43, 10),
};

// Used where nothing depends on the inputs: the constant mass entries, and the df lists of the two
// rows without f.
static const int32_t s_empty[] = {NE_LIST_END};
// The position in a list is the slot in out: here eqn_df must write the derivative by i first,
// then by x1, then by x2.
static const int32_t s_x1_df[] = {IN_I, IN_X1, IN_X2, NE_LIST_END};
// A constant row has no df, so its two nonzero columns are listed only here, for the tdf_p
// callback.
static const int32_t s_x2_tdf[] = {IN_I, IN_X2, NE_LIST_END};
static const int32_t s_x3_df[] = {IN_I, IN_X3, IN_X4, NE_LIST_END};
static const int32_t s_x4_df[] = {IN_I, IN_X4, NE_LIST_END};
static const int32_t s_x5_df[] = {IN_X5, NE_LIST_END};
static const int32_t s_m_df[] = {IN_X1, IN_X2, IN_X3, IN_X4, IN_X5, IN_M, NE_LIST_END};
// Must stay in the order i, v, M, since ohmic_jacobian writes its three derivatives in that order.
static const int32_t s_law_df[] = {IN_I, IN_V, IN_M, NE_LIST_END};
static const int32_t s_copy_tdf[] = {IN_M_OUT, IN_M, NE_LIST_END};

// A square and its derivative, through the guarded power.
static inline double square(double x) { return safe_pow(x, 2.0); }
// For x = 3 this gives 2 * 3 = 6.
static inline double square_derivative(double x) { return 2.0 * safe_pow(x, 1.0); }

// The two linear rows, constant for every parameter set (inputs: time, p.v,
// n.v, i, v, M_out, x1, x2, x3, x4, x5, M).
static const double s_x2_row[N_INPUTS] = {0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0};
// The 1.0 stands at IN_M_OUT (5) and the -1.0 at IN_M (11), so a zero row means M_out equals M.
static const double s_copy_row[N_INPUTS] = {0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, -1.0};

// Equation 0: x1.der == -2*x1 + 2*x2*i.
static void eqn_m(const MethodContext*, double* out) { out[0] = -1.0; }
static void eqn_dm_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }

static void eqn_f(const MethodContext* ctx, double* out)
{
    const double* u = ctx->inputs;
    // With x1 = 1, x2 = 2 and i = 3 the right-hand side is -2 + 12 = 10, so out is -10 and the
    // mass of -1 turns it back into x1.der = 10. Subtracting from 0.0 gives +0.0 for a zero sum,
    // where a unary minus would give -0.0.
    out[0] = 0.0 - ((-2.0) * u[IN_X1] + 2.0 * u[IN_X2] * u[IN_I]);
}

static void eqn_vmf(const MethodContext*, uint8_t* out) { out[0] = 1; }
static void eqn_vmm(const MethodContext*, uint8_t* out) { out[0] = 0; }
static void eqn_df_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_x1_df); }

static void eqn_df(const MethodContext* ctx, double* out)
{
    const double* u = ctx->inputs;
    // Derivatives of the negated right-hand side, hence the flipped signs: the decay term -2*x1
    // contributes +2 in the second slot.
    out[0] = -(2.0 * u[IN_X2]);
    out[1] = 2.0;
    out[2] = -(2.0 * u[IN_I]);
}

static void eqn_tdf_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_x1_df); }

// Equation 1: x2.der == i - x2, as the row -i + x2.
static void eqn_c1(const double*, double* out) { ml_put_values(out, s_x2_row, N_INPUTS); }
// With this mass the row reads -x2.der = x2 - i; changing the sign here alone would reverse the
// state's motion.
static void eqn_m0(const MethodContext*, double* out) { out[0] = -1.0; }
static void eqn_dm_p0(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }
static void eqn_vmm0(const MethodContext*, uint8_t* out) { out[0] = 0; }
static void eqn_df_p0(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }
static void eqn_tdf_p0(const MethodContext*, int32_t* out) { ml_put_list(out, s_x2_tdf); }

// Equation 2: x3.der == -4*x3 + 2*x4*i^2.
static void eqn_m1(const MethodContext*, double* out) { out[0] = -1.0; }
static void eqn_dm_p1(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }

static void eqn_f0(const MethodContext* ctx, double* out)
{
    const double* u = ctx->inputs;
    // With x3 = 0.5, x4 = 1 and i = 2 the right-hand side is -2 + 8 = 6, so out is -6.
    out[0] = 0.0 - (u[IN_X3] * (-4.0) + 2.0 * u[IN_X4] * square(u[IN_I]));
}

static void eqn_vmf0(const MethodContext*, uint8_t* out) { out[0] = 1; }
static void eqn_vmm1(const MethodContext*, uint8_t* out) { out[0] = 0; }
static void eqn_df_p1(const MethodContext*, int32_t* out) { ml_put_list(out, s_x3_df); }

static void eqn_df0(const MethodContext* ctx, double* out)
{
    const double* u = ctx->inputs;
    // The current enters squared, so its derivative goes through square_derivative; at x4 = 1 and
    // i = 2 the three entries are -8, 4 and -8.
    out[0] = -(u[IN_X4] * 2.0 * square_derivative(u[IN_I]));
    out[1] = 4.0;
    out[2] = -(2.0 * square(u[IN_I]));
}

static void eqn_tdf_p1(const MethodContext*, int32_t* out) { ml_put_list(out, s_x3_df); }

// Equation 3: x4.der == -2*x4 + i^2.
static void eqn_m2(const MethodContext*, double* out) { out[0] = -1.0; }
static void eqn_dm_p2(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }

static void eqn_f1(const MethodContext* ctx, double* out)
{
    const double* u = ctx->inputs;
    out[0] = 0.0 - (u[IN_X4] * (-2.0) + square(u[IN_I]));
}

static void eqn_vmf1(const MethodContext*, uint8_t* out) { out[0] = 1; }
static void eqn_vmm2(const MethodContext*, uint8_t* out) { out[0] = 0; }
static void eqn_df_p2(const MethodContext*, int32_t* out) { ml_put_list(out, s_x4_df); }

static void eqn_df1(const MethodContext* ctx, double* out)
{
    // Only i and x4 occur in this row, so there are two slots; at i = 3 the first is -6.
    out[0] = -square_derivative(ctx->inputs[IN_I]);
    out[1] = 2.0;
}

static void eqn_tdf_p2(const MethodContext*, int32_t* out) { ml_put_list(out, s_x4_df); }

// Equation 4: x5.der == 1 - x5.
static void eqn_m3(const MethodContext*, double* out) { out[0] = -1.0; }
static void eqn_dm_p3(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }
// The state settles at 1 whatever the current is: at x5 = 0.25 out is -0.75, which means x5.der =
// 0.75.
static void eqn_f2(const MethodContext* ctx, double* out) { out[0] = 0.0 - (1.0 - ctx->inputs[IN_X5]); }
static void eqn_vmf2(const MethodContext*, uint8_t* out) { out[0] = 1; }
static void eqn_vmm3(const MethodContext*, uint8_t* out) { out[0] = 0; }
static void eqn_df_p3(const MethodContext*, int32_t* out) { ml_put_list(out, s_x5_df); }
static void eqn_df2(const MethodContext*, double* out) { out[0] = 1.0; }
static void eqn_tdf_p3(const MethodContext*, int32_t* out) { ml_put_list(out, s_x5_df); }

// Equation 5: M == x1 + x2^2 + x3 + x4^2 + x5, summed in that order.
static void eqn_dm_p4(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }

static void eqn_f3(const MethodContext* ctx, double* out)
{
    const double* u = ctx->inputs;
    // Floating-point addition is not associative, so regrouping the terms can change the last bits
    // of M. With x1 to x5 equal to 1, 2, 3, 2, 1 the sum is 13, and the residual vanishes at M =
    // 13.
    out[0] = u[IN_M] - (u[IN_X5] + ((u[IN_X3] + (u[IN_X1] + square(u[IN_X2]))) + square(u[IN_X4])));
}

static void eqn_vmf3(const MethodContext*, uint8_t* out) { out[0] = 1; }
static void eqn_df_p4(const MethodContext*, int32_t* out) { ml_put_list(out, s_m_df); }

static void eqn_df3(const MethodContext* ctx, double* out)
{
    const double* u = ctx->inputs;
    // Six slots in the order of s_m_df; only the squared states x2 and x4 give entries that vary.
    out[0] = -1.0;
    out[1] = -square_derivative(u[IN_X2]);
    out[2] = -1.0;
    out[3] = -square_derivative(u[IN_X4]);
    out[4] = -1.0;
    out[5] = 1.0;
}

static void eqn_tdf_p4(const MethodContext*, int32_t* out) { ml_put_list(out, s_m_df); }

// Equation 6, the device law: v == M*i.
static void eqn_dm_p5(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }

static void eqn_f4(const MethodContext* ctx, double* out)
{
    out[0] = ohmic_residual(ctx->inputs[IN_V], ctx->inputs[IN_I], ctx->inputs[IN_M]);
}

static void eqn_vmf4(const MethodContext*, uint8_t* out) { out[0] = 1; }
static void eqn_df_p5(const MethodContext*, int32_t* out) { ml_put_list(out, s_law_df); }
// M takes the place of the resistance: at i = 2 and M = 3 the entries are -3, 1 and -2.
static void eqn_df4(const MethodContext* ctx, double* out) { ohmic_jacobian(out, ctx->inputs[IN_I], ctx->inputs[IN_M]); }
static void eqn_tdf_p5(const MethodContext*, int32_t* out) { ml_put_list(out, s_law_df); }

// Equation 7, the output copy: 0 = M_out - M.
static void eqn_c10(const double*, double* out) { ml_put_values(out, s_copy_row, N_INPUTS); }
static void eqn_dm_p6(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }
static void eqn_df_p6(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }
static void eqn_tdf_p6(const MethodContext*, int32_t* out) { ml_put_list(out, s_copy_tdf); }

// Columns: differential, c1, m, dm_p, f, vmf, vmm, df_p, df, tdf_p (0: not registered).
static const EquationDef s_equations[] = {
    {IN_X1, 0, eqn_m, eqn_dm_p, eqn_f, eqn_vmf, eqn_vmm, eqn_df_p, eqn_df, eqn_tdf_p},
    {IN_X2, eqn_c1, eqn_m0, eqn_dm_p0, 0, 0, eqn_vmm0, eqn_df_p0, 0, eqn_tdf_p0},
    {IN_X3, 0, eqn_m1, eqn_dm_p1, eqn_f0, eqn_vmf0, eqn_vmm1, eqn_df_p1, eqn_df0, eqn_tdf_p1},
    {IN_X4, 0, eqn_m2, eqn_dm_p2, eqn_f1, eqn_vmf1, eqn_vmm2, eqn_df_p2, eqn_df1, eqn_tdf_p2},
    {IN_X5, 0, eqn_m3, eqn_dm_p3, eqn_f2, eqn_vmf2, eqn_vmm3, eqn_df_p3, eqn_df2, eqn_tdf_p3},
    {ML_ALGEBRAIC, 0, 0, eqn_dm_p4, eqn_f3, eqn_vmf3, 0, eqn_df_p4, eqn_df3, eqn_tdf_p4},
    {ML_ALGEBRAIC, 0, 0, eqn_dm_p5, eqn_f4, eqn_vmf4, 0, eqn_df_p5, eqn_df4, eqn_tdf_p5},
    {ML_ALGEBRAIC, eqn_c10, 0, eqn_dm_p6, 0, 0, 0, eqn_df_p6, 0, eqn_tdf_p6},
};

// Catches an equation added or removed without its source range.
static_assert(ML_COUNT(s_eq_range) == ML_COUNT(s_equations), "one source range per equation");

// The zeros at the end stand for the zero-crossing and mode entries, since no equation here
// switches. The extern keyword is needed because a const object at namespace scope otherwise has
// internal linkage.
extern const ComponentDef memristive_devices_example_component = {
    s_variables,
    ML_COUNT(s_variables),
    s_parameters,
    ML_COUNT(s_parameters),
    s_eq_range,
    s_equations,
    ML_COUNT(s_equations),
    0,
    0,
    0,
    0,
    0,
    0,
};
