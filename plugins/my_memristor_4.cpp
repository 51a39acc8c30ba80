// Plug-in module: my_memristor_4.
#include "my_memristor_4.h"
#include "registration.h"

ML_PLUGIN_ENTRY(my_memristor_4_component)
