#pragma once
// Helpers for tests that run the engine's scripts in the sandbox and then look at what
// the run left in the sandbox's upper folder.

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/test_env.h"

namespace tovu::test {

// The shared-library folder of the Debian family.
inline const std::string DEBIAN_DEST = "/usr/lib/python3/dist-packages/shared_libs";

// Where `path` of the sandbox lies in the upper folder.
inline std::filesystem::path in_upper(const std::filesystem::path& upper, const std::string& path) {
    return upper / std::filesystem::path(path).relative_path();
}

// True when the run left `path` in place (an overlay whiteout counts as removed).
inline bool present(const std::filesystem::path& upper, const std::string& path) {
    struct stat st;
    return ::lstat(in_upper(upper, path).c_str(), &st) == 0 && !S_ISCHR(st.st_mode);
}

// The permission bits of `path` (following links), or -1 when it is not there.
inline int mode_of(const std::filesystem::path& upper, const std::string& path) {
    struct stat st;
    if (::stat(in_upper(upper, path).c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

inline void write_executable(const std::filesystem::path& path, const std::string& content) {
    write_file(path, content);
    std::filesystem::permissions(path, std::filesystem::perms(0755));
}

// A root the sandbox shows as Debian, whose apt only says that it ran (and leaves
// /tmp/apt-ran behind): the real apt never runs.
inline void prepare_debian_root(const std::filesystem::path& upper) {
    write_file(in_upper(upper, "/etc/os-release"), "ID=debian\n");
    write_executable(in_upper(upper, "/usr/bin/apt"),
                     "#!/bin/sh\necho \"apt stand-in: $*\"\n: > /tmp/apt-ran\n");
}

// pkexec as a desktop has it: a set-user-ID root program, here a copy of `program` (the
// engine driver, which runs its arguments as root), in /opt/suid of the root.
inline std::filesystem::path install_setuid_pkexec(const std::filesystem::path& upper,
                                                   const std::string& program) {
    const auto pkexec = in_upper(upper, "/opt/suid/pkexec");
    std::filesystem::create_directories(pkexec.parent_path());
    std::filesystem::copy_file(program, pkexec);
    std::filesystem::permissions(pkexec, std::filesystem::perms(04755));
    return pkexec;
}

}  // namespace tovu::test
