#include "ordering.h"

#include <amd.h>
#include <dlfcn.h>
#ifdef ML_WITH_METIS
#include <metis.h>
#endif

#include <algorithm>
#include <limits>
#include <numeric>
#include <string>

#include "dae_system.h"

namespace memsim {

Graph symmetric_graph(size_t n, const int64_t* col_start, const int64_t* row_index)
{
    std::vector<std::vector<int64_t>> lists(n);
    for (size_t c = 0; c < n; ++c)
        for (int64_t k = col_start[c]; k < col_start[c + 1]; ++k) {
            const int64_t r = row_index[k];
            if (r < 0 || static_cast<size_t>(r) >= n)
                throw SimError("the pattern of size " + std::to_string(n) + " has row " + std::to_string(r) + " in column " + std::to_string(c));
            if (static_cast<size_t>(r) == c) continue;
            lists[c].push_back(r);
            lists[static_cast<size_t>(r)].push_back(static_cast<int64_t>(c));
        }
    Graph g;
    g.start.reserve(n + 1);
    for (std::vector<int64_t>& a : lists) {
        std::sort(a.begin(), a.end());
        a.erase(std::unique(a.begin(), a.end()), a.end());
        g.adjacent.insert(g.adjacent.end(), a.begin(), a.end());
        g.start.push_back(static_cast<int64_t>(g.adjacent.size()));
    }
    return g;
}

FactorCost cholesky_cost(const Graph& g, const std::vector<int64_t>& order)
{
    // Row k of L holds the vertices met climbing the elimination tree from
    // each earlier neighbour of k's vertex up to k (Liu's row subtrees); the
    // tree grows as the rows are made.
    const size_t n = g.size();
    std::vector<int64_t> position(n), parent(n, -1), mark(n, -1), below(n, 0);
    for (size_t k = 0; k < n; ++k) position[static_cast<size_t>(order[k])] = static_cast<int64_t>(k);
    for (size_t k = 0; k < n; ++k) {
        const auto v = static_cast<size_t>(order[k]);
        mark[k] = static_cast<int64_t>(k);
        for (int64_t e = g.start[v]; e < g.start[v + 1]; ++e) {
            for (auto j = static_cast<size_t>(position[static_cast<size_t>(g.adjacent[static_cast<size_t>(e)])]);
                 j < k && mark[j] != static_cast<int64_t>(k); j = static_cast<size_t>(parent[j])) {
                mark[j] = static_cast<int64_t>(k);
                ++below[j];
                if (parent[j] < 0) parent[j] = static_cast<int64_t>(k);
            }
        }
    }
    FactorCost cost;
    for (int64_t b : below) {
        cost.entries += b + 1;
        cost.operations += static_cast<double>(b) * static_cast<double>(b);
    }
    return cost;
}

namespace {

#ifdef ML_WITH_METIS
// METIS, loaded on first use: memlab maps it only for a system large
// enough to be dissected.
struct Metis {
    int (*set_default_options)(idx_t*) = nullptr;
    int (*node_nd)(idx_t*, idx_t*, idx_t*, idx_t*, idx_t*, idx_t*, idx_t*) = nullptr;
};

const Metis& metis()
{
    static const Metis loaded = [] {
        Metis m;
        if (void* h = dlopen("libmetis.so.5", RTLD_NOW | RTLD_LOCAL)) {
            m.set_default_options = reinterpret_cast<int (*)(idx_t*)>(dlsym(h, "METIS_SetDefaultOptions"));
            m.node_nd = reinterpret_cast<int (*)(idx_t*, idx_t*, idx_t*, idx_t*, idx_t*, idx_t*, idx_t*)>(dlsym(h, "METIS_NodeND"));
            if (!m.set_default_options || !m.node_nd) m = Metis{};
        }
        return m;
    }();
    return loaded;
}
#endif

// The graph as adjacency lists that elimination can change.
class EliminationGraph {
public:
    explicit EliminationGraph(const Graph& g) : lists_(g.size()), gone_(g.size(), false)
    {
        for (size_t v = 0; v < g.size(); ++v) lists_[v].assign(g.adjacent.begin() + g.start[v], g.adjacent.begin() + g.start[v + 1]);
    }
    bool gone(size_t v) const { return gone_[v]; }
    const std::vector<int64_t>& neighbours(size_t v) const { return lists_[v]; }
    bool adjacent(int64_t a, int64_t b) const
    {
        const std::vector<int64_t>& l = lists_[static_cast<size_t>(a)];
        return std::binary_search(l.begin(), l.end(), b);
    }
    // The edges eliminating v would add among its neighbours, counted up to limit + 1.
    int new_edges(size_t v, int limit) const
    {
        const std::vector<int64_t>& nb = lists_[v];
        int count = 0;
        for (size_t x = 0; x < nb.size(); ++x)
            for (size_t y = x + 1; y < nb.size(); ++y)
                if (!adjacent(nb[x], nb[y]) && ++count > limit) return count;
        return count;
    }
    // Removes v and joins its neighbours pairwise.
    void eliminate(size_t v)
    {
        gone_[v] = true;
        const std::vector<int64_t> nb = std::move(lists_[v]);
        lists_[v].clear();
        for (int64_t u : nb) {
            std::vector<int64_t>& l = lists_[static_cast<size_t>(u)];
            l.erase(std::lower_bound(l.begin(), l.end(), static_cast<int64_t>(v)));
            for (int64_t w : nb) {
                if (w == u) continue;
                auto at = std::lower_bound(l.begin(), l.end(), w);
                if (at == l.end() || *at != w) l.insert(at, w);
            }
        }
    }

private:
    std::vector<std::vector<int64_t>> lists_;
    std::vector<bool> gone_;
};

// The vertices eliminated before the dissection: at most kPeelDegree
// neighbours, at most kPeelEdges new edges among them.
constexpr size_t kPeelDegree = 8;
constexpr int kPeelEdges = 1;

} // namespace

bool nested_dissection_available()
{
#ifdef ML_WITH_METIS
    return metis().node_nd != nullptr;
#else
    return false;
#endif
}

std::vector<int64_t> nested_dissection_order(const Graph& g)
{
#ifdef ML_WITH_METIS
    const size_t n = g.size();
    if (!nested_dissection_available() || n > static_cast<size_t>(std::numeric_limits<idx_t>::max()) ||
        g.adjacent.size() > static_cast<size_t>(std::numeric_limits<idx_t>::max()))
        return {};
    EliminationGraph eg(g);
    std::vector<int64_t> order;
    order.reserve(n);
    // Vertices that add no edge go first, then one that adds one (a chain
    // is taken from its ends, not cut in the middle), until none is left.
    auto new_edges = [&](size_t v) {
        return eg.gone(v) || eg.neighbours(v).size() > kPeelDegree ? kPeelEdges + 1 : eg.new_edges(v, kPeelEdges);
    };
    std::vector<size_t> free_next, one_next;
    auto consider = [&](size_t v) {
        const int added = new_edges(v);
        if (added == 0)
            free_next.push_back(v);
        else if (added <= kPeelEdges)
            one_next.push_back(v);
    };
    for (size_t v = n; v-- > 0;) consider(v); // vertex 0 on top
    while (!free_next.empty() || !one_next.empty()) {
        std::vector<size_t>& from = free_next.empty() ? one_next : free_next;
        const size_t v = from.back();
        from.pop_back();
        const int added = new_edges(v);
        if (added > kPeelEdges || (added > 0 && &from == &free_next)) {
            consider(v); // changed since: queued again where it now belongs
            continue;
        }
        const std::vector<int64_t> nb = eg.neighbours(v);
        eg.eliminate(v);
        order.push_back(static_cast<int64_t>(v));
        for (auto u = nb.rbegin(); u != nb.rend(); ++u) consider(static_cast<size_t>(*u));
    }
    // What remains, renumbered, with the edges the elimination added.
    std::vector<idx_t> local(n, -1), xadj{0}, adjncy;
    std::vector<int64_t> rest;
    for (size_t v = 0; v < n; ++v)
        if (!eg.gone(v)) {
            local[v] = static_cast<idx_t>(rest.size());
            rest.push_back(static_cast<int64_t>(v));
        }
    for (int64_t v : rest) {
        for (int64_t u : eg.neighbours(static_cast<size_t>(v))) adjncy.push_back(local[static_cast<size_t>(u)]);
        xadj.push_back(static_cast<idx_t>(adjncy.size()));
    }
    if (!rest.empty()) {
        auto nv = static_cast<idx_t>(rest.size());
        std::vector<idx_t> perm(rest.size()), inverse(rest.size());
        idx_t options[METIS_NOPTIONS];
        metis().set_default_options(options);
        if (metis().node_nd(&nv, xadj.data(), adjncy.data(), nullptr, options, perm.data(), inverse.data()) != METIS_OK) return {};
        for (idx_t p : perm) order.push_back(rest[static_cast<size_t>(p)]);
    }
    return order;
#else
    (void)g;
    return {};
#endif
}

Ordering fill_reducing_order(size_t n, const int64_t* col_start, const int64_t* row_index)
{
    const Graph g = symmetric_graph(n, col_start, row_index);
    Ordering best;
    best.order.resize(n);
    double info[AMD_INFO];
    // On the pattern itself, as KLU's own AMD ordering calls it (the same order).
    const auto status = amd_l_order(static_cast<int64_t>(n), col_start, row_index, best.order.data(), nullptr, info);
    if (status != AMD_OK && status != AMD_OK_BUT_JUMBLED) std::iota(best.order.begin(), best.order.end(), int64_t{0});
    best.cost = cholesky_cost(g, best.order);
    if (n < kDissectFrom) return best;
    std::vector<int64_t> dissected = nested_dissection_order(g);
    if (dissected.size() != n) return best;
    const FactorCost cost = cholesky_cost(g, dissected);
    if (cost.operations < best.cost.operations) best = {std::move(dissected), cost, true};
    return best;
}

} // namespace memsim
