/*
 * Finds the archive stored in an ELF section of an executable, checks it, and unpacks it into a
 * folder. Checking yields just an offset and a length, and extraction reads the archive through a
 * descriptor at that place. For the running program one descriptor serves both steps, so the bytes
 * checked and the bytes unpacked come from the same file. The private folder made on the way is
 * process-wide state: the lookup and removal functions at the end refer to it, so unpacking has to
 * come first.
 */
#include "platform/bundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <system_error>
#include <utility>

#include "platform/file_descriptor.h"
#include "platform/private_folder.h"
#include "platform/zip_reader.h"

namespace tovu::platform {
namespace fs = std::filesystem;

// Zero in the program as built; the packer sets it to 1 in the executable it makes (see
// bundle_layout.h). It lies in a loaded section, which no strip removes.
[[gnu::used, gnu::retain, gnu::section(".tovu_bundle_claim")]] const unsigned char BUNDLE_CLAIM = 0;

namespace {

[[noreturn]] void fail_errno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Returns the exception instead of throwing it, so the `throw` stands at the call and the end of
// that path is visible there.
BundleDamaged damaged(const std::string& shown, const std::string& why) {
    return BundleDamaged("the executable " + shown + " is damaged (" + why +
                         "); get a fresh copy of it");
}

// A member name that stays inside the destination: relative, no "." or ".." step, no
// empty step other than a folder's trailing slash, no NUL.
bool safe_member_name(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos)
        return false;
    // "a/b/" gives the steps "a" and "b", then start equals the size and the loop ends, so the
    // trailing slash makes no empty step. "a//b" gives an empty second step that still has a slash
    // after it, and is refused.
    std::size_t start = 0;
    while (start < name.size()) {
        const std::size_t slash = name.find('/', start);
        const std::string_view step = name.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (step == ".." || step == ".") return false;
        if (step.empty() && slash != std::string_view::npos) return false;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return true;
}

// Opens (making it when missing) the folder `relative` below `root`, one step at a time,
// never through a link.
FileDescriptor open_folder(int root, const std::string& relative, const std::string& shown) {
    // Opening "." gives a descriptor of its own, so the caller's `root` stays open when `folder`
    // moves on. An empty `relative` skips the loop and yields the root itself.
    FileDescriptor folder(::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::size_t start = 0;
    while (start < relative.size()) {
        std::size_t slash = relative.find('/', start);
        if (slash == std::string::npos) slash = relative.size();
        const std::string step = relative.substr(start, slash - start);
        // EEXIST also covers a file or a link of that name; the openat below turns those down.
        if (::mkdirat(folder.get(), step.c_str(), 0755) != 0 && errno != EEXIST)
            fail_errno("cannot make " + shown);
        FileDescriptor next(
            ::openat(folder.get(), step.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) fail_errno("cannot open " + shown);
        folder = std::move(next);
        start = slash + 1;
    }
    return folder;
}

// Names are checked as their turn comes, so a failure leaves the members before it on disk;
// cleaning up is the caller's task. Both descriptors stay the caller's.
void extract_into(int archive_fd, const BundlePayload& payload, int destination,
                  const std::string& shown) {
    ZipReader reader(archive_fd, payload.offset, payload.length, shown);
    std::map<std::string, FileDescriptor> folders;  // members come folder by folder
    for (const ZipMember& member : reader.members()) {
        if (!safe_member_name(member.name))
            throw std::runtime_error("unsafe bundle entry: " + member.name);
        const std::string& name = member.name;
        // For a file "a/b.txt" the slash is at 1, giving folder "a" and file "b.txt". A folder
        // "a/b/" just loses its last character; "/" alone was refused above, so size() - 2 cannot
        // wrap.
        const std::size_t slash = name.rfind('/', member.is_folder() ? name.size() - 2 : name.npos);
        const std::string folder_name =
            member.is_folder() ? name.substr(0, name.size() - 1)
                               : (slash == std::string::npos ? "" : name.substr(0, slash));
        auto found = folders.find(folder_name);
        if (found == folders.end()) {
            // Emptied first, so the map holds one open folder at most, however many the archive
            // has. Coming back to an earlier folder simply opens it again.
            folders.clear();
            found = folders.emplace(folder_name, open_folder(destination, folder_name, name)).first;
        }
        if (member.is_folder()) continue;

        const std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
        // The mask drops the file type bits: 0100755 becomes 0755. A recorded mode of 0 counts as
        // none, since nobody could read such a file.
        mode_t mode = member.mode ? (*member.mode & 07777) : 0644;
        if (mode == 0) mode = 0644;
        // Private to the owner until its content is complete. O_EXCL makes a second member of the
        // same name fail instead of overwriting the first.
        FileDescriptor out(::openat(found->second.get(), file.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (out.get() < 0) fail_errno("cannot write " + name);
        reader.read_member(member, [&](const char* data, std::size_t size) {
            // One write may take part of the block, so the rest is offered again; a return of 0
            // counts as failure, or the loop might not end.
            while (size > 0) {
                const ssize_t n = ::write(out.get(), data, size);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) fail_errno("cannot write " + name);
                data += n;
                size -= static_cast<std::size_t>(n);
            }
        });
        // Set after the last write, which would itself change the modification time. fchmod also
        // ignores the umask.
        const timespec times[2] = {{member.mtime, 0}, {member.mtime, 0}};
        if (::fchmod(out.get(), mode) != 0 || ::futimens(out.get(), times) != 0)
            fail_errno("cannot set the mode of " + name);
    }
}

}  // namespace

// nullopt means a sound program without data; damage throws BundleDamaged instead. pread leaves
// the descriptor's file position alone.
std::optional<BundlePayload> find_bundle_payload(int fd, const std::string& shown) {
    struct stat st;
    if (::fstat(fd, &st) != 0) fail_errno("cannot read " + shown);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const auto program_end = elf_end(fd);
    if (!program_end) throw damaged(shown, "it is cut short or not a program");
    if (size < *program_end) throw damaged(shown, "it ends before the program does");
    if (size > *program_end) throw damaged(shown, "bytes were added after the program");

    const auto section = find_elf_section(fd, BUNDLE_SECTION);
    if (!section) {
        const auto claim = find_elf_section(fd, BUNDLE_CLAIM_SECTION);
        unsigned char claimed = 0;
        if (claim && claim->size == 1 &&
            ::pread(fd, &claimed, 1, static_cast<off_t>(claim->offset)) == 1 && claimed != 0) {
            throw damaged(shown, "its data section was removed");
        }
        return std::nullopt;
    }
    unsigned char bytes[BUNDLE_HEADER_SIZE];
    std::optional<std::uint32_t> crc;
    // The size test also keeps the subtraction below from wrapping.
    if (section->size >= BUNDLE_HEADER_SIZE &&
        ::pread(fd, bytes, sizeof bytes, static_cast<off_t>(section->offset)) ==
            static_cast<ssize_t>(sizeof bytes)) {
        crc = decode_bundle_header(bytes);
    }
    if (!crc) throw damaged(shown, "its data has no valid header");
    const BundlePayload payload{section->offset + BUNDLE_HEADER_SIZE,
                                section->size - BUNDLE_HEADER_SIZE};
    // An unreadable payload gives an empty optional, which differs from any checksum and so ends
    // here too.
    if (crc32_of(fd, payload.offset, payload.length) != *crc)
        throw damaged(shown, "its data does not match its checksum");
    return payload;
}

std::optional<BundlePayload> find_bundle_payload(const fs::path& executable) {
    FileDescriptor fd(::open(executable.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) fail_errno("cannot read " + executable.string());
    return find_bundle_payload(fd.get(), executable.string());
}

// The destination must exist, and `payload` must come from this same archive: the checksum is not
// tested again here.
void extract_zip_at(const fs::path& archive, const BundlePayload& payload,
                    const fs::path& destination) {
    FileDescriptor archive_fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    if (archive_fd.get() < 0) fail_errno("cannot read " + archive.string());
    FileDescriptor folder(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) fail_errno("cannot open " + destination.string());
    extract_into(archive_fd.get(), payload, folder.get(), archive.string());
}

std::optional<fs::path> unpack_own_bundle() {
    // The running file itself, even if its path has since been replaced.
    FileDescriptor self(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    std::error_code ec;
    const std::string shown = fs::read_symlink("/proc/self/exe", ec).string();
    if (self.get() < 0) fail_errno("cannot read the executable " + shown);
    // Checked before the folder is made, so a damaged or plain executable leaves no folder behind.
    const auto payload = find_bundle_payload(self.get(), shown);
    if (!payload) return std::nullopt;
    const fs::path folder = create_private_folder();
    extract_into(self.get(), *payload, private_folder_fd(), shown);
    return folder;
}

std::optional<fs::path> bundle_data_dir() { return private_folder(); }

// Runs in a signal handler, and again at exit after main has called it, so it must stay
// async-signal-safe and repeatable.
void remove_bundle_data_dir() noexcept { remove_private_folder(); }

// Without a bundle, /opt/app/tool gives /opt/app; the current folder serves when the link cannot
// be read.
fs::path program_folder() {
    if (auto dir = bundle_data_dir()) return *dir;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : self.parent_path();
}

}  // namespace tovu::platform
