#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tovu::platform {

// The self-extracting executable is the program, a ZIP archive of its data appended
// right after the program's last byte, and a trailer: the archive's start offset as a
// little-endian 64-bit number, the CRC-32 of the archive as a little-endian 32-bit
// number, and the eight bytes "TOVUBNDL". This part is shared by the program and the
// build tool that packs it.
inline constexpr char BUNDLE_MAGIC[8] = {'T', 'O', 'V', 'U', 'B', 'N', 'D', 'L'};
inline constexpr std::size_t BUNDLE_TRAILER_SIZE = 20;

struct BundleTrailer {
    std::uint64_t offset = 0;
    std::uint32_t crc = 0;
};

std::string encode_bundle_trailer(const BundleTrailer& trailer);
// Nothing when `bytes` (BUNDLE_TRAILER_SIZE of them) does not end in the magic.
std::optional<BundleTrailer> decode_bundle_trailer(const unsigned char* bytes);

// Where the ELF file open as `fd` ends by its own headers: the furthest of its section
// header table and its sections' contents. Bytes beyond it were appended. Nothing when
// the file is not a 64-bit ELF file or its headers cannot be read.
std::optional<std::uint64_t> elf_end(int fd);

// The CRC-32 of `length` bytes from `offset` of `fd`; nothing when they cannot be read.
std::optional<std::uint32_t> crc32_of(int fd, std::uint64_t offset, std::uint64_t length);

}  // namespace tovu::platform
