// The parts of the configuration that run as steps of the start-up sequence.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include "config/build_profile.h"
#include "config/manager.h"
#include "platform/bundle.h"
#include "platform/translation.h"
#include "probe/detector.h"

namespace tovu {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& path) {
    throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

// Copies content, permission bits and times, replacing the destination file.
void copy_file_exactly(const fs::path& from, const fs::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (in < 0 || ::fstat(in, &st) != 0) fail("cannot read", from);
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 && errno == EACCES) {
        // A read-only older copy: replace it rather than rewrite it in place.
        ::unlink(to.c_str());
        out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    }
    if (out < 0) {
        const int saved = errno;
        ::close(in);
        errno = saved;
        fail("cannot write", to);
    }
    // The kernel copies without passing the bytes through us; plain reads and writes
    // where it cannot (another file system type, an old kernel).
    off_t left = st.st_size;
    bool ok = true;
    while (left > 0) {
        const ssize_t n =
            ::copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(left), 0);
        if (n <= 0) break;
        left -= n;
    }
    if (left > 0) {
        char buffer[65536];
        ssize_t n = 0;
        while (ok && (n = ::read(in, buffer, sizeof buffer)) > 0) {
            ok = ::write(out, buffer, static_cast<std::size_t>(n)) == n;
        }
        ok = ok && n == 0;
    }
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ok = ok && ::fchmod(out, st.st_mode & 07777) == 0 && ::futimens(out, times) == 0;
    const int saved = errno;
    ::close(in);
    ::close(out);
    errno = saved;
    if (!ok) fail("cannot copy to", to);
}

// Walks `folder` from the top down: its own files first, then each subfolder in turn,
// entries in the order the file system lists them. Links to folders are not entered.
void copy_tree(const fs::path& folder, const fs::path& target) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) fail("cannot list", folder);
    std::vector<std::string> files, folders;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN || type == DT_LNK) {
            // Links count as what they point to, except that folders behind links are
            // not entered.
            struct stat st;
            if (::lstat((folder / name).c_str(), &st) != 0) continue;
            if (S_ISLNK(st.st_mode)) {
                struct stat target_st;
                if (::stat((folder / name).c_str(), &target_st) != 0 ||
                    S_ISDIR(target_st.st_mode)) {
                    continue;
                }
                type = DT_REG;
            } else {
                type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
            }
        }
        (type == DT_DIR ? folders : files).push_back(name);
    }
    ::closedir(dir);
    if (!files.empty()) fs::create_directories(target);
    for (const auto& name : files) copy_file_exactly(folder / name, target / name);
    for (const auto& name : folders) copy_tree(folder / name, target / name);
}

}  // namespace

void TovuToolsAppConfig::extract_data_files() {
    const auto bundle = platform::bundle_data_dir();
    if (!bundle) return;
    const fs::path root = fs::absolute(fs::current_path());
    for (const char* group : {"locale", "TK-Themes", "tovu-icons"}) {
        const fs::path source = *bundle / group;
        if (fs::is_directory(source)) copy_tree(source, root / group);
    }
    const std::string ca = (fs::absolute(*bundle) / "certs" / "cacert.pem").string();
    ::setenv("SSL_CERT_FILE", ca.c_str(), 1);
}

std::function<std::string(std::string_view)> TovuToolsAppConfig::setup_translations() {
    const std::string domain(APP_NAME);
    const std::string dir(LOCALE_DIR);
    // The C library's binding may fail; the program's own lookup works regardless.
    platform::bind_c_library_domain(domain, dir);
    auto translator = std::make_shared<platform::Translator>(platform::Translator::open(
        dir, domain, platform::language_candidates(platform::process_environment())));
    return [translator](std::string_view text) { return translator->gettext(text); };
}

}  // namespace tovu
