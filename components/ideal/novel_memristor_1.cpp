// Novel_Memristor_1: memristor whose state x is its resistance, v = i*x. The
// state changes at the constant rate M*sign(v) and has no bounds.
#include "novel_memristor_1_model.h"

#define NOVEL_MEMRISTOR_1_PATH ML_PATH("memristor.Novel_Memristor_1", "Memristor.Novel_Memristor_1", \
                                       "Memristor.Novel_Memristor_1")

static constexpr const char* s_variables[] = {"p.v", "n.v", "i", "v", "x_out", "x"};
ML_TIE(s_variables, 1, {IN_P_V, "p.v"}, {IN_N_V, "n.v"}, {IN_I, "i"}, {IN_V, "v"}, {IN_OUT, "x_out"}, {IN_X, "x"});
static const SourceRange s_eq_range[] = EQ_RANGES(NOVEL_MEMRISTOR_1_PATH);
static const SourceRange s_zc_range[] = ZC_RANGES(NOVEL_MEMRISTOR_1_PATH);

static_assert(ML_COUNT(s_eq_range) == ML_COUNT(s_equations), "one source range per equation");
static_assert(ML_COUNT(s_zc_data) == ML_COUNT(s_zc_range), "one zero-crossing entry per signal");

extern const ComponentDef novel_memristor_1_component = IDEAL_COMPONENT(s_variables, s_eq_range,
                                                                        s_zc_range);
