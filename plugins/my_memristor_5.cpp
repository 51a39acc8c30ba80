// Plug-in module: my_memristor_5.
#include "my_memristor_5.h"
#include "registration.h"

ML_PLUGIN_ENTRY(my_memristor_5_component)
