/*
 * Finds the login name that may go into the paths of a root script. current_user_name hands the
 * environment, the database's name for the real user id and the check names_real_user to
 * choose_user_name, which returns the first candidate that passes both tests. As these come in as
 * parameters, the choice itself touches neither the environment nor the user database.
 */
#include "engine/user_name.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "engine/action_error.h"

namespace tovu {
namespace {

// The ranges are spelled out because isalnum depends on the locale; a byte of a UTF-8 umlaut is
// refused.
bool portable_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

std::string password_buffer() {
    // A buffer of the size the system suggests for getpw*_r.
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system suggests no size.
    return std::string(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
}

std::optional<std::string> database_user_name() {
    std::string buffer = password_buffer();
    passwd entry{};
    passwd* found = nullptr;
    // A user id without an entry is no error: the call returns 0 and leaves `found` null. The name
    // lies in `buffer`, so it is copied before that goes.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_name == nullptr) {
        return std::nullopt;
    }
    return std::string(found->pw_name);
}

}  // namespace

bool is_portable_user_name(std::string_view name) {
    // With ".." the path /home/../.config would leave /home.
    if (name.empty() || name == "." || name == ".." || name.front() == '-') return false;
    for (char c : name) {
        if (!portable_character(c)) return false;
    }
    return true;
}

bool names_real_user(const std::string& name) {
    std::string buffer = password_buffer();
    passwd entry{};
    passwd* found = nullptr;
    // Ids are compared, not names, so a second login name with the same id passes too.
    return ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
           found != nullptr && found->pw_uid == ::getuid();
}

std::optional<std::string> choose_user_name(const std::function<const char*(const char*)>& getenv,
                                            const std::optional<std::string>& database_name,
                                            const std::function<bool(const std::string&)>& is_us) {
    for (const char* variable : {"LOGNAME", "USER", "LNAME", "USERNAME"}) {
        const char* value = getenv(variable);
        // is_us sees portable names only. With LOGNAME=root for an ordinary user it refuses, and
        // USER is tried next.
        if (value != nullptr && is_portable_user_name(value) && is_us(value)) {
            return std::string(value);
        }
    }
    if (database_name && is_portable_user_name(*database_name) && is_us(*database_name)) {
        return database_name;
    }
    return std::nullopt;
}

std::string current_user_name() {
    const auto name = choose_user_name([](const char* variable) { return std::getenv(variable); },
                                       database_user_name(), names_real_user);
    if (!name) throw ActionError("No valid user name found for the uninstall script");
    return *name;
}

}  // namespace tovu
