// Plug-in module: negresistor.
#include "negresistor.h"
#include "registration.h"

ML_PLUGIN_ENTRY(negresistor_component)
