// Plug-in module: HPmemristor_varn_biolek.
#include "hpmemristor_varn_biolek.h"
#include "registration.h"

ML_PLUGIN_ENTRY(hpmemristor_varn_biolek_component)
