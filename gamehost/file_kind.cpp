// Reads the ELF or PE header's class and machine fields, and the tables that say
// where the file's contents end; little-endian throughout, as every platform the
// game runs on is.  Offsets are 64-bit everywhere, so no header can wrap them, and
// files are read with 64-bit offsets (large-file support), so a module padded past
// 2 GiB is read as any other.
#include "gamehost/file_kind.h"

#include "gamehost/target_table.h"

#include <cstdio>
#include <cstring>
#include <sys/types.h>
#include <vector>

static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64: files past 2 GiB must be readable");

const target_platform target_platforms[] = {VELOCITRAK_TARGET_ROWS};
const size_t target_platform_count = sizeof target_platforms / sizeof target_platforms[0];

const target_platform* target_platform_named(const std::string& name)
{
    for (const target_platform& p : target_platforms)
        if (name == p.name) return &p;
    return nullptr;
}

// The platform a header names: this build's own when it is the one, else the
// table's first (two platforms may share a header).
static const target_platform* platform_of(bool pe, unsigned bits, unsigned machine)
{
    auto matches = [&](const target_platform& p) {
        return p.pe == pe && p.machine == machine && (pe || p.bits == bits);
    };
    const target_platform* own = target_platform_named(VELOCITRAK_PLATFORM);
    if (own && matches(*own)) return own;
    for (const target_platform& p : target_platforms)
        if (matches(p)) return &p;
    return nullptr;
}

static file_kind library_of(const target_platform* p, uint64_t needed)
{
    return {p->name, std::string("a ") + p->words + " library", "", 0, needed};
}

constexpr size_t HEADER_READ = 512;   // holds the ELF header, and a PE header at a usual offset
constexpr unsigned TABLE_ROWS = 4096; // more rows than any library has: a header that says more is read no further

static uint64_t read_u16(const unsigned char* p)
{
    return static_cast<uint64_t>(p[0] | p[1] << 8);
}

static uint64_t read_u32(const unsigned char* p)
{
    return read_u16(p) | read_u16(p + 2) << 16;
}

static uint64_t read_u64(const unsigned char* p)
{
    return read_u32(p) | read_u32(p + 4) << 32;
}

static bool read_at(FILE* f, uint64_t offset, unsigned char* into, size_t size)
{
    return offset <= static_cast<uint64_t>(INT64_MAX) && fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0 &&
           fread(into, 1, size, f) == size;
}

static uint64_t at_least(uint64_t needed, uint64_t end)
{
    return end > needed ? end : needed;
}

// Where the program and section header tables end, and every segment the loader
// maps from the file.  e_phoff/e_shoff sit at 28/32 (32-bit) or 32/40 (64-bit).
static uint64_t elf_needed(FILE* f, const unsigned char* h, bool wide)
{
    uint64_t phoff = wide ? read_u64(h + 32) : read_u32(h + 28);
    uint64_t shoff = wide ? read_u64(h + 40) : read_u32(h + 32);
    const unsigned char* counts = h + (wide ? 54 : 42);   // e_phentsize, e_phnum, e_shentsize, e_shnum
    uint64_t phentsize = read_u16(counts), phnum = read_u16(counts + 2);
    uint64_t needed = at_least(phoff + phentsize * phnum, shoff + read_u16(counts + 4) * read_u16(counts + 6));
    unsigned char row[56];
    if (phentsize < (wide ? 56u : 32u) || phentsize > sizeof row || phnum > TABLE_ROWS) return needed;
    for (uint64_t i = 0; i < phnum && read_at(f, phoff + i * phentsize, row, phentsize); ++i) {
        uint64_t offset = wide ? read_u64(row + 8) : read_u32(row + 4);
        uint64_t filesz = wide ? read_u64(row + 32) : read_u32(row + 16);
        if (read_u32(row) == 1) needed = at_least(needed, offset + filesz);   // PT_LOAD
    }
    return needed;
}

static file_kind elf_kind(FILE* f, const unsigned char* h, size_t size)
{
    if (size < 20) return {"", "a cut-off ELF file", "", 0, 0};
    unsigned elf_class = h[4], machine = static_cast<unsigned>(read_u16(h + 18));
    size_t header_size = elf_class == 2 ? 64 : 52;
    uint64_t needed = elf_class != 1 && elf_class != 2 ? 0
                      : size < header_size           ? header_size
                                                     : elf_needed(f, h, elf_class == 2);
    const target_platform* p = elf_class == 1 || elf_class == 2 ? platform_of(false, elf_class * 32, machine) : nullptr;
    if (p) return library_of(p, needed);
    char text[96];
    snprintf(text, sizeof text, "an ELF file for another machine (class %u, machine %u)", elf_class, machine);
    return {"", text, "", 0, needed};
}

// Where the section table and every section's raw data end.
static uint64_t pe_needed(FILE* f, const unsigned char* coff, uint64_t pe)
{
    uint64_t sections = read_u16(coff + 2), optional = read_u16(coff + 16);
    uint64_t table = pe + 24 + optional;
    uint64_t needed = table + sections * 40;
    unsigned char row[40];
    for (uint64_t i = 0; i < sections && i < TABLE_ROWS && read_at(f, table + i * 40, row, sizeof row); ++i)
        needed = at_least(needed, read_u32(row + 20) + read_u32(row + 16));   // PointerToRawData + SizeOfRawData
    return needed;
}

static file_kind pe_kind(FILE* f, const unsigned char* h, size_t size)
{
    uint64_t pe = size >= 0x40 ? read_u32(h + 0x3c) : size;
    unsigned char coff[24];   // the signature and the COFF header
    if (!read_at(f, pe, coff, sizeof coff) || memcmp(coff, "PE\0\0", 4) != 0)
        return {"", "a DOS or Windows file without a PE header", "", 0, 0};
    unsigned machine = static_cast<unsigned>(read_u16(coff + 4));
    uint64_t needed = pe_needed(f, coff + 4, pe);
    const target_platform* p = platform_of(true, 0, machine);
    if (p) return library_of(p, needed);
    char text[96];
    snprintf(text, sizeof text, "a Windows file for another machine (machine 0x%x)", machine);
    return {"", text, "", 0, needed};
}

static uint64_t file_size(FILE* f)
{
    off_t end = fseeko(f, 0, SEEK_END) == 0 ? ftello(f) : -1;
    return end < 0 ? 0 : static_cast<uint64_t>(end);
}

// The version in the module's "\0velocitrak X.Y.Z\0", looked for in the first 64 MiB of the file.
static std::string version_in(FILE* f, uint64_t size)
{
    static const char marker[] = "velocitrak ";
    constexpr size_t MARK = sizeof marker - 1, CHUNK = 1 << 16, DIGITS = 32, KEEP = 2 * (MARK + DIGITS);
    uint64_t end = size < (uint64_t(64) << 20) ? size : uint64_t(64) << 20;
    std::vector<unsigned char> buffer(KEEP + CHUNK);
    size_t kept = 0;
    for (uint64_t at = 0; at < end && fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0;) {
        size_t got = fread(buffer.data() + kept, 1, CHUNK, f);
        if (got == 0) break;
        size_t length = kept + got;
        for (size_t i = 1; i + MARK < length; ++i) {
            if (buffer[i - 1] != 0 || memcmp(&buffer[i], marker, MARK) != 0) continue;
            size_t j = i + MARK;
            while (j < length && j - i - MARK < DIGITS && ((buffer[j] >= '0' && buffer[j] <= '9') || buffer[j] == '.')) ++j;
            if (j < length && buffer[j] == 0 && j > i + MARK)
                return std::string(reinterpret_cast<const char*>(&buffer[i + MARK]), j - i - MARK);
        }
        at += got;
        kept = length < KEEP ? length : KEEP;   // a marker across the chunks' edge
        memmove(buffer.data(), buffer.data() + length - kept, kept);
    }
    return "";
}

static file_kind kind_of(FILE* f)
{
    unsigned char header[HEADER_READ];
    size_t size = fread(header, 1, sizeof header, f);
    if (size >= 4 && memcmp(header, "\x7f" "ELF", 4) == 0) return elf_kind(f, header, size);
    if (size >= 2 && memcmp(header, "MZ", 2) == 0) return pe_kind(f, header, size);
    return {"", "not a library (no ELF or PE header)", "", 0, 0};
}

file_kind file_kind_read(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return {"", "a file that cannot be read", "", 0, 0};
    file_kind kind = kind_of(f);
    kind.size = file_size(f);
    kind.version = version_in(f, kind.size);
    fclose(f);
    return kind;
}
