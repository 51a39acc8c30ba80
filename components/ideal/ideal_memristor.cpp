// ideal_memristor: the model of Ideal_memristor_1 under its library path
// (a 32-bit Windows module).
#include "ideal_memristor_1_model.h"

#define IDEAL_MEMRISTOR_PATH "memristor_library.ideal_memristor"

static const SourceRange s_eq_range[] = EQ_RANGES(IDEAL_MEMRISTOR_PATH);
static const SourceRange s_zc_range[] = ZC_RANGES(IDEAL_MEMRISTOR_PATH);

static_assert(ML_COUNT(s_eq_range) == ML_COUNT(s_equations), "one source range per equation");
static_assert(ML_COUNT(s_zc_data) == ML_COUNT(s_zc_range), "one zero-crossing entry per signal");

extern const ComponentDef ideal_memristor_component = IDEAL_COMPONENT(s_variables, s_eq_range, s_zc_range);
