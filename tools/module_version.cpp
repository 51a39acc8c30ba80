// The version every memlab module exports (see modules.h).
#include "modules.h"

extern "C" __attribute__((visibility("default"))) const char* memlab_module_version() { return ML_VERSION; }
