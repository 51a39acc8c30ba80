// Plug-in module: ideal_memristor.
#include "ideal_memristor_1.h"
#include "registration.h"

ML_PLUGIN_ENTRY(ideal_memristor_component)
