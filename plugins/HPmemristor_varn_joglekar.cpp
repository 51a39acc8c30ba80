// Plug-in module: HPmemristor_varn_joglekar.
#include "hpmemristor_varn_joglekar.h"
#include "registration.h"

ML_PLUGIN_ENTRY(hpmemristor_varn_joglekar_component)
