// Plug-in module: Novel_Memristor_2.
#include "novel_memristor_2.h"
#include "registration.h"

ML_PLUGIN_ENTRY(novel_memristor_2_component)
