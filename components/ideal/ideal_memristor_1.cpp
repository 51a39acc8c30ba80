// Ideal_memristor_1: charge-controlled ideal memristor, v = i*M*x. The state x
// is the charge that has passed, floored at zero: at or below zero only a
// positive current moves it.
#include "ideal_memristor_1_model.h"

#define IDEAL_MEMRISTOR_1_PATH ML_PATH("memristor.Ideal_memristor_1", "Memristor.Ideal_memristor_1", \
                                       "Memristor.Ideal_memristor_1")

static const SourceRange s_eq_range[] = EQ_RANGES(IDEAL_MEMRISTOR_1_PATH);
static const SourceRange s_zc_range[] = ZC_RANGES(IDEAL_MEMRISTOR_1_PATH);

static_assert(ML_COUNT(s_eq_range) == ML_COUNT(s_equations), "one source range per equation");
static_assert(ML_COUNT(s_zc_data) == ML_COUNT(s_zc_range), "one zero-crossing entry per signal");

extern const ComponentDef ideal_memristor_1_component = IDEAL_COMPONENT(s_variables, s_eq_range, s_zc_range);
