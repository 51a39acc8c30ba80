// my_memristor: the model of Novel_Memristor_1 under its library path, with
// the output named w_out (a 32-bit Windows module).
#include "novel_memristor_1_model.h"

#define MY_MEMRISTOR_PATH "memristor_library.my_memristor"

static const char* const s_variables[] = {"p.v", "n.v", "i", "v", "w_out", "x"};
static const SourceRange s_eq_range[] = EQ_RANGES(MY_MEMRISTOR_PATH);
static const SourceRange s_zc_range[] = ZC_RANGES(MY_MEMRISTOR_PATH);

extern const ComponentDef my_memristor_component = IDEAL_COMPONENT(s_variables, s_eq_range, s_zc_range);
