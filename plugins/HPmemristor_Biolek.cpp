// Plug-in module: HPmemristor_Biolek.
#include "hpmemristor_biolek.h"
#include "registration.h"

ML_PLUGIN_ENTRY(hpmemristor_biolek_component)
