// A loaded shared library, closed when the object goes away.
#ifndef ML_HOST_DYNLIB_H
#define ML_HOST_DYNLIB_H

#include <string>

namespace memhost {

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary();
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Opens the file; on failure returns false and sets error.
    bool open(const std::string& path, std::string& error);
    void* symbol(const char* name) const;
    void close();
    bool is_open() const { return handle_ != nullptr; }

private:
    void* handle_ = nullptr;
};

} // namespace memhost

#endif
