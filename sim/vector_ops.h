// Serial vector operations for the DAE solver's vectors, compiled with the
// simulator. They compute what SUNDIALS' serial vector does, element by
// element in the same order and with the same special cases (so the same
// results, bit for bit), as plain loops; the distribution's build of those
// operations is unoptimised, and at a handful of unknowns they were about
// a third of a run. Installed into a vector's operation table, they pass to
// every vector cloned from it.
#ifndef ML_SIM_VECTOR_OPS_H
#define ML_SIM_VECTOR_OPS_H

#include <sundials/sundials_nvector.h>

namespace memsim {

// Replaces the hot operations of a serial vector (linear sums and
// combinations, scaling, weighted norms, constants, the data pointer).
// Call after N_VEnableFusedOps_Serial, which installs the library's own.
void use_fast_serial_ops(N_Vector v);

} // namespace memsim

#endif
