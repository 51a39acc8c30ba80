// Plug-in module: ideal_memristor_window.
#include "ideal_memristor_window.h"
#include "registration.h"

ML_PLUGIN_ENTRY(ideal_memristor_window_component)
