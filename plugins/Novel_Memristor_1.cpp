// Plug-in module: Novel_Memristor_1.
#include "novel_memristor_1.h"
#include "registration.h"

ML_PLUGIN_ENTRY(novel_memristor_1_component)
