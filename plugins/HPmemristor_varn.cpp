// Plug-in module: HPmemristor_varn.
#include "hpmemristor_varn.h"
#include "registration.h"

ML_PLUGIN_ENTRY(hpmemristor_varn_component)
