#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovu {

// The folders and file name at which an archive member lands, relative to the target:
// its name cut at "/", with empty, "." and ".." parts dropped, so that a leading "/" or
// any ".." step stays inside the target. Empty for a member that names nothing.
std::vector<std::string> member_path_parts(std::string_view member_name);

// The most that one archive may unpack to, all members together: far above the suite's
// archives (a few MB), far below what fills a disk. An archive that declares more is
// refused before anything is written.
inline constexpr std::uint64_t MAX_UNPACKED_SIZE = std::uint64_t{256} << 20;

// Unpacks every member of the ZIP archive at `zip_path` into `extract_to` (created when
// missing), keeping the folder structure. Nothing is written outside `extract_to`: member
// names are cut as by member_path_parts, a symbolic-link member becomes a plain file that
// holds its target text, and no link already inside the target is followed. A member that
// fails half-way is removed again. Throws std::runtime_error with the reader's or the
// platform's error text.
void extract_zip(const std::string& zip_path, const std::string& extract_to);

}  // namespace tovu
