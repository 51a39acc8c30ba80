// Plug-in module: HPmemristor_varn_bc.
#include "hpmemristor_varn_bc.h"
#include "registration.h"

ML_PLUGIN_ENTRY(hpmemristor_varn_bc_component)
