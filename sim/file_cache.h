// What identifies a file's content without reading it, and when that is
// enough: caches of files read on every run (presets, the plug-in list)
// stat the file and read it again only when its stamp could hide a change.
#ifndef ML_SIM_FILE_CACHE_H
#define ML_SIM_FILE_CACHE_H

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

namespace memsim {

struct FileStamp {
    // Device, inode, size, modification and status-change times (ns).
    std::tuple<unsigned long long, unsigned long long, long long, long long, long long> key{};
    bool operator==(const FileStamp& o) const { return key == o.key; }
    bool operator!=(const FileStamp& o) const { return key != o.key; }
};

// The real-time clock in ns, taken before a file is stat'ed and read.
long long stamp_clock_now();

// The stamp of `path` (symbolic links followed); false when it cannot be
// stat'ed.
bool file_stamp(const std::string& path, FileStamp& stamp);

// True when no later change of the file can leave `stamp` as it is: both
// its times lie more than kStampSettleNs before `read_start` (the clock
// before the stat that gave the stamp). A change always sets the status
// change time to the file system's clock, so once the tick that holds the
// stamp's times is over, a change gives another stamp. The margin covers
// coarse time stamps (2 s on some file systems) and the kernel's coarse
// clock lagging the real-time clock. A stamp that is not settled (a file
// written just now, or dated in the future) proves nothing: its content
// must be compared.
constexpr long long kStampSettleNs = 3'000'000'000LL;
bool stamp_settled(const FileStamp& stamp, long long read_start);

// What was made of files' texts, by path: made again only when a file's
// text changed. A file whose stamp is the same as at the last read and
// settled is not read again; any other is read and compared by content.
// Nothing is kept of a file that fails to read or to parse. Thread-safe;
// read and make run outside the lock.
template <class T>
class TextCache {
public:
    // clock: the real-time clock in ns (another one only for tests).
    explicit TextCache(long long (*clock)() = stamp_clock_now) : clock_(clock) { }

    // read(path) gives the whole text or throws; make(text) gives the value
    // or throws.
    template <class Read, class Make>
    std::shared_ptr<const T> get(const std::string& path, Read read, Make make)
    {
        const long long start = clock_();
        FileStamp stamp;
        const bool stamped = file_stamp(path, stamp);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = entries_.find(path);
            if (stamped && it != entries_.end() && it->second.settled && it->second.stamp == stamp) return it->second.value;
        }
        std::string text = read(path);
        // Taken before the read, the stamp is never newer than the text.
        const bool settled = stamped && stamp_settled(stamp, start);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = entries_.find(path);
            if (it != entries_.end() && it->second.text == text) {
                it->second.stamp = stamp;
                it->second.settled = settled;
                return it->second.value;
            }
        }
        std::shared_ptr<const T> value = make(text);
        std::lock_guard<std::mutex> lock(mutex_);
        entries_[path] = Entry{stamp, settled, std::move(text), value};
        return value;
    }

private:
    struct Entry {
        FileStamp stamp;
        bool settled = false;
        std::string text;
        std::shared_ptr<const T> value;
    };
    long long (*clock_)();
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

} // namespace memsim

#endif
