#include "output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace memlab {

namespace fs = std::filesystem;

namespace {

bool is_stdout(const std::string& target) { return target == "-"; }

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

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
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    temp_path_ = path;
    temp_name_ = fs::path(path).filename().string();
    out_.open(temp_path_, std::ios::binary | std::ios::trunc);
    if (!out_) {
        std::remove(temp_path_.c_str());
        throw std::runtime_error("cannot write " + target_);
    }
}

OutputFile::~OutputFile()
{
    if (!done_) std::remove(temp_path_.c_str());
}

bool OutputFile::commit()
{
    out_.close();
    if (out_.fail()) throw std::runtime_error("cannot write " + target_ + " (is the disk full?)");
    done_ = true;
    if (is_stdout(target_)) {
        std::ifstream in(temp_path_, std::ios::binary);
        std::cout << in.rdbuf();
        std::cout.flush();
        in.close();
        std::remove(temp_path_.c_str());
        if (!std::cout) throw std::runtime_error("cannot write to standard output");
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
