// Plug-in module: my_memristor_3.
#include "my_memristor_3.h"
#include "registration.h"

ML_PLUGIN_ENTRY(my_memristor_3_component)
