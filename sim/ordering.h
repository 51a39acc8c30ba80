// Fill-reducing orderings for the sparse LU of a circuit's Jacobian.
//
// A circuit's pattern is nearly symmetric, so the orderings work on the
// graph of A + A'. AMD serves small systems best; in a large array the
// unknowns of the mesh of wires form a 2-D grid, on which nested dissection
// (METIS) leaves fewer entries and far fewer operations (a 64x64 crossbar's
// algebraic block: 323 000 entries in KLU's L and U and 8.6 million
// operations against AMD's 383 000 and 18.3 million). fill_reducing_order
// computes both where the system is large enough and keeps the cheaper.
#ifndef ML_SIM_ORDERING_H
#define ML_SIM_ORDERING_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace memsim {

// The graph of A + A' without the diagonal, in compressed rows: the
// neighbours of vertex v are adjacent[start[v]] .. adjacent[start[v + 1] - 1],
// sorted, each once.
struct Graph {
    std::vector<int64_t> start{0}, adjacent;
    size_t size() const { return start.size() - 1; }
};

// From an n-by-n pattern in compressed columns (rows within a column in
// any order, repeats allowed). Throws SimError for a row outside 0..n-1.
Graph symmetric_graph(size_t n, const int64_t* col_start, const int64_t* row_index);

// The factors of the graph's matrix with its vertices eliminated in `order`
// (order[k]: the vertex eliminated k-th) on the diagonal: the entries of
// the Cholesky factor L, the diagonal included, and the multiply-subtract
// pairs of LU (the sum over L's columns of the square of the entries below
// the diagonal).
struct FactorCost {
    int64_t entries = 0;
    double operations = 0.0;
};
FactorCost cholesky_cost(const Graph& g, const std::vector<int64_t>& order);

// Nested dissection of the graph: first, repeatedly, each vertex whose
// elimination adds at most one edge among its neighbours (a device's own
// unknowns, a chain of wire segments: no separator helps there), then the
// rest by METIS's nested dissection of what remains, those edges added.
// Empty where METIS cannot be loaded (libmetis.so.5, on first use) or fails.
std::vector<int64_t> nested_dissection_order(const Graph& g);

// Whether nested_dissection_order can run here.
bool nested_dissection_available();

// From this many unknowns on, fill_reducing_order also tries nested
// dissection. Measured in KLU's factors of crossbar arrays: at 8x8 (544
// unknowns) AMD leaves the fewer entries and operations (2600 and 7300
// against 2900 and 9300 by a first form of the dissection), at 16x16 (2112) the two are within 4%, at 32x32
// (8320) nested dissection needs 39% fewer operations, at 64x64 (33 024)
// half as many.
constexpr size_t kDissectFrom = 1000;

// The cheaper (fewer operations) of AMD's order and, from kDissectFrom
// vertices on, nested dissection's, with its cost. AMD wins ties.
struct Ordering {
    std::vector<int64_t> order;
    FactorCost cost;
    bool dissected = false;
};
Ordering fill_reducing_order(size_t n, const int64_t* col_start, const int64_t* row_index);

} // namespace memsim

#endif
