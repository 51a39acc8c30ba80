// negresistor: a linear two-terminal resistor of signed resistance R.
// It imposes v = R*i through one algebraic linear row; no state, no modes.
#include "component.h"

#define NEGRESISTOR_PATH ML_PATH("memristor_library.negresistor",          \
                                 "Memristor.other_components.negresistor", \
                                 "Memristor.other_components.negresistor")

static constexpr const char* s_variables[] = {"p.v", "n.v", "i", "v"};
static constexpr const char* s_parameters[] = {"R"};

enum { IN_TIME,
       IN_P_V,
       IN_N_V,
       IN_I,
       IN_V,
       N_INPUTS };
enum { P_R = ML_NODE_PARAMETERS };
ML_TIE(s_variables, 1, {IN_P_V, "p.v"}, {IN_N_V, "n.v"}, {IN_I, "i"}, {IN_V, "v"});
ML_TIE(s_parameters, ML_NODE_PARAMETERS, {P_R, "R"});

static const SourceRange s_eq_range[] = {
    ML_RANGE(NEGRESISTOR_PATH, 21, 4, 21, 12),
};

static const int32_t s_empty[] = {NE_LIST_END};
static const int32_t s_tdf[] = {IN_I, IN_V, NE_LIST_END};

// Equation 0: 0 = -R*i + v.
static void eqn_c1(const double* params, double* out)
{
    out[IN_TIME] = 0.0;
    out[IN_P_V] = 0.0;
    out[IN_N_V] = 0.0;
    out[IN_I] = -params[P_R];
    out[IN_V] = 1.0;
}

static void eqn_dm_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }
static void eqn_df_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_empty); }
static void eqn_tdf_p(const MethodContext*, int32_t* out) { ml_put_list(out, s_tdf); }

// Columns: differential, c1, m, dm_p, f, vmf, vmm, df_p, df, tdf_p (0: not registered).
static const EquationDef s_equations[] = {
    {ML_ALGEBRAIC, eqn_c1, 0, eqn_dm_p, 0, 0, 0, eqn_df_p, 0, eqn_tdf_p},
};

static_assert(ML_COUNT(s_eq_range) == ML_COUNT(s_equations), "one source range per equation");

extern const ComponentDef negresistor_component = {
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
