/*
 * Identifies a file by its stat() data and judges whether that data is old enough to rely on. The
 * caller takes stamp_clock_now() first, then file_stamp(), and hands both results to
 * stamp_settled().
 */
#include "file_cache.h"

#include <sys/stat.h>
#include <time.h>

namespace memsim {

namespace {

long long ns_of(const struct timespec& t) { return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec; }

} // namespace

long long stamp_clock_now()
{
    struct timespec t { };
    ::clock_gettime(CLOCK_REALTIME, &t);
    return ns_of(t);
}

bool file_stamp(const std::string& path, FileStamp& stamp)
{
    struct stat st { };
    if (::stat(path.c_str(), &st) != 0) return false;
    stamp.key = {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
                 static_cast<long long>(st.st_size), ns_of(st.st_mtim), ns_of(st.st_ctim)};
    return true;
}

bool stamp_settled(const FileStamp& stamp, long long read_start)
{
    // With read_start at 10 s the limit is 7 s: a time of 6.9 s passes, one of exactly 7 s does
    // not.
    const long long limit = read_start - kStampSettleNs;
    return std::get<3>(stamp.key) < limit && std::get<4>(stamp.key) < limit;
}

} // namespace memsim
