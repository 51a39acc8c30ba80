// Heap allocations made so far by the whole process.
#ifndef ML_BENCH_ALLOC_COUNTER_H
#define ML_BENCH_ALLOC_COUNTER_H

#include <cstdint>

uint64_t ml_allocations();

#endif
