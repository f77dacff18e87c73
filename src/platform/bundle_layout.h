#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovu::platform {

// The self-extracting executable is the program with its data in an ELF section of its
// own, BUNDLE_SECTION: a header (the eight bytes "TOVUBNDL", the CRC-32 of the archive as a
// little-endian 32-bit number, four zero bytes), then a ZIP archive. strip and objcopy keep
// a section they do not know, so a stripped copy keeps its data. The program as built also
// carries a one-byte loaded section, BUNDLE_CLAIM_SECTION, which the packer sets to 1: a
// packed executable that lost its data section knows it. This part is shared by the program
// and the build tool that packs it.
inline constexpr char BUNDLE_MAGIC[8] = {'T', 'O', 'V', 'U', 'B', 'N', 'D', 'L'};
inline constexpr std::size_t BUNDLE_HEADER_SIZE = 16;
inline constexpr const char* BUNDLE_SECTION = ".tovu_bundle";
inline constexpr const char* BUNDLE_CLAIM_SECTION = ".tovu_bundle_claim";

std::string encode_bundle_header(std::uint32_t crc);
// The archive's CRC-32; nothing when `bytes` (BUNDLE_HEADER_SIZE of them) is no header.
std::optional<std::uint32_t> decode_bundle_header(const unsigned char* bytes);

// Where the ELF file open as `fd` ends by its own headers: the furthest of its section
// header table and its sections' contents. Bytes beyond it were appended. Nothing when
// the file is not a 64-bit ELF file or its headers cannot be read.
std::optional<std::uint64_t> elf_end(int fd);

struct ElfSection {
    std::uint64_t offset = 0;  // in the file
    std::uint64_t size = 0;
};
// The section named `name` in the ELF file open as `fd`; nothing when it has none, or
// when the section's bytes would lie outside the file's headers' reach (see elf_end).
std::optional<ElfSection> find_elf_section(int fd, std::string_view name);

// The CRC-32 of `length` bytes from `offset` of `fd`; nothing when they cannot be read.
std::optional<std::uint32_t> crc32_of(int fd, std::uint64_t offset, std::uint64_t length);

}  // namespace tovu::platform
