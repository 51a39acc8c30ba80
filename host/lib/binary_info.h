// What a plug-in file is, read from its headers without loading it: format,
// architecture, and for ELF files the dynamic symbols and needed libraries.
#ifndef ML_HOST_BINARY_INFO_H
#define ML_HOST_BINARY_INFO_H

#include <cstdint>
#include <string>
#include <vector>

namespace memhost {

struct BinaryInfo {
    enum class Format { Unknown, Elf, Pe, MachO };
    Format format = Format::Unknown;
    int bits = 0;                       // 32 or 64 where known
    std::string arch;                   // "x86-64", "i386", ... or "unknown"
    bool shared_object = false;         // ELF ET_DYN
    uint64_t file_size = 0;             // bytes in the file
    uint64_t segments_end = 0;          // ELF: end of the last loadable segment's bytes, 0 if unknown
    std::vector<std::string> exports;   // defined global/weak dynamic symbols
    std::vector<std::string> imports;   // undefined dynamic symbols
    std::vector<std::string> needed;    // DT_NEEDED entries
};

// Reads the file's headers. Returns false with a message when the file cannot
// be read or is too short to be any binary.
bool read_binary_info(const std::string& path, BinaryInfo& info, std::string& error);

// Format and architecture of the running process, in BinaryInfo's terms.
std::string host_arch();
int host_bits();
const char* format_name(BinaryInfo::Format format);

}  // namespace memhost

#endif
