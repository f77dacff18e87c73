#include "engine/zip_extract.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>

#include "engine/temp_file.h"
#include "platform/file_descriptor.h"
#include "platform/zip_reader.h"

namespace tovu {
namespace {

using platform::FileDescriptor;
using platform::write_fully;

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

// Writes `member` into the file `name` of `folder`; a member that fails half-way is
// removed, so no truncated file looks like a complete one.
void write_member(platform::ZipReader& reader, const platform::ZipMember& member, int folder,
                  const std::string& name, const std::string& shown) {
    FileDescriptor out = open_file(folder, name, shown);
    try {
        reader.read_member(member, [&](const char* data, std::size_t size) {
            if (!write_fully(out.get(), data, size)) fail_with_errno(shown);
        });
        if (out.close() != 0) fail_with_errno(shown);
    } catch (...) {
        out.reset();
        ::unlinkat(folder, name.c_str(), 0);
        throw;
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
    FileDescriptor file(::open(zip_path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0) fail_with_errno(zip_path);
    platform::ZipReader archive(file.get(), 0, static_cast<std::uint64_t>(st.st_size), zip_path);

    // Every member is checked to stay within its declared size while it is read, so the
    // declared sizes bound what is written.
    std::uint64_t declared = 0;
    for (const platform::ZipMember& member : archive.members()) {
        declared += std::min(member.size, MAX_UNPACKED_SIZE + 1);
        if (declared > MAX_UNPACKED_SIZE) {
            throw std::runtime_error("Archive unpacks to more than " +
                                     std::to_string(MAX_UNPACKED_SIZE >> 20) + " MiB: '" +
                                     zip_path + "'");
        }
    }

    std::filesystem::create_directories(extract_to);
    FileDescriptor root(::open(extract_to.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) fail_with_errno(extract_to);

    for (const platform::ZipMember& member : archive.members()) {
        const std::vector<std::string> parts = member_path_parts(member.name);
        if (parts.empty()) continue;
        const bool is_folder = member.is_folder();
        const std::string shown = extract_to + "/" + member.name;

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
        write_member(archive, member, at, parts.back(), shown);
    }
}

}  // namespace tovu
