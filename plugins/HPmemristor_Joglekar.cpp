// Plug-in module: HPmemristor_Joglekar.
#include "hpmemristor_joglekar.h"
#include "registration.h"

ML_PLUGIN_ENTRY(hpmemristor_joglekar_component)
