// Plug-in module: my_memristor_2.
#include "my_memristor_2.h"
#include "registration.h"

ML_PLUGIN_ENTRY(my_memristor_2_component)
