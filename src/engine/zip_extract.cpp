#include "engine/zip_extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <zip.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "engine/file_descriptor.h"
#include "engine/temp_file.h"

namespace tovu {
namespace {

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct MemberCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Member = std::unique_ptr<zip_file_t, MemberCloser>;

[[noreturn]] void fail_with_errno(const std::string& path) {
    throw std::runtime_error(platform_error_text(errno, path));
}

// Opens (creating it when missing) the folder `name` inside `parent`, refusing to follow
// a symbolic link that stands in its place.
FileDescriptor open_folder(int parent, const std::string& name, const std::string& shown) {
    if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) fail_with_errno(shown);
    FileDescriptor fd(
        ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) fail_with_errno(shown);
    return fd;
}

// Creates or truncates the file `name` inside `folder`; a symbolic link in its place is
// replaced, never written through.
FileDescriptor open_file(int folder, const std::string& name, const std::string& shown) {
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
    FileDescriptor fd(::openat(folder, name.c_str(), flags, 0644));
    if (fd.get() < 0 && errno == ELOOP) {
        if (::unlinkat(folder, name.c_str(), 0) != 0) fail_with_errno(shown);
        fd = FileDescriptor(::openat(folder, name.c_str(), flags, 0644));
    }
    if (fd.get() < 0) fail_with_errno(shown);
    return fd;
}

void copy_member(zip_t* archive, zip_uint64_t index, int out, const std::string& shown) {
    Member member(zip_fopen_index(archive, index, 0));
    if (!member) throw std::runtime_error(zip_strerror(archive));
    char buffer[65536];
    while (true) {
        const zip_int64_t n = zip_fread(member.get(), buffer, sizeof buffer);
        if (n < 0) throw std::runtime_error(zip_file_strerror(member.get()));
        if (n == 0) break;
        if (!write_fully(out, buffer, static_cast<std::size_t>(n))) fail_with_errno(shown);
    }
}

}  // namespace

std::vector<std::string> member_path_parts(std::string_view member_name) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= member_name.size()) {
        std::size_t end = member_name.find('/', start);
        if (end == std::string_view::npos) end = member_name.size();
        const std::string_view part = member_name.substr(start, end - start);
        if (!part.empty() && part != "." && part != "..") parts.emplace_back(part);
        start = end + 1;
    }
    return parts;
}

void extract_zip(const std::string& zip_path, const std::string& extract_to) {
    int error = 0;
    Archive archive(zip_open(zip_path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!archive) {
        zip_error_t z;
        zip_error_init_with_code(&z, error);
        const std::string text = zip_error_strerror(&z);
        zip_error_fini(&z);
        throw std::runtime_error(text + ": '" + zip_path + "'");
    }

    std::filesystem::create_directories(extract_to);
    FileDescriptor root(::open(extract_to.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) fail_with_errno(extract_to);

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* raw_name = zip_get_name(archive.get(), index, 0);
        if (raw_name == nullptr) throw std::runtime_error(zip_strerror(archive.get()));
        const std::string_view name(raw_name);
        const std::vector<std::string> parts = member_path_parts(name);
        if (parts.empty()) continue;
        const bool is_folder = name.back() == '/';
        const std::string shown = extract_to + "/" + std::string(name);

        // Walk down from the target, one folder at a time, never through a link.
        FileDescriptor folder;
        int at = root.get();
        const std::size_t folder_parts = is_folder ? parts.size() : parts.size() - 1;
        for (std::size_t k = 0; k < folder_parts; ++k) {
            folder = open_folder(at, parts[k], shown);
            at = folder.get();
        }
        if (is_folder) continue;
        // A symbolic-link member is written like any other: a plain file of its bytes.
        FileDescriptor out = open_file(at, parts.back(), shown);
        copy_member(archive.get(), index, out.get(), shown);
        if (out.close() != 0) fail_with_errno(shown);
    }
}

}  // namespace tovu
