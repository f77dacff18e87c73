#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tovu::platform {

// The self-extracting executable is the program with a ZIP archive of its data appended,
// followed by a trailer: the eight bytes "TOVUBNDL" and the archive's start offset as a
// little-endian 64-bit number.
inline constexpr char BUNDLE_MAGIC[8] = {'T', 'O', 'V', 'U', 'B', 'N', 'D', 'L'};
inline constexpr std::size_t BUNDLE_TRAILER_SIZE = 16;

// Where the archive starts inside `executable`, or nothing when it carries none.
std::optional<std::uint64_t> find_bundle_payload(const std::filesystem::path& executable);

// Unpacks this executable's archive into a new private folder (mode 0700) and remembers
// it as the bundle data directory. Does nothing and returns nothing for a plain build.
// Throws when the archive is there but cannot be unpacked.
std::optional<std::filesystem::path> unpack_own_bundle();

// The bundle data directory of this run, or nothing when not started from the bundle.
std::optional<std::filesystem::path> bundle_data_dir();

// Removes the bundle data directory (safe to call more than once, and from exit paths).
void remove_bundle_data_dir() noexcept;

// Extracts every member of the ZIP archive found at `offset` in `archive` into
// `destination`, keeping permission bits and modification times. Member names that are
// absolute or step out with ".." are refused.
void extract_zip_at(const std::filesystem::path& archive, std::uint64_t offset,
                    const std::filesystem::path& destination);

// The folder that holds the program's own code: the bundle data directory when running
// from the bundle, else the folder of the executable.
std::filesystem::path program_folder();

}  // namespace tovu::platform
