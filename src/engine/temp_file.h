#pragma once

#include <string>

namespace tovu {

// The user's temporary folder: TMPDIR when set and not empty, else /tmp. A relative TMPDIR
// is taken from the working folder and made absolute: pkexec starts root's programs in /root,
// where a relative path to a script file would lead elsewhere.
std::string temporary_folder();

// Creates a new empty file "<temporary_folder()>/<prefix>XXXXXX<suffix>" that no other run
// can have (mkstemps), kept when closed; returns its descriptor and sets `path`. Throws
// ActionError with the platform's error text, and with that of EACCES when the folder
// belongs to another user or others may write to it without the sticky bit.
int create_temporary_file(const std::string& suffix, std::string& path,
                          const std::string& prefix = "tmp");

// The platform's error text for `error_number`, as "[Errno 28] No space left on device",
// followed by ": '<path>'" when a path is given.
std::string platform_error_text(int error_number, const std::string& path = {});

}  // namespace tovu
