// Plug-in module: HPmemristor.
#include "hpmemristor.h"
#include "registration.h"

ML_PLUGIN_ENTRY(hpmemristor_component)
