#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovu {

// True for a portable user name: letters, digits, ".", "_" and "-" only, not starting with
// "-", and neither "." nor "..". Only such a name may become part of a root script's paths.
bool is_portable_user_name(std::string_view name);

// The first portable name among the environment variables LOGNAME, USER, LNAME and
// USERNAME (read through `getenv`; unset, empty or unportable ones are skipped), else
// `database_name` when it is portable, else nothing.
std::optional<std::string> choose_user_name(const std::function<const char*(const char*)>& getenv,
                                            const std::optional<std::string>& database_name);

// The login name of the user running the installer (environment, then the user database
// for the real user id). Throws ActionError when no portable name is found.
std::string current_user_name();

}  // namespace tovu
