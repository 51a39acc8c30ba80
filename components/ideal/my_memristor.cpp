// my_memristor: the model of Novel_Memristor_1 under its library path, with
// the output named w_out (a 32-bit Windows module).
#include "novel_memristor_1_model.h"

#define MY_MEMRISTOR_PATH "memristor_library.my_memristor"

static constexpr const char* s_variables[] = {"p.v", "n.v", "i", "v", "w_out", "x"};
ML_TIE(s_variables, 1, {IN_P_V, "p.v"}, {IN_N_V, "n.v"}, {IN_I, "i"}, {IN_V, "v"}, {IN_OUT, "w_out"}, {IN_X, "x"});
static const SourceRange s_eq_range[] = EQ_RANGES(MY_MEMRISTOR_PATH);
static const SourceRange s_zc_range[] = ZC_RANGES(MY_MEMRISTOR_PATH);

static_assert(ML_COUNT(s_eq_range) == ML_COUNT(s_equations), "one source range per equation");
static_assert(ML_COUNT(s_zc_data) == ML_COUNT(s_zc_range), "one zero-crossing entry per signal");

extern const ComponentDef my_memristor_component = IDEAL_COMPONENT(s_variables, s_eq_range, s_zc_range);
