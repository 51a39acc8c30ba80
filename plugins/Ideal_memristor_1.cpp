// Plug-in module: Ideal_memristor_1.
#include "ideal_memristor_1.h"
#include "registration.h"

ML_PLUGIN_ENTRY(ideal_memristor_1_component)
