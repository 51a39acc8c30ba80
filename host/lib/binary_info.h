// What a plug-in file is, read from its headers without loading it: format,
// architecture, and for ELF and PE files the exported and imported names and
// the libraries needed.
#ifndef ML_HOST_BINARY_INFO_H
#define ML_HOST_BINARY_INFO_H

#include <cstdint>
#include <string>
#include <vector>

namespace memhost {

struct BinaryInfo {
    enum class Format { Unknown,
                        Elf,
                        Pe,
                        MachO };
    Format format = Format::Unknown;
    int bits = 0;                     // 32 or 64 where known
    std::string arch;                 // "x86-64", "i386", ... or "unknown"
    bool shared_object = false;       // ELF ET_DYN, PE with the DLL flag
    uint64_t file_size = 0;           // bytes in the file
    uint64_t segments_end = 0;        // ELF: end of the last loadable segment's bytes, 0 if unknown
    std::vector<std::string> exports; // ELF: defined global/weak dynamic symbols; PE: export names
    std::vector<std::string> imports; // ELF: undefined dynamic symbols; PE: imported functions
    std::vector<std::string> needed;  // ELF: DT_NEEDED entries; PE: imported (and delay-loaded) DLLs
};

// Reads the file's headers. Returns false with a message when the file cannot
// be read or is too short to be any binary.
bool read_binary_info(const std::string& path, BinaryInfo& info, std::string& error);

// Format and architecture of the running process, in BinaryInfo's terms.
std::string host_arch();
int host_bits();
BinaryInfo::Format host_format();
// Name of the export mexFunction in this host's plug-ins: "_mexFunction" in
// a 32-bit Windows module, "mexFunction" elsewhere.
const char* entry_export_name();
const char* format_name(BinaryInfo::Format format);

} // namespace memhost

#endif
