// Plug-in module: Memristive_devices_example.
#include "Memristive_devices_example.h"
#include "registration.h"

ML_PLUGIN_ENTRY(memristive_devices_example_component)
