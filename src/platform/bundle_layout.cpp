/*
 * Encodes and checks the 16-byte bundle header, and measures and searches ELF files through an
 * open descriptor. read_sections loads the ELF header and section table under size limits; elf_end
 * returns the furthest byte it worked out, and find_elf_section looks a name up in its table. File
 * reads go through read_at, which leaves the descriptor's own position alone, so calls may come in
 * any order. Short or malformed input is answered with an empty result.
 */
#include "platform/bundle_layout.h"

#include <elf.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace tovu::platform {
namespace {

bool read_at(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
    auto* out = static_cast<char*>(buffer);
    while (size > 0) {
        const ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ended before `size` bytes came, so a short file fails like a read
        // error and no caller takes a half-filled buffer as good.
        if (n <= 0) return false;
        out += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

// Far beyond any real program; keeps a crafted header from making us read gigabytes.
constexpr std::uint64_t MAX_SECTIONS = 1 << 16;
constexpr std::uint64_t MAX_OFFSET = std::uint64_t{1} << 48;

}  // namespace

std::string encode_bundle_header(std::uint32_t crc) {
    std::string bytes(BUNDLE_MAGIC, sizeof BUNDLE_MAGIC);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((crc >> (8 * i)) & 0xff));
    bytes.append(4, '\0');
    return bytes;
}

std::optional<std::uint32_t> decode_bundle_header(const unsigned char* bytes) {
    if (std::memcmp(bytes, BUNDLE_MAGIC, sizeof BUNDLE_MAGIC) != 0) return std::nullopt;
    for (std::size_t i = 12; i < BUNDLE_HEADER_SIZE; ++i) {
        if (bytes[i] != 0) return std::nullopt;
    }
    std::uint32_t crc = 0;
    // The lowest byte comes first in the file, so the loop runs from byte 11 down to 8: 44 33 22
    // 11 (hex) becomes 0x11223344.
    for (int i = 3; i >= 0; --i) crc = (crc << 8) | bytes[8 + i];
    return crc;
}

namespace {

struct ElfSections {
    Elf64_Ehdr header;
    std::vector<Elf64_Shdr> sections;
    std::uint64_t end = 0;
};

std::optional<ElfSections> read_sections(int fd) {
    ElfSections elf;
    Elf64_Ehdr& header = elf.header;
    if (!read_at(fd, &header, sizeof header, 0)) return std::nullopt;
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr) ||
        header.e_shoff == 0 || header.e_shoff > MAX_OFFSET) {
        return std::nullopt;
    }
    std::uint64_t count = header.e_shnum;
    if (count == 0) {  // more sections than the field holds: the count is in section 0
        Elf64_Shdr first;
        if (!read_at(fd, &first, sizeof first, header.e_shoff)) return std::nullopt;
        count = first.sh_size;
    }
    if (count == 0 || count > MAX_SECTIONS) return std::nullopt;
    elf.sections.resize(count);
    if (!read_at(fd, elf.sections.data(), count * sizeof(Elf64_Shdr), header.e_shoff))
        return std::nullopt;
    elf.end = header.e_shoff + count * sizeof(Elf64_Shdr);
    for (const Elf64_Shdr& section : elf.sections) {
        // Such a section (.bss, say) takes up memory but no file bytes; counting its size could
        // put the end past the real one.
        if (section.sh_type == SHT_NOBITS) continue;
        // With both values at most 2^48, the sum below cannot wrap around 64 bits.
        if (section.sh_offset > MAX_OFFSET || section.sh_size > MAX_OFFSET) return std::nullopt;
        elf.end = std::max(elf.end, section.sh_offset + section.sh_size);
    }
    return elf;
}

}  // namespace

std::optional<std::uint64_t> elf_end(int fd) {
    const auto elf = read_sections(fd);
    if (!elf) return std::nullopt;
    return elf->end;
}

std::optional<ElfSection> find_elf_section(int fd, std::string_view name) {
    const auto elf = read_sections(fd);
    if (!elf) return std::nullopt;
    std::uint64_t names_index = elf->header.e_shstrndx;
    // An index too large for the 16-bit header field is kept in section 0's sh_link; read_sections
    // never returns an empty table, so section 0 exists.
    if (names_index == SHN_XINDEX) names_index = elf->sections[0].sh_link;
    if (names_index >= elf->sections.size()) return std::nullopt;
    const Elf64_Shdr& names = elf->sections[names_index];
    if (names.sh_type == SHT_NOBITS || names.sh_size > MAX_SECTIONS * 256) return std::nullopt;
    std::string table(static_cast<std::size_t>(names.sh_size), '\0');
    if (!read_at(fd, table.data(), table.size(), names.sh_offset)) return std::nullopt;
    for (const Elf64_Shdr& section : elf->sections) {
        if (section.sh_name >= table.size() || section.sh_type == SHT_NOBITS) continue;
        const char* found = table.c_str() + section.sh_name;
        // Whole names are compared, so ".tovu_bundle" does not match ".tovu_bundle_claim"; strnlen
        // stops at the table's end.
        if (std::string_view(found, ::strnlen(found, table.size() - section.sh_name)) != name)
            continue;
        return ElfSection{section.sh_offset, section.sh_size};
    }
    return std::nullopt;
}

std::optional<std::uint32_t> crc32_of(int fd, std::uint64_t offset, std::uint64_t length) {
    std::vector<unsigned char> buffer(1 << 16);
    uLong crc = ::crc32(0L, Z_NULL, 0);
    while (length > 0) {
        // At most 64 KiB at a time: 100000 bytes go as 65536 and then 34464. A length of 0 reads
        // nothing and gives 0.
        const std::size_t piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size()));
        if (!read_at(fd, buffer.data(), piece, offset)) return std::nullopt;
        crc = ::crc32(crc, buffer.data(), static_cast<uInt>(piece));
        offset += piece;
        length -= piece;
    }
    return static_cast<std::uint32_t>(crc);
}

}  // namespace tovu::platform
