// Plug-in module: my_memristor.
#include "novel_memristor_1.h"
#include "registration.h"

ML_PLUGIN_ENTRY(my_memristor_component)
