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

std::string encode_bundle_trailer(const BundleTrailer& trailer) {
    std::string bytes;
    for (int i = 0; i < 8; ++i)
        bytes.push_back(static_cast<char>((trailer.offset >> (8 * i)) & 0xff));
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((trailer.crc >> (8 * i)) & 0xff));
    bytes.append(BUNDLE_MAGIC, sizeof BUNDLE_MAGIC);
    return bytes;
}

std::optional<BundleTrailer> decode_bundle_trailer(const unsigned char* bytes) {
    if (std::memcmp(bytes + 12, BUNDLE_MAGIC, sizeof BUNDLE_MAGIC) != 0) return std::nullopt;
    BundleTrailer trailer;
    for (int i = 7; i >= 0; --i) trailer.offset = (trailer.offset << 8) | bytes[i];
    for (int i = 3; i >= 0; --i) trailer.crc = (trailer.crc << 8) | bytes[8 + i];
    return trailer;
}

std::optional<std::uint64_t> elf_end(int fd) {
    Elf64_Ehdr header;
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
    std::vector<Elf64_Shdr> sections(count);
    if (!read_at(fd, sections.data(), count * sizeof(Elf64_Shdr), header.e_shoff))
        return std::nullopt;
    std::uint64_t end = header.e_shoff + count * sizeof(Elf64_Shdr);
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_type == SHT_NOBITS) continue;
        if (section.sh_offset > MAX_OFFSET || section.sh_size > MAX_OFFSET) return std::nullopt;
        end = std::max(end, section.sh_offset + section.sh_size);
    }
    return end;
}

std::optional<std::uint32_t> crc32_of(int fd, std::uint64_t offset, std::uint64_t length) {
    std::vector<unsigned char> buffer(1 << 16);
    uLong crc = ::crc32(0L, Z_NULL, 0);
    while (length > 0) {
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
