/*
 * Works out what kind of binary a file is (ELF, PE or Mach-O) and fills a BinaryInfo with its
 * architecture, word size and, for ELF and PE, its imported, exported and needed names.
 * read_binary_info() maps or reads the bytes, describe_bytes() picks the format from the leading
 * magic, and the table readers follow offsets found in the file. Those offsets go through
 * bounds-checked helpers, so a cut or damaged table ends its own walk and leaves what was gathered
 * before it. The helpers at the end give the running program's own format, architecture and word
 * size in the same terms.
 */
#include "binary_info.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace memhost {
namespace {

// 512 MiB. A larger file is not mapped, and the stream path then refuses it with an error.
constexpr size_t kMaxFileSize = size_t(512) << 20;

// The bytes of a file, mapped or read into memory.
struct Bytes {
    // Not owned: the mapping or vector behind it must outlive this view.
    const unsigned char* begin = nullptr;
    size_t count = 0;
    size_t size() const { return count; }
    const unsigned char* data() const { return begin; }
    // No bounds check here; callers test size() first.
    unsigned char operator[](size_t k) const { return begin[k]; }
};

// Copies a T out of the bytes, or returns false and leaves out untouched. The offset is compared
// first so that the subtraction cannot wrap: in 100 bytes, a 4-byte read at 98 fails because 2 <
// 4. memcpy is used because file offsets need not be aligned for T.
template <typename T>
bool read_at(const Bytes& data, uint64_t offset, T& out)
{
    if (offset > data.size() || data.size() - offset < sizeof(T)) return false;
    std::memcpy(&out, data.data() + offset, sizeof(T));
    return true;
}

// A string ends at its NUL or at the end of its table, whichever comes first: index 7 in a 10-byte
// table yields at most 3 characters. An index or table outside the data gives an empty string,
// which callers cannot tell from an empty name.
std::string string_at(const Bytes& data, uint64_t table, uint64_t table_size, uint64_t index)
{
    if (index >= table_size || table > data.size() || table_size > data.size() - table) return {};
    const char* begin = reinterpret_cast<const char*>(data.data() + table + index);
    size_t max = table_size - index;
    return std::string(begin, strnlen(begin, max));
}

// Maps ELF e_machine numbers to names; x86-64, i386 and aarch64 are spelled as in host_arch(), so
// the two can be compared.
const char* elf_machine_name(uint16_t machine)
{
    switch (machine) {
    case 3:
        return "i386";
    case 62:
        return "x86-64";
    case 40:
        return "arm";
    case 183:
        return "aarch64";
    default:
        return "unknown";
    }
}

// Section header fields common to both ELF classes.
struct Section {
    uint32_t type;
    uint64_t offset;
    uint64_t size;
    uint32_t link;
    uint64_t entsize;
};

// Where the bytes of the loadable segments end; the dynamic loader maps them
// without checking that the file holds them all.
template <typename Ehdr, typename Phdr>
uint64_t loadable_end(const Bytes& data, const Ehdr& eh)
{
    // The loop below steps by sizeof(Phdr), so another entry size would misread every header after
    // the first.
    if (eh.e_phentsize != sizeof(Phdr)) return 0;
    uint64_t end = 0;
    for (unsigned k = 0; k < eh.e_phnum; ++k) {
        Phdr ph;
        if (!read_at(data, eh.e_phoff + uint64_t(k) * sizeof(Phdr), ph)) return 0; // the loader rejects a cut header table
        if (ph.p_type != 1 /* PT_LOAD */) continue;
        const uint64_t offset = ph.p_offset, size = ph.p_filesz;
        // Saturates, since a wrapped sum would look like a small end. Otherwise offset 0x1000 with
        // 0x200 file bytes ends at 0x1200, and the largest such end wins, whatever the segment
        // order.
        end = std::max(end, size > UINT64_MAX - offset ? UINT64_MAX : offset + size);
    }
    return end;
}

// Fills info in stages, so an early return keeps what is already set: machine and segment end
// survive even when the section headers are absent or unreadable. The template parameters select
// the 32-bit or 64-bit layouts declared below.
template <typename Ehdr, typename Phdr, typename Shdr, typename Sym, typename Dyn>
void read_elf_tables(const Bytes& data, BinaryInfo& info)
{
    Ehdr eh;
    if (!read_at(data, 0, eh)) return;
    info.shared_object = eh.e_type == 3; // ET_DYN
    info.arch = elf_machine_name(eh.e_machine);
    info.segments_end = loadable_end<Ehdr, Phdr>(data, eh);
    if (eh.e_shentsize != sizeof(Shdr) || eh.e_shnum == 0) return;
    // All headers are collected before any is used, because a section's link may point to a later
    // one.
    std::vector<Section> sections;
    for (unsigned k = 0; k < eh.e_shnum; ++k) {
        Shdr sh;
        if (!read_at(data, eh.e_shoff + uint64_t(k) * sizeof(Shdr), sh)) return;
        sections.push_back({sh.sh_type, sh.sh_offset, sh.sh_size, sh.sh_link, sh.sh_entsize});
    }
    for (const Section& s : sections) {
        if (s.link >= sections.size()) continue;
        // For both section types handled below, the link names the string table that their name
        // offsets refer to.
        const Section& strtab = sections[s.link];
        if (s.type == 11 /* SHT_DYNSYM */) {
            // Entry 0 of a symbol table is a reserved null symbol, so the walk starts at entry 1.
            // With 24-byte symbols and a size of 72, it reads offsets 24 and 48.
            for (uint64_t off = sizeof(Sym); off + sizeof(Sym) <= s.size; off += sizeof(Sym)) {
                Sym sym;
                if (!read_at(data, s.offset + off, sym)) break;
                std::string name = string_at(data, strtab.offset, strtab.size, sym.st_name);
                if (name.empty()) continue;
                // The binding is the high half of st_info: 0x12 gives 1, a global symbol, and the
                // low half holds the symbol type.
                unsigned bind = sym.st_info >> 4;
                // Section index 0 means undefined here, so the symbol must come from another
                // module. Local symbols that are defined match neither branch.
                if (sym.st_shndx == 0) {
                    info.imports.push_back(name);
                } else if (bind == 1 /* GLOBAL */ || bind == 2 /* WEAK */) {
                    info.exports.push_back(name);
                }
            }
        } else if (s.type == 6 /* SHT_DYNAMIC */) {
            for (uint64_t off = 0; off + sizeof(Dyn) <= s.size; off += sizeof(Dyn)) {
                Dyn d;
                if (!read_at(data, s.offset + off, d)) break;
                // A null tag closes the list; the section may hold unused entries after it.
                if (d.d_tag == 0) break;
                if (d.d_tag == 1 /* DT_NEEDED */) {
                    info.needed.push_back(string_at(data, strtab.offset, strtab.size, d.d_un.d_val));
                }
            }
        }
    }
}

// Minimal ELF declarations, so the reader builds on any host.
struct Elf32Ehdr {
    // read_at() copies raw file bytes into these structs, so field order and widths must follow
    // the ELF layout exactly, and their sizes serve as table strides. This header is 52 bytes,
    // with no padding.
    unsigned char e_ident[16];
    uint16_t e_type, e_machine;
    uint32_t e_version, e_entry, e_phoff, e_shoff, e_flags;
    uint16_t e_ehsize, e_phentsize, e_phnum, e_shentsize, e_shnum, e_shstrndx;
};
// 64 bytes: the entry point and the two table offsets widen to 64 bits, the rest keep their
// widths.
struct Elf64Ehdr {
    unsigned char e_ident[16];
    uint16_t e_type, e_machine;
    uint32_t e_version;
    uint64_t e_entry, e_phoff, e_shoff;
    uint32_t e_flags;
    uint16_t e_ehsize, e_phentsize, e_phnum, e_shentsize, e_shnum, e_shstrndx;
};
struct Elf32Phdr {
    uint32_t p_type, p_offset, p_vaddr, p_paddr, p_filesz, p_memsz, p_flags, p_align;
};
// Not just a wider Elf32Phdr: p_flags moves up next to p_type, which keeps the 64-bit fields
// aligned.
struct Elf64Phdr {
    uint32_t p_type, p_flags;
    uint64_t p_offset, p_vaddr, p_paddr, p_filesz, p_memsz, p_align;
};
struct Elf32Shdr {
    uint32_t sh_name, sh_type, sh_flags, sh_addr, sh_offset, sh_size, sh_link, sh_info, sh_addralign, sh_entsize;
};
struct Elf64Shdr {
    uint32_t sh_name, sh_type;
    uint64_t sh_flags, sh_addr, sh_offset, sh_size;
    uint32_t sh_link, sh_info;
    uint64_t sh_addralign, sh_entsize;
};
struct Elf32Sym {
    uint32_t st_name, st_value, st_size;
    unsigned char st_info, st_other;
    uint16_t st_shndx;
};
// Here too the order differs from the 32-bit form: the small fields come before st_value and
// st_size, giving 24 bytes without padding.
struct Elf64Sym {
    uint32_t st_name;
    unsigned char st_info, st_other;
    uint16_t st_shndx;
    uint64_t st_value, st_size;
};
struct Elf32Dyn {
    int32_t d_tag;
    union {
        uint32_t d_val;
    } d_un;
};
struct Elf64Dyn {
    int64_t d_tag;
    union {
        uint64_t d_val;
    } d_un;
};

// PE files: sections map relative virtual addresses (RVAs) to file offsets.
struct PeSection {
    // The size is that of the bytes stored in the file, not of the section in memory.
    uint32_t address = 0, file_size = 0, file_offset = 0;
};

// Bound on the entries read from one PE table, against damaged counts.
constexpr uint32_t kMaxPeEntries = 1u << 16;

// Takes the first section whose stored bytes cover the address. With address 0x1000, file size
// 0x200 and file offset 0x400, RVA 0x1010 becomes 0x410, while 0x1200 is not found: memory beyond
// the stored bytes has no file offset.
bool pe_offset(const std::vector<PeSection>& sections, uint64_t rva, uint64_t& offset)
{
    for (const PeSection& s : sections) {
        if (rva >= s.address && rva - s.address < s.file_size) {
            offset = uint64_t(s.file_offset) + (rva - s.address);
            return true;
        }
    }
    return false;
}

// The sections translate the start address; read_at() then checks that the whole T lies within the
// file.
template <typename T>
bool pe_read(const Bytes& data, const std::vector<PeSection>& sections, uint64_t rva, T& out)
{
    uint64_t offset = 0;
    return pe_offset(sections, rva, offset) && read_at(data, offset, out);
}

// The rest of the file serves as the string table, so a name without a NUL stops at the end of the
// data.
std::string pe_string(const Bytes& data, const std::vector<PeSection>& sections, uint64_t rva)
{
    uint64_t offset = 0;
    if (!pe_offset(sections, rva, offset) || offset >= data.size()) return {};
    return string_at(data, offset, data.size() - offset, 0);
}

// Names of the functions in one import lookup table ("#<ordinal>" for an
// import by ordinal).
void read_pe_thunks(const Bytes& data, const std::vector<PeSection>& sections, uint32_t table,
                    int bits, std::vector<std::string>& out)
{
    const uint64_t entry = bits == 64 ? 8 : 4;
    // The top bit of an entry marks an import by ordinal, so its position depends on the entry
    // width.
    const uint64_t by_ordinal = bits == 64 ? uint64_t(1) << 63 : uint64_t(1) << 31;
    for (uint32_t k = 0; k < kMaxPeEntries; ++k) {
        uint64_t thunk = 0;
        if (bits == 64) {
            if (!pe_read(data, sections, table + k * entry, thunk)) return;
        } else {
            uint32_t t32 = 0;
            if (!pe_read(data, sections, table + k * entry, t32)) return;
            thunk = t32;
        }
        // A zero entry closes the table; an unreadable one also ends it, keeping the names found
        // so far.
        if (thunk == 0) return;
        if (thunk & by_ordinal) {
            // The ordinal is the low 16 bits: 0x80000011 in a 32-bit table gives "#17".
            out.push_back("#" + std::to_string(thunk & 0xffff));
        } else {
            out.push_back(pe_string(data, sections, (thunk & 0x7fffffff) + 2)); // after the 2-byte hint
        }
    }
}

// Machine, DLL flag, the names in the export directory, and the DLLs and
// functions of the import and delay-import directories.
void read_pe_tables(const Bytes& data, BinaryInfo& info)
{
    // Set first, so that each early return below leaves a usable name.
    info.arch = "unknown";
    uint32_t pe = 0, signature = 0;
    // The word at 0x3c locates the PE header, which starts with "PE" and two zero bytes, 0x4550
    // when read as a little-endian number.
    if (!read_at(data, 0x3c, pe) || !read_at(data, pe, signature) || signature != 0x4550) return;
    const uint64_t coff = uint64_t(pe) + 4;
    uint16_t machine = 0, n_sections = 0, optional_size = 0, characteristics = 0;
    if (!read_at(data, coff, machine) || !read_at(data, coff + 2, n_sections) ||
        !read_at(data, coff + 16, optional_size) || !read_at(data, coff + 18, characteristics))
        return;
    info.arch = machine == 0x14c ? "i386" : machine == 0x8664 ? "x86-64"
                                                              : "unknown";
    info.bits = machine == 0x14c ? 32 : machine == 0x8664 ? 64
                                                          : 0;
    info.shared_object = (characteristics & 0x2000) != 0; // IMAGE_FILE_DLL

    const uint64_t optional = coff + 20;
    uint16_t magic = 0;
    uint32_t n_directories = 0;
    uint64_t directories = 0;
    if (!read_at(data, optional, magic)) return;
    // The directory count is the 4-byte word just before the directories (92 + 4 = 96, and 108 + 4
    // = 112 for PE32+), whose wider fields push both further back.
    if (magic == 0x10b) { // PE32
        directories = optional + 96;
        if (!read_at(data, optional + 92, n_directories)) return;
    } else if (magic == 0x20b) { // PE32+
        directories = optional + 112;
        if (!read_at(data, optional + 108, n_directories)) return;
    } else {
        return;
    }
    // The import entries' width follows the optional header's magic, not the machine field.
    const int table_bits = magic == 0x20b ? 64 : 32;
    std::vector<PeSection> sections;
    for (uint32_t k = 0; k < n_sections; ++k) {
        // The 40-byte section headers start after the optional header, at the size it declares in
        // the file.
        const uint64_t header = optional + optional_size + 40 * uint64_t(k);
        PeSection s;
        if (!read_at(data, header + 12, s.address) || !read_at(data, header + 16, s.file_size) ||
            !read_at(data, header + 20, s.file_offset))
            return;
        sections.push_back(s);
    }
    // Looks up an 8-byte directory entry, RVA then size. rva may be overwritten even when the
    // result is false, so use it only on true.
    auto directory = [&](uint32_t index, uint32_t& rva) {
        uint32_t size = 0;
        return index < n_directories && read_at(data, directories + 8 * uint64_t(index), rva) &&
            read_at(data, directories + 8 * uint64_t(index) + 4, size) && rva != 0 && size != 0;
    };

    uint32_t dir = 0;
    if (directory(0, dir)) { // exports
        uint32_t base = 0, n_functions = 0, n_names = 0, functions = 0, names = 0, ordinals = 0;
        if (pe_read(data, sections, dir + 16, base) && pe_read(data, sections, dir + 20, n_functions) &&
            pe_read(data, sections, dir + 24, n_names) && pe_read(data, sections, dir + 28, functions) &&
            pe_read(data, sections, dir + 32, names) && pe_read(data, sections, dir + 36, ordinals)) {
            // One flag per function slot, set when a name refers to it; the slots left over are
            // listed by ordinal.
            std::vector<bool> named(std::min(n_functions, kMaxPeEntries), false);
            for (uint32_t k = 0; k < std::min(n_names, kMaxPeEntries); ++k) {
                uint32_t name = 0;
                uint16_t ordinal = 0;
                if (!pe_read(data, sections, names + 4 * uint64_t(k), name)) break;
                info.exports.push_back(pe_string(data, sections, name));
                // The name and ordinal tables run in parallel. The value read here is a slot index
                // without the ordinal base, so it indexes named directly.
                if (pe_read(data, sections, ordinals + 2 * uint64_t(k), ordinal) && ordinal < named.size())
                    named[ordinal] = true;
            }
            for (uint32_t k = 0; k < named.size(); ++k) { // exported by ordinal only
                uint32_t address = 0;
                // A zero address is an unused slot. The base is added just for display: with base
                // 1, slot 4 is listed as "#5".
                if (!named[k] && pe_read(data, sections, functions + 4 * uint64_t(k), address) && address != 0)
                    info.exports.push_back("#" + std::to_string(base + k));
            }
        }
    }
    if (directory(1, dir)) { // imports: 20-byte descriptors closed by a null one
        for (uint32_t k = 0; k < kMaxPeEntries; ++k) {
            const uint64_t d = dir + 20 * uint64_t(k);
            uint32_t lookup = 0, name = 0, first = 0;
            if (!pe_read(data, sections, d, lookup) || !pe_read(data, sections, d + 12, name) ||
                !pe_read(data, sections, d + 16, first) || name == 0)
                break;
            info.needed.push_back(pe_string(data, sections, name));
            // Some files leave the lookup table out; the address table then stands in, as it holds
            // the same entries on disk until the loader fills in addresses.
            read_pe_thunks(data, sections, lookup ? lookup : first, table_bits, info.imports);
        }
    }
    if (directory(13, dir)) { // delay imports: 32-byte descriptors
        for (uint32_t k = 0; k < kMaxPeEntries; ++k) {
            const uint64_t d = dir + 32 * uint64_t(k);
            uint32_t name = 0, lookup = 0;
            if (!pe_read(data, sections, d + 4, name) || !pe_read(data, sections, d + 16, lookup) || name == 0) break;
            info.needed.push_back(pe_string(data, sections, name));
            read_pe_thunks(data, sections, lookup, table_bits, info.imports);
        }
    }
}

} // namespace

const char* format_name(BinaryInfo::Format format)
{
    switch (format) {
    case BinaryInfo::Format::Elf:
        return "ELF";
    case BinaryInfo::Format::Pe:
        return "PE (Windows)";
    case BinaryInfo::Format::MachO:
        return "Mach-O";
    default:
        return "unknown";
    }
}

// Decided when this program is compiled, so a 32-bit build reports i386 even on a 64-bit
// processor.
std::string host_arch()
{
#if defined(__x86_64__) || defined(_M_X64)
    return "x86-64";
#elif defined(__i386__) || defined(_M_IX86)
    return "i386";
#elif defined(__aarch64__)
    return "aarch64";
#else
    return "unknown";
#endif
}

// Pointer width of this build: 8-byte pointers give 64.
int host_bits() { return static_cast<int>(sizeof(void*) * 8); }

// Platforms other than Windows and Apple's are taken to use ELF.
BinaryInfo::Format host_format()
{
#if defined(_WIN32)
    return BinaryInfo::Format::Pe;
#elif defined(__APPLE__)
    return BinaryInfo::Format::MachO;
#else
    return BinaryInfo::Format::Elf;
#endif
}

// _WIN32 is defined on 64-bit Windows too, so the second test keeps the underscored name to 32-bit
// builds.
const char* entry_export_name()
{
#if defined(_WIN32) && !defined(_WIN64)
    return "_mexFunction";
#else
    return "mexFunction";
#endif
}

namespace {

// What the bytes of a file are.
void describe_bytes(const Bytes& data, BinaryInfo& info)
{
    info.file_size = data.size();
    // The literal is split because a hex escape takes as many hex digits as follow: joined, the E
    // would become part of \x7f. The 16-byte minimum covers the identification block, so data[4]
    // below exists.
    if (data.size() >= 16 && std::memcmp(data.data(), "\x7f"
                                                      "ELF",
                                         4) == 0) {
        info.format = BinaryInfo::Format::Elf;
        // Byte 4 is the ELF class. Any other value skips the tables, and the architecture falls
        // back to "unknown" below.
        if (data[4] == 1) {
            info.bits = 32;
            read_elf_tables<Elf32Ehdr, Elf32Phdr, Elf32Shdr, Elf32Sym, Elf32Dyn>(data, info);
        } else if (data[4] == 2) {
            info.bits = 64;
            read_elf_tables<Elf64Ehdr, Elf64Phdr, Elf64Shdr, Elf64Sym, Elf64Dyn>(data, info);
        }
        if (info.arch.empty()) info.arch = "unknown";
        return;
    }
    if (data.size() >= 2 && data[0] == 'M' && data[1] == 'Z') {
        info.format = BinaryInfo::Format::Pe;
        read_pe_tables(data, info);
        return;
    }
    uint32_t magic = 0;
    // The magic is compared in the host's byte order, so a Mach-O file of the opposite order falls
    // through to "unknown".
    if (read_at(data, 0, magic) && (magic == 0xfeedfacf || magic == 0xfeedface)) {
        info.format = BinaryInfo::Format::MachO;
        uint32_t cpu = 0;
        // The result may be ignored: if the file ends here, cpu stays 0 and the name becomes
        // "unknown".
        read_at(data, 4, cpu);
        info.bits = magic == 0xfeedfacf ? 64 : 32;
        // 0x01000007 is CPU type 7 (x86) with the 64-bit flag added.
        info.arch = cpu == 0x01000007 ? "x86-64" : cpu == 7 ? "i386"
                                                            : "unknown";
        return;
    }
    info.arch = "unknown";
}

} // namespace

// True means the bytes could be read, not that the format was recognised. error is written on
// failure and otherwise left alone.
bool read_binary_info(const std::string& path, BinaryInfo& info, std::string& error)
{
    // Clears earlier results, so a reused info does not gather names from two files.
    info = BinaryInfo{};
#if defined(__unix__) || defined(__APPLE__)
    // A regular file is mapped: only the pages of its headers and tables are
    // read, and nothing is copied (every run loads a plug-in).
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A failed open or mapping is not an error yet: control falls to the stream path below, which
    // reports it.
    if (fd >= 0) {
        struct stat st { };
        void* map = MAP_FAILED;
        // Empty files are left to the stream path because mmap rejects a zero length.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && static_cast<uint64_t>(st.st_size) <= kMaxFileSize)
            map = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
        if (map != MAP_FAILED) {
            // The mapping stays valid after the descriptor is closed. Names are copied into
            // strings here, so info does not depend on the mapping once it is removed.
            describe_bytes(Bytes{static_cast<const unsigned char*>(map), static_cast<size_t>(st.st_size)}, info);
            ::munmap(map, static_cast<size_t>(st.st_size));
            return true;
        }
    }
#endif
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open the file";
        return false;
    }
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    // tellg() gives -1 on failure, so the sign is tested before the cast, which would turn it into
    // a huge number.
    if (size < 0 || static_cast<uint64_t>(size) > kMaxFileSize) {
        error = "cannot read the file (too large or unreadable)";
        return false;
    }
    in.seekg(0);
    std::vector<unsigned char> data(static_cast<size_t>(size));
    // An empty file skips the read and still succeeds, with "unknown" as its architecture.
    if (size > 0 && !in.read(reinterpret_cast<char*>(data.data()), size)) {
        error = "cannot read the file";
        return false;
    }
    describe_bytes(Bytes{data.data(), data.size()}, info);
    return true;
}

} // namespace memhost
