// Plug-in module: HPmemristor_BCM_Generalized.
#include "hpmemristor_bcm_generalized.h"
#include "registration.h"

// No semicolon follows, so the macro must expand to complete code.
ML_PLUGIN_ENTRY(hpmemristor_bcm_generalized_component)
