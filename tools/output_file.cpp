#include "output_file.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace memlab {

namespace fs = std::filesystem;

namespace {

bool is_stdout(const std::string& target) { return target == "-"; }

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// Temporary files not yet renamed into place, removed when memlab is
// interrupted (SIGINT, SIGTERM, SIGHUP). Fixed storage: the handler may
// only read it and call unlink.
constexpr int kMaxPending = 256;
constexpr size_t kMaxPath = 4096;
char g_pending[kMaxPending][kMaxPath];
volatile std::sig_atomic_t g_used[kMaxPending];

extern "C" void remove_pending_and_die(int sig)
{
    for (int k = 0; k < kMaxPending; ++k)
        if (g_used[k]) ::unlink(g_pending[k]);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void install_handlers()
{
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old { };
        ::sigaction(sig, nullptr, &old);
        if (old.sa_handler == SIG_IGN) continue; // started with the signal ignored (nohup): keep it so
        struct sigaction sa { };
        sa.sa_handler = remove_pending_and_die;
        sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, nullptr);
    }
}

// Threads (a sweep writing each run's waveforms) make and finish outputs at
// the same time: the table of pending files is changed under this lock (the
// signal handler only reads it).
std::mutex g_track_mutex;

// Slot of a tracked file, or -1 when it cannot be tracked (then an
// interruption leaves it behind, as any program's would).
int track(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_track_mutex);
    install_handlers();
    if (path.size() >= kMaxPath) return -1;
    for (int k = 0; k < kMaxPending; ++k)
        if (!g_used[k]) {
            std::memcpy(g_pending[k], path.c_str(), path.size() + 1);
            g_used[k] = 1;
            return k;
        }
    return -1;
}

void untrack(int slot)
{
    std::lock_guard<std::mutex> lock(g_track_mutex);
    if (slot >= 0) g_used[slot] = 0;
}

// The process's file creation mask, read once: reading it means setting it,
// which another thread creating a file must not see.
mode_t creation_mask()
{
    static const mode_t mask = [] {
        const mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    return mask;
}

} // namespace

void refuse_overwriting_inputs(const std::string& option, const std::string& target, const std::vector<NamedInput>& inputs)
{
    if (is_stdout(target)) return;
    if (target.empty()) throw std::runtime_error(option + ": the file name is empty");
    struct stat out { };
    if (::stat(target.c_str(), &out) != 0) return; // a new file cannot be an input
    if (!S_ISREG(out.st_mode))
        throw std::runtime_error(option + " " + target + ": exists and is not a regular file (use - for standard output)");
    for (const NamedInput& in : inputs) {
        struct stat st { };
        if (::stat(in.path.c_str(), &st) == 0 && st.st_dev == out.st_dev && st.st_ino == out.st_ino)
            throw std::runtime_error(option + " " + target + " is the " + in.what + " " + in.path +
                                     "; refusing to overwrite an input");
    }
}

bool same_target(const std::string& a, const std::string& b)
{
    if (a.empty() || b.empty()) return false;
    if (a == b) return true;
    if (is_stdout(a) || is_stdout(b)) return false;
    struct stat sa {
    }, sb{};
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    std::error_code ec;
    const fs::path ca = fs::weakly_canonical(fs::absolute(a, ec), ec);
    if (ec) return false;
    const fs::path cb = fs::weakly_canonical(fs::absolute(b, ec), ec);
    return !ec && ca == cb;
}

TableAndPlot open_table_and_plot(const std::string& table, const std::string& plot, std::vector<NamedInput> inputs)
{
    TableAndPlot out;
    if (!table.empty()) {
        refuse_overwriting_inputs("--out", table, inputs);
        out.table = std::make_unique<OutputFile>(table);
        inputs.push_back({"--out file", table});
    }
    if (!plot.empty()) {
        refuse_overwriting_inputs("--plot", plot, inputs);
        out.plot = std::make_unique<OutputFile>(plot);
    }
    return out;
}

OutputFile::OutputFile(std::string target) : target_(std::move(target))
{
    if (target_.empty()) throw std::runtime_error("an output file name is empty");
    if (is_stdout(target_)) {
        std::error_code ec;
        folder_ = fs::temp_directory_path(ec).string();
        if (ec) folder_ = "/tmp";
    } else {
        folder_ = fs::path(target_).parent_path().string();
        if (folder_.empty()) folder_ = ".";
        struct stat st { };
        if (::stat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            throw std::runtime_error("cannot write " + target_ + ": it exists and is not a regular file");
    }
    std::string path = folder_ + "/.memlab-XXXXXX";
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) throw std::runtime_error(system_error("cannot write " + target_ + " (a temporary file in " + folder_ + ")"));
    // mkostemp makes the file private; an output gets the usual permissions.
    const mode_t mask = creation_mask();
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    slot_ = track(path);
    temp_path_ = path;
    temp_name_ = fs::path(path).filename().string();
    // The file exists and is empty: opened without truncating it, which on
    // some file systems (ext4) would force its blocks out when it is closed.
    out_.open(temp_path_, std::ios::binary | std::ios::in | std::ios::out);
    if (!out_) {
        std::remove(temp_path_.c_str());
        untrack(slot_);
        throw std::runtime_error("cannot write " + target_);
    }
}

OutputFile::~OutputFile()
{
    if (!done_) std::remove(temp_path_.c_str());
    untrack(slot_);
}

std::uintmax_t OutputFile::size() const
{
    struct stat st { };
    return ::stat(temp_path_.c_str(), &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
}

bool OutputFile::commit()
{
    out_.close();
    if (out_.fail()) throw std::runtime_error("cannot write " + target_ + " (is the disk full?)");
    done_ = true;
    if (is_stdout(target_)) {
        // Through stdio, whose error flag records a failed write (a closed
        // pipe gives EPIPE: SIGPIPE is ignored).
        std::cout.flush();
        std::FILE* in = std::fopen(temp_path_.c_str(), "rb");
        bool ok = in != nullptr;
        char buf[1 << 16];
        for (size_t n; ok && (n = std::fread(buf, 1, sizeof buf, in)) > 0;) ok = std::fwrite(buf, 1, n, stdout) == n;
        if (in) std::fclose(in);
        ok = std::fflush(stdout) == 0 && ok;
        const std::string why = std::strerror(errno);
        std::remove(temp_path_.c_str());
        if (!ok) throw std::runtime_error("cannot write to standard output: " + why);
        return false;
    }
    struct stat st { };
    const bool existed = ::lstat(target_.c_str(), &st) == 0;
    if (std::rename(temp_path_.c_str(), target_.c_str()) != 0) {
        const std::string message = system_error("cannot write " + target_);
        std::remove(temp_path_.c_str());
        throw std::runtime_error(message);
    }
    return existed;
}

} // namespace memlab
