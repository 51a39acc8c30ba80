/*
 * Reads a whole regular file into a string, turning failed system calls, wrong file kinds and
 * excess size into InputFileError. The kind is checked by path before opening and again on the
 * open descriptor, because the path may name another file by then. The size limit is likewise
 * applied twice, to the reported size and to the bytes as they arrive.
 */
#include "input_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace memsim {

namespace {

const char* kind_of(mode_t mode)
{
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "something else";
}

void check_mode(const struct stat& st, const std::string& path, const std::string& what)
{
    if (!S_ISREG(st.st_mode))
        throw InputFileError("cannot read " + what + " " + path + ": it is " + kind_of(st.st_mode) + ", not a regular file");
}

} // namespace

void require_regular_file(const std::string& path, const std::string& what)
{
    struct stat st { };
    if (::stat(path.c_str(), &st) != 0) throw InputFileError("cannot read " + what + " " + path + ": " + std::strerror(errno));
    check_mode(st, path, what);
}

std::string read_regular_file(const std::string& path, const std::string& what, std::uintmax_t max_bytes)
{
    require_regular_file(path, what);
    // O_NONBLOCK: should the name have been swapped for a FIFO since the
    // check, opening it does not wait for a writer; fstat refuses it then.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw InputFileError("cannot read " + what + " " + path + ": " + std::strerror(errno));
    // Closes the descriptor on every way out, including the throws below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st { };
    if (::fstat(fd, &st) != 0) throw InputFileError("cannot read " + what + " " + path + ": " + std::strerror(errno));
    check_mode(st, path, what);
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes)
        throw InputFileError("cannot read " + what + " " + path + ": it holds " + std::to_string(st.st_size) +
                             " bytes, more than the limit of " + std::to_string(max_bytes));
    std::string text;
    // Comes after the limit check, so a huge reported size is not allocated. The size is only a
    // hint: reading goes on until read() returns 0.
    text.reserve(static_cast<size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw InputFileError("cannot read " + what + " " + path + ": " + std::strerror(errno));
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
        // Tested after each append, so text can pass the limit by at most one buffer of 65536
        // bytes. With a limit of 100000, one full read passes and a second, making 131072, throws;
        // exactly 100000 bytes are accepted.
        if (text.size() > max_bytes) // the file grew while being read
            throw InputFileError("cannot read " + what + " " + path + ": it holds more than the limit of " +
                                 std::to_string(max_bytes) + " bytes");
    }
    return text;
}

} // namespace memsim
