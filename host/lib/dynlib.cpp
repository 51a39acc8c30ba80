/*
 * Owns one handle from the platform's dynamic loader, with a Windows and a POSIX version of open,
 * symbol and close behind the same interface. A null handle_ means nothing is loaded, and every
 * path that releases or hands over the library resets it to null, so a library is released once.
 * Pointers obtained from symbol are usable only while the library stays open.
 */
#include "dynlib.h"

#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace memhost {

DynamicLibrary::~DynamicLibrary() { close(); }

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) { }

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept
{
    // Without this test a self-move would close the library and then keep nothing.
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

#if defined(_WIN32)

bool DynamicLibrary::open(const std::string& path, std::string& error)
{
    close();
    // Stops Windows from showing a blocking error box when a file or a dependency is missing; the
    // previous mode is restored right after the load.
    UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    // With a full path, this flag makes the search for dependent DLLs start in the library's own
    // folder instead of the program's.
    HMODULE h = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    SetErrorMode(old_mode);
    if (!h) {
        const DWORD code = GetLastError();
        char text[512] = "";
        const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                       sizeof text, nullptr);
        std::string message(text, n);
        // System messages end in a line break, which would split the one-line error text.
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
            message.pop_back();
        error = "LoadLibrary failed with error " + std::to_string(code) + (message.empty() ? "" : " (" + message + ")");
        return false;
    }
    handle_ = reinterpret_cast<void*>(h);
    return true;
}

void* DynamicLibrary::symbol(const char* name) const
{
    if (!handle_) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

void DynamicLibrary::close()
{
    if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = nullptr;
}

#else

bool DynamicLibrary::open(const std::string& path, std::string& error)
{
    close();
    // Clears an older error, so the text read after a failure belongs to this dlopen.
    dlerror();
    // RTLD_NOW makes an unresolved symbol fail here instead of at a later call; RTLD_LOCAL keeps
    // the library's symbols from resolving references in libraries loaded later.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* e = dlerror();
        error = e ? e : "dlopen failed";
        return false;
    }
    return true;
}

void* DynamicLibrary::symbol(const char* name) const
{
    // dlsym may treat a null handle as a search of the whole program, so a closed library must
    // answer before the call.
    if (!handle_) return nullptr;
    return dlsym(handle_, name);
}

void DynamicLibrary::close()
{
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
}

#endif

} // namespace memhost
