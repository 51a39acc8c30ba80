// Plug-in module: HPmemristor_BC.
#include "hpmemristor_bc.h"
#include "registration.h"

ML_PLUGIN_ENTRY(hpmemristor_bc_component)
