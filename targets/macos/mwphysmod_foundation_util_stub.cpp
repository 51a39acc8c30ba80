// Link-time stand-in of the host's utility library for the macOS bundles,
// defined from the declarations in ne_host.h; never called.
#include "ne_host.h"

extern "C" {

void* pmf_calloc(size_t, size_t) { return 0; }
void pmf_free(void*) { }
uint8_t pmf_is_finite(double) { return 0; }

} // extern "C"
