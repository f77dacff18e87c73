#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/bundle_layout.h"

namespace tovu::platform {

// Where the archive sits inside the self-extracting executable (see bundle_layout.h).
struct BundlePayload {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// The executable carries data after the program but no intact archive: cut short, or
// changed on the way.
class BundleDamaged : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Where the archive starts in the file open as `fd` (named `shown` in messages), its
// checksum verified. Nothing for a plain program, which ends where its ELF headers say.
// Throws BundleDamaged when anything else follows the program or the file ends early.
std::optional<BundlePayload> find_bundle_payload(int fd, const std::string& shown);
// The same for a file by name; throws std::system_error when it cannot be opened.
std::optional<BundlePayload> find_bundle_payload(const std::filesystem::path& executable);

// Unpacks this executable's archive into the run's private folder (mode 0700, see
// private_folder.h) and remembers it as the bundle data directory. Does nothing and
// returns nothing for a plain build. Throws BundleDamaged before making any folder when
// the executable is damaged, and std::runtime_error when the archive cannot be unpacked.
std::optional<std::filesystem::path> unpack_own_bundle();

// The bundle data directory of this run, or nothing when not started from the bundle.
std::optional<std::filesystem::path> bundle_data_dir();

// Removes the bundle data directory. Async-signal-safe, safe to call more than once.
void remove_bundle_data_dir() noexcept;

// Extracts every member of the archive at `payload` in `archive` into the existing folder
// `destination`, keeping permission bits and modification times. Member names that are
// absolute, or hold a "." or ".." step or an empty one, are refused, as is a link standing
// in for a folder inside the destination.
void extract_zip_at(const std::filesystem::path& archive, const BundlePayload& payload,
                    const std::filesystem::path& destination);

// The folder that holds the program's own code: the bundle data directory when running
// from the bundle, else the folder of the executable.
std::filesystem::path program_folder();

}  // namespace tovu::platform
