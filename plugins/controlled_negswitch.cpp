// Plug-in module: controlled_negswitch.
#include "controlled_negswitch.h"
#include "registration.h"

ML_PLUGIN_ENTRY(controlled_negswitch_component)
