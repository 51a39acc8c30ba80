// Coverage-guided fuzzer for the header reader that the loader runs on every
// file before it hands it to the dynamic loader: any bytes at all, read as an
// ELF, PE or Mach-O file, must give a result or an error, never a crash or an
// out-of-bounds read.
//
//   ml_fuzz_binary [libFuzzer flags] [corpus dirs]   (seed with real plug-ins)
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "binary_info.h"

namespace {
int g_file = -1;
std::string g_path;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // An in-memory file, rewritten for every input.
    g_file = memfd_create("ml_fuzz_binary", 0);
    if (g_file < 0) {
        std::perror("ml_fuzz_binary: memfd_create");
        std::exit(2);
    }
    g_path = "/proc/self/fd/" + std::to_string(g_file);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (ftruncate(g_file, 0) != 0 || pwrite(g_file, data, size, 0) != static_cast<ssize_t>(size)) {
        std::perror("ml_fuzz_binary: writing the input");
        std::abort();
    }
    memhost::BinaryInfo info;
    std::string error;
    if (!memhost::read_binary_info(g_path, info, error) && error.empty()) {
        std::fprintf(stderr, "ml_fuzz_binary: read_binary_info failed without a message\n");
        std::abort();
    }
    return 0;
}
