#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovu {

// The folders and file name at which an archive member lands, relative to the target:
// its name cut at "/", with empty, "." and ".." parts dropped, so that a leading "/" or
// any ".." step stays inside the target. Empty for a member that names nothing.
std::vector<std::string> member_path_parts(std::string_view member_name);

// Unpacks every member of the ZIP archive at `zip_path` into `extract_to` (created when
// missing), keeping the folder structure. Nothing is written outside `extract_to`: member
// names are cut as by member_path_parts, a symbolic-link member becomes a plain file that
// holds its target text, and no link already inside the target is followed. Throws
// std::runtime_error with the library's or the platform's error text.
void extract_zip(const std::string& zip_path, const std::string& extract_to);

}  // namespace tovu
