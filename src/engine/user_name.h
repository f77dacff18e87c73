#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovu {

// True for a portable user name: letters, digits, ".", "_" and "-" only, not starting with
// "-", and neither "." nor "..". Only such a name may become part of a root script's paths.
bool is_portable_user_name(std::string_view name);

// True when the user database gives `name` the real user id of this process.
bool names_real_user(const std::string& name);

// The first portable name among the environment variables LOGNAME, USER, LNAME and
// USERNAME (read through `getenv`), else `database_name`, that `is_us` accepts; unset,
// empty, unportable and refused ones are skipped. Nothing when none is left. The caller's
// environment is not trusted: a name must belong to the user who runs us, or a root
// script would clear another user's home.
std::optional<std::string> choose_user_name(const std::function<const char*(const char*)>& getenv,
                                            const std::optional<std::string>& database_name,
                                            const std::function<bool(const std::string&)>& is_us);

// The login name of the user running the installer: the environment, then the user
// database for the real user id, each checked with names_real_user. Throws ActionError
// when no such portable name is found.
std::string current_user_name();

}  // namespace tovu
