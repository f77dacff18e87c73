// The resource copy at start. The working folder may be shared with other users (a
// program started from /tmp), so every step works on descriptors: folders are opened
// without following links and checked through the descriptor that is then used, and
// files are never opened through a link.
#include "config/resource_copy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file_descriptor.h"

namespace tovu {
namespace fs = std::filesystem;
namespace {

using platform::FileDescriptor;
using platform::write_fully;

constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

[[noreturn]] void fail(const std::string& what, const fs::path& path) {
    throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

[[noreturn]] void refuse(const fs::path& path, const std::string& reason) {
    throw std::runtime_error("refusing " + path.string() + ": " + reason);
}

// Opens the folder `name` below `parent` and checks the very folder it opened: no link,
// ours, and writable by nobody else.
FileDescriptor open_checked_folder(int parent, const std::string& name, const fs::path& path) {
    FileDescriptor fd(::openat(parent, name.c_str(), FOLDER_FLAGS));
    if (fd.get() < 0) {
        if (errno == ELOOP || errno == ENOTDIR) {
            struct stat st;
            if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode)) {
                refuse(path, "it is a symbolic link");
            }
        }
        fail("cannot open", path);
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) fail("cannot open", path);
    if (st.st_uid != ::geteuid()) refuse(path, "it belongs to another user");
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) refuse(path, "group or others may write to it");
    return fd;
}

// A folder of the destination, made and opened the first time a file goes into it.
class Destination {
  public:
    Destination(int root, std::string name, fs::path path)
        : root_(root), name_(std::move(name)), path_(std::move(path)) {}
    Destination(Destination& parent, std::string name)
        : parent_(&parent), name_(std::move(name)), path_(parent.path_ / name_) {}

    int fd() {
        if (fd_.get() < 0) {
            const int parent = parent_ != nullptr ? parent_->fd() : root_;
            if (::mkdirat(parent, name_.c_str(), 0755) != 0 && errno != EEXIST) {
                fail("cannot create", path_);
            }
            fd_ = open_checked_folder(parent, name_, path_);
        }
        return fd_.get();
    }
    const fs::path& path() const { return path_; }

  private:
    Destination* parent_ = nullptr;
    int root_ = -1;
    std::string name_;
    fs::path path_;
    FileDescriptor fd_;
};

// Opens `name` below `folder` for writing as a regular file of ours with no other name.
// Anything else standing there (a link, a read-only older copy, a pipe) is removed
// first and a new file made in its place.
FileDescriptor open_destination_file(int folder, const std::string& name, const fs::path& path) {
    constexpr int FLAGS = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    FileDescriptor out(::openat(folder, name.c_str(), FLAGS, 0600));
    struct stat st {};
    if (out.get() >= 0) {
        if (::fstat(out.get(), &st) != 0) fail("cannot write", path);
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) out.reset();
    }
    if (out.get() < 0) {
        if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) fail("cannot write", path);
        out = FileDescriptor(::openat(folder, name.c_str(), FLAGS | O_EXCL, 0600));
        if (out.get() < 0) fail("cannot write", path);
        st.st_size = 0;
    }
    // Only a file with content is cut: on ext4, cutting a file to nothing makes its close
    // write the new data out at once, which costs a new file for nothing.
    if (st.st_size != 0 && ::ftruncate(out.get(), 0) != 0) fail("cannot write", path);
    return out;
}

// Copies content, permission bits and times.
void copy_file_exactly(int from_folder, const std::string& name, const fs::path& from,
                       Destination& to_folder) {
    // Not blocking on a pipe that stands where a file should.
    FileDescriptor in(::openat(from_folder, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0) fail("cannot read", from);
    if (!S_ISREG(st.st_mode)) return;
    const fs::path to = to_folder.path() / name;
    FileDescriptor out = open_destination_file(to_folder.fd(), name, to);
    // The kernel copies without passing the bytes through us; plain reads and writes
    // where it cannot (across file systems, an old kernel).
    off_t left = st.st_size;
    while (left > 0) {
        const ssize_t n =
            ::copy_file_range(in.get(), nullptr, out.get(), nullptr, static_cast<size_t>(left), 0);
        if (n <= 0) break;
        left -= n;
    }
    bool ok = true;
    if (left > 0) {
        char buffer[65536];
        ssize_t n = 0;
        while (ok && (n = ::read(in.get(), buffer, sizeof buffer)) > 0) {
            ok = write_fully(out.get(), buffer, static_cast<std::size_t>(n));
        }
        ok = ok && n == 0;
    }
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ok = ok && ::fchmod(out.get(), st.st_mode & 07777) == 0 && ::futimens(out.get(), times) == 0;
    if (!ok || out.close() != 0) fail("cannot copy to", to);
}

struct Listing {
    std::vector<std::string> files, folders;
};

// The entries of an open folder as files and folders; `follow_links` counts a link as
// what it points to (and passes over links to folders), else links count as files.
Listing list_folder(int folder, const fs::path& path, bool follow_links) {
    const int copy = ::dup(folder);
    DIR* dir = copy < 0 ? nullptr : ::fdopendir(copy);
    if (dir == nullptr) {
        if (copy >= 0) ::close(copy);
        fail("cannot list", path);
    }
    Listing listing;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
        }
        if (type == DT_LNK && follow_links) {
            struct stat st;
            if (::fstatat(folder, name.c_str(), &st, 0) != 0 || S_ISDIR(st.st_mode)) continue;
        }
        (type == DT_DIR ? listing.folders : listing.files).push_back(name);
    }
    ::closedir(dir);
    return listing;
}

void copy_tree(int from, const fs::path& from_path, Destination& to) {
    const Listing listing = list_folder(from, from_path, true);
    for (const auto& name : listing.files) copy_file_exactly(from, name, from_path / name, to);
    for (const auto& name : listing.folders) {
        FileDescriptor sub(::openat(from, name.c_str(), FOLDER_FLAGS));
        if (sub.get() < 0) fail("cannot list", from_path / name);
        Destination sub_to(to, name);
        copy_tree(sub.get(), from_path / name, sub_to);
    }
}

// Every folder below `folder` passes open_checked_folder, and no link stands in for one.
void check_tree(int folder, const fs::path& path) {
    const Listing listing = list_folder(folder, path, false);
    for (const auto& name : listing.folders) {
        check_tree(open_checked_folder(folder, name, path / name).get(), path / name);
    }
    for (const auto& name : listing.files) {
        struct stat st;
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
            ::fstatat(folder, name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode)) {
            refuse(path / name, "it is a symbolic link");
        }
    }
}

// Opens the working folder from "/" down, one step at a time without following links, and
// checks every folder on the way. The window later loads the copies by absolute path, so no
// one else may be able to move the working folder or any folder above it: each must belong
// to us or to root, and others may write to it only with the sticky bit set (as /tmp).
FileDescriptor open_working_folder(const fs::path& root) {
    if (!root.is_absolute()) {
        errno = EINVAL;
        fail("cannot open", root);
    }
    constexpr int STEP_FLAGS = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    FileDescriptor folder(::open("/", STEP_FLAGS));
    fs::path path = "/";
    auto step = root.begin();
    for (++step;; ++step) {
        struct stat st;
        if (::fstat(folder.get(), &st) != 0) fail("cannot open", path);
        if (st.st_uid != 0 && st.st_uid != ::geteuid()) refuse(path, "it belongs to another user");
        if ((st.st_mode & S_IWOTH) != 0 && (st.st_mode & S_ISVTX) == 0) {
            refuse(path, "others may write to it and it has no sticky bit");
        }
        while (step != root.end() && (step->empty() || *step == ".")) ++step;
        if (step == root.end()) return folder;
        if (*step == "..") refuse(root, "its path is not plain");
        path /= *step;
        FileDescriptor next(::openat(folder.get(), step->c_str(), STEP_FLAGS));
        if (next.get() < 0) {
            // A link opened with O_DIRECTORY and O_NOFOLLOW fails with ENOTDIR, not ELOOP.
            const int error = errno;
            struct stat link_st;
            if ((error == ELOOP || error == ENOTDIR) &&
                ::fstatat(folder.get(), step->c_str(), &link_st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(link_st.st_mode)) {
                refuse(path, "it is a symbolic link");
            }
            errno = error;
            fail("cannot open", path);
        }
        folder = std::move(next);
    }
}

}  // namespace

void copy_resource_groups(const fs::path& bundle, const fs::path& root) {
    FileDescriptor root_fd = open_working_folder(root);
    for (const char* group : RESOURCE_GROUPS) {
        FileDescriptor from(::open((bundle / group).c_str(), FOLDER_FLAGS));
        if (from.get() < 0) {
            if (errno == ENOENT) continue;
            fail("cannot list", bundle / group);
        }
        Destination to(root_fd.get(), group, root / group);
        copy_tree(from.get(), bundle / group, to);
        // What the copy did not touch must be as safe as what it did.
        struct stat group_st;
        if (::fstatat(root_fd.get(), group, &group_st, AT_SYMLINK_NOFOLLOW) == 0) {
            check_tree(to.fd(), root / group);
        }
    }
}

}  // namespace tovu
