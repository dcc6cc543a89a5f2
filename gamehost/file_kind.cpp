// Reads the ELF or PE header's class and machine fields, and the tables that say
// where the file's contents end; little-endian throughout, as every platform the
// game runs on is.  Offsets are 64-bit everywhere, so no header can wrap them.
#include "gamehost/file_kind.h"

#include <cstdio>
#include <cstring>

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
    return offset <= static_cast<uint64_t>(INT32_MAX) && fseek(f, static_cast<long>(offset), SEEK_SET) == 0 &&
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
    if (size < 20) return {"", "a cut-off ELF file", 0, 0};
    unsigned elf_class = h[4], machine = static_cast<unsigned>(read_u16(h + 18));
    size_t header_size = elf_class == 2 ? 64 : 52;
    uint64_t needed = elf_class != 1 && elf_class != 2 ? 0
                      : size < header_size           ? header_size
                                                     : elf_needed(f, h, elf_class == 2);
    if (elf_class == 1 && machine == 3) return {"linux", "a 32-bit Linux library", 0, needed};
    if (elf_class == 2 && machine == 62) return {"linux64", "a 64-bit Linux library", 0, needed};
    char text[96];
    snprintf(text, sizeof text, "an ELF file for another machine (class %u, machine %u)", elf_class, machine);
    return {"", text, 0, needed};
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
        return {"", "a DOS or Windows file without a PE header", 0, 0};
    unsigned machine = static_cast<unsigned>(read_u16(coff + 4));
    uint64_t needed = pe_needed(f, coff + 4, pe);
    if (machine == 0x14c) return {"win32", "a 32-bit Windows library", 0, needed};
    if (machine == 0x8664) return {"win64", "a 64-bit Windows library", 0, needed};
    char text[96];
    snprintf(text, sizeof text, "a Windows file for another machine (machine 0x%x)", machine);
    return {"", text, 0, needed};
}

static uint64_t file_size(FILE* f)
{
    long end = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
    return end < 0 ? 0 : static_cast<uint64_t>(end);
}

static file_kind kind_of(FILE* f)
{
    unsigned char header[HEADER_READ];
    size_t size = fread(header, 1, sizeof header, f);
    if (size >= 4 && memcmp(header, "\x7f" "ELF", 4) == 0) return elf_kind(f, header, size);
    if (size >= 2 && memcmp(header, "MZ", 2) == 0) return pe_kind(f, header, size);
    return {"", "not a library (no ELF or PE header)", 0, 0};
}

file_kind file_kind_read(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return {"", "a file that cannot be read", 0, 0};
    file_kind kind = kind_of(f);
    kind.size = file_size(f);
    fclose(f);
    return kind;
}
