#include "layout.h"
#include "preset_files.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace memhost {

namespace fs = std::filesystem;

namespace {
std::string g_program_dir; // set_program_dir's folder; "" for the executable's
} // namespace

void set_program_dir(const std::string& dir) { g_program_dir = dir; }

namespace {

std::string executable_dir()
{
#ifdef _WIN32
    wchar_t buf[32768];
    const DWORD n = GetModuleFileNameW(nullptr, buf, sizeof buf / sizeof buf[0]);
    if (n == 0 || n >= sizeof buf / sizeof buf[0]) return "";
    return fs::path(std::wstring(buf, n)).parent_path().string();
#else
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? "" : exe.parent_path().string();
#endif
}

} // namespace

std::string program_dir()
{
    if (!g_program_dir.empty()) return g_program_dir;
    // Asked once: the plug-in list, the presets and the modules are all
    // looked up from it, each a system call or two.
    static const std::string dir = executable_dir();
    return dir;
}

std::string near_program(const std::vector<std::string>& relative)
{
    const std::string dir = program_dir();
    if (dir.empty()) return "";
    for (const std::string& r : relative) {
        // With an error code, a path that cannot be examined counts as absent instead of throwing.
        std::error_code ec;
        const fs::path p = fs::path(dir) / r;
        // Removes the ".." by text alone: /opt/t/bin with ../plugins/plugins.tsv becomes
        // /opt/t/plugins/plugins.tsv.
        if (fs::exists(p, ec)) return p.lexically_normal().string();
    }
    return "";
}

namespace {

std::string located(const char* env, const std::vector<std::string>& relative, const char* what)
{
    // A non-empty variable wins and is returned without checking that the path exists; an empty
    // one counts as unset.
    if (const char* v = std::getenv(env); v && *v) return v;
    const std::string found = near_program(relative);
    if (!found.empty()) return found;
    std::string places;
    for (const std::string& r : relative) places += (places.empty() ? "" : " or ") + r;
    const std::string dir = program_dir();
    throw std::runtime_error(std::string("no ") + what + " next to the program (looked for " + places + " from " +
                             (dir.empty() ? "an unknown folder" : dir) + "; set " + env + " to give one)");
}

} // namespace

std::string plugin_list_path()
{
    // Order matters: the installed layout is tried before the build tree's.
    return located("MEMLAB_PLUGIN_LIST", {"../lib/memlab/plugins/plugins.tsv", "../plugins/plugins.tsv"}, "plug-in list");
}

std::string preset_dir() { return located("MEMLAB_PRESETS", {"../share/memlab/presets"}, "preset folder"); }

} // namespace memhost
