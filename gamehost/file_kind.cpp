// Reads the ELF or PE header's class and machine fields; little-endian throughout,
// as every platform the game runs on is.
#include "gamehost/file_kind.h"

#include <cstdio>
#include <cstring>

constexpr size_t HEADER_READ = 512;   // holds the ELF header, and a PE header at a usual offset

static unsigned read_u16(const unsigned char* p)
{
    return static_cast<unsigned>(p[0] | p[1] << 8);
}

static unsigned long read_u32(const unsigned char* p)
{
    return static_cast<unsigned long>(read_u16(p)) | static_cast<unsigned long>(read_u16(p + 2)) << 16;
}

static file_kind elf_kind(const unsigned char* h, size_t size)
{
    if (size < 20) return {"", "a cut-off ELF file"};
    unsigned elf_class = h[4], machine = read_u16(h + 18);
    if (elf_class == 1 && machine == 3) return {"linux", "a 32-bit Linux library"};
    if (elf_class == 2 && machine == 62) return {"linux64", "a 64-bit Linux library"};
    char text[96];
    snprintf(text, sizeof text, "an ELF file for another machine (class %u, machine %u)", elf_class, machine);
    return {"", text};
}

static file_kind pe_kind(const unsigned char* h, size_t size)
{
    unsigned long pe = size >= 0x40 ? read_u32(h + 0x3c) : size;
    if (pe + 6 > size || memcmp(h + pe, "PE\0\0", 4) != 0) return {"", "a DOS or Windows file without a PE header"};
    unsigned machine = read_u16(h + pe + 4);
    if (machine == 0x14c) return {"win32", "a 32-bit Windows library"};
    if (machine == 0x8664) return {"win64", "a 64-bit Windows library"};
    char text[96];
    snprintf(text, sizeof text, "a Windows file for another machine (machine 0x%x)", machine);
    return {"", text};
}

file_kind file_kind_read(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return {"", "a file that cannot be read"};
    unsigned char header[HEADER_READ];
    size_t size = fread(header, 1, sizeof header, f);
    fclose(f);
    if (size >= 4 && memcmp(header, "\x7f" "ELF", 4) == 0) return elf_kind(header, size);
    if (size >= 2 && memcmp(header, "MZ", 2) == 0) return pe_kind(header, size);
    return {"", "not a library (no ELF or PE header)"};
}
