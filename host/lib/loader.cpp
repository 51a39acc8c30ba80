// Loading a plug-in: the file's format and architecture checked before the
// dynamic loader sees it, mexFunction called on a guarded host record, and the
// registration run and checked.
#include <cstring>
#include <sys/stat.h>

#include "binary_info.h"
#include "plugin.h"

namespace memhost {

namespace {

// True for anything stat can reach, directories included; what the file really is gets decided by
// the format check.
bool file_exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace

// Goes from checks on the file's bytes to running its code, so that a wrong file gives a precise
// message instead of the loader's. Each failure throws LoadError with the path in front, and the
// half-built Plugin is then released by its shared_ptr.
std::shared_ptr<Plugin> Plugin::load(const std::string& path)
{
    const std::string where = "plug-in " + path + ": ";
    if (!file_exists(path)) throw LoadError(where + "file not found");
    BinaryInfo info;
    std::string error;
    if (!read_binary_info(path, info, error)) throw LoadError(where + error);
    const std::string format = format_name(host_format());
    if (info.format != host_format())
        throw LoadError(where + "not a shared library (" +
                        (info.format == BinaryInfo::Format::Unknown ? "unknown file format, expected " + format
                                                                    : std::string(format_name(info.format)) + " file") +
                        ")");
    if (info.arch != host_arch() || info.bits != host_bits())
        throw LoadError(where + "wrong architecture: the file is " + std::to_string(info.bits) + "-bit " + info.arch +
                        ", this host is " + std::to_string(host_bits()) + "-bit " + host_arch());
    if (!info.shared_object) throw LoadError(where + "not a shared library (" + format + " file of another type)");
    // Mapped pages beyond the end of a file fault when touched, so a file cut short, say segments
    // ending at 20480 in a file of 16384 bytes, has to be refused before loading.
    if (info.segments_end > info.file_size)
        throw LoadError(where + "truncated: its loadable segments end at byte " + std::to_string(info.segments_end) +
                        ", the file has " + std::to_string(info.file_size));
    std::shared_ptr<Plugin> p(new Plugin);
    p->file_ = path;
    // Opening already runs the library's initializers, so everything that can be judged from the
    // file alone comes earlier.
    if (!p->lib_.open(path, error)) throw LoadError(where + "cannot be loaded: " + error);
    const std::string entry = entry_export_name();
    auto mex = reinterpret_cast<void (*)(HostEntryRecord*)>(p->lib_.symbol(entry.c_str()));
    if (!mex)
        throw LoadError(where + "has no export named mexFunction" +
                        (entry == "mexFunction" ? std::string() : " (\"" + entry + "\" in this format)"));

    // The record is larger than the three fields the plug-in knows; every
    // field but the third must come back untouched.
    constexpr size_t kFields = 8;
    // Each guard field gets a different value, so an overwritten or swapped field shows up in the
    // comparison. The third starts as null, which makes a forgotten assignment visible.
    void* fields[kFields];
    for (size_t k = 0; k < kFields; ++k) fields[k] = reinterpret_cast<void*>(uintptr_t(0xA1B2C300u + k));
    fields[2] = nullptr;
    void* before[kFields];
    std::memcpy(before, fields, sizeof fields);
    mex(reinterpret_cast<HostEntryRecord*>(fields));
    for (size_t k = 0; k < kFields; ++k) {
        // The message counts fields from 1, so index 3 is reported as field 4.
        if (k != 2 && fields[k] != before[k])
            throw LoadError(where + "mexFunction changed field " + std::to_string(k + 1) + " of the host's record");
    }
    if (!fields[2]) throw LoadError(where + "mexFunction left the third field of the host's record unset");
    p->group_setup_ = reinterpret_cast<NeGroupSetupFn>(fields[2]);

    std::vector<std::string> violations;
    p->reg_ = p->register_again(&violations);
    if (!violations.empty()) {
        // Only the first violation is spelled out, since later ones often follow from it; three
        // violations read as the first "(and 2 more)".
        std::string message = where + "the registration breaks the protocol: " + violations.front();
        if (violations.size() > 1) message += " (and " + std::to_string(violations.size() - 1) + " more)";
        throw LoadError(message);
    }
    return p;
}

// Each call records into a fresh builder, so repeated registrations can be compared. The builder
// is active only around the plug-in's function. With a null violations pointer the faults are
// dropped and the caller still gets whatever was read.
Registration Plugin::register_again(std::vector<std::string>* violations) const
{
    standin::Builder builder;
    NeGroup result;
    {
        standin::Builder::Active active(builder);
        result = group_setup_(builder.handle());
    }
    Registration reg;
    std::vector<std::string> faults = check_registration(builder, result, reg);
    if (violations) *violations = std::move(faults);
    return reg;
}

} // namespace memhost
