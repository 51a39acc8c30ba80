// Plug-in module: associative_memory_synapses.
#include "associative_memory_synapses.h"
#include "registration.h"

// This line is all the module adds to its two includes.
ML_PLUGIN_ENTRY(associative_memory_synapses_component)
