// The baseline every method is measured against: a bare method that only
// writes its output, compiled like plug-in code and called the same way.
#include "ne_records.h"

void ml_baseline_method(const MethodContext*, double* out) { out[0] = 0.0; }
