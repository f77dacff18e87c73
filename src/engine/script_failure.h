#pragma once

#include <string>

namespace tovu {

// What is known of a root script that ended with a non-zero exit status.
struct ScriptEnd {
    int exit_status = 0;
    std::string out;  // its standard output
    std::string err;  // its standard error
    // Why its standard error may be missing (it could not be written or read), or empty.
    std::string err_lost;
};

// How many of the last lines of standard output a failure shows.
inline constexpr int FAILURE_OUTPUT_LINES = 5;

// The failure text: `failed` followed by the standard error, as the user has always seen it.
// When the standard error is empty (or only blanks), what is known instead: the exit status,
// why the standard error is missing, and the last lines of standard output; never an empty
// reason.
std::string script_failure_text(const std::string& failed, const ScriptEnd& end);

}  // namespace tovu
