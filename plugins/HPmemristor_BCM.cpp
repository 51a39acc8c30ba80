// Plug-in module: HPmemristor_BCM.
#include "hpmemristor_bcm.h"
#include "registration.h"

ML_PLUGIN_ENTRY(hpmemristor_bcm_component)
