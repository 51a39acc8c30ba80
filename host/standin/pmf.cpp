// Stand-in for the host's utility library: a zero-filling allocator that
// tracks its live blocks, and the finiteness test.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <set>

#include "ne_host.h"
#include "standin.h"

namespace {

std::mutex g_mutex;
std::atomic<bool> g_fail{false};
standin::PmfStats g_stats;

std::set<const void*>& live()
{
    static std::set<const void*> blocks;
    return blocks;
}

} // namespace

namespace standin {

PmfStats pmf_stats()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_stats;
}

bool pmf_is_live(const void* block)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return live().count(block) != 0;
}

void pmf_set_fail(bool fail) { g_fail = fail; }

} // namespace standin

extern "C" {

void* pmf_calloc(size_t count, size_t size)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_stats.calloc_calls;
    g_stats.last_count = count;
    g_stats.last_size = size;
    if (g_fail) return nullptr;
    void* block = std::calloc(count ? count : 1, size ? size : 1);
    if (block) {
        live().insert(block);
        g_stats.live_blocks = live().size();
    }
    return block;
}

void pmf_free(void* block)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_stats.free_calls;
    if (!block) return;
    if (!live().erase(block)) {
        ++g_stats.bad_frees; // not ours, or freed twice: leave it alone
        return;
    }
    g_stats.live_blocks = live().size();
    std::free(block);
}

uint8_t pmf_is_finite(double value) { return std::isfinite(value) ? 1 : 0; }

} // extern "C"
