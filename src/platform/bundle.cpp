#include "platform/bundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace tovu::platform {
namespace fs = std::filesystem;
namespace {

// Set once at start, read on every exit path (including signal handlers), so a plain
// character buffer rather than a std::string.
char g_bundle_dir[4096] = {0};

std::runtime_error zip_failure(const std::string& what, zip_error_t* error) {
    std::runtime_error failure(what + ": " + zip_error_strerror(error));
    zip_error_fini(error);
    return failure;
}

// A member name that stays inside the destination: relative, no "..", no empty steps
// other than a trailing slash for folders.
bool safe_member_name(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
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

void write_member(zip_t* archive, zip_uint64_t index, const fs::path& target, mode_t mode) {
    zip_file_t* member = zip_fopen_index(archive, index, 0);
    if (member == nullptr)
        throw zip_failure("cannot open " + target.string(), zip_get_error(archive));
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        zip_fclose(member);
        throw std::system_error(errno, std::generic_category(), "cannot write " + target.string());
    }
    char buffer[65536];
    zip_int64_t n = 0;
    bool ok = true;
    while ((n = zip_fread(member, buffer, sizeof buffer)) > 0) {
        if (::write(fd, buffer, static_cast<std::size_t>(n)) != n) {
            ok = false;
            break;
        }
    }
    ok = ok && n == 0;
    ::fchmod(fd, mode);
    ::close(fd);
    zip_fclose(member);
    if (!ok) throw std::runtime_error("cannot extract " + target.string());
}

}  // namespace

std::optional<std::uint64_t> find_bundle_payload(const fs::path& executable) {
    std::ifstream in(executable, std::ios::binary);
    if (!in) return std::nullopt;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < static_cast<std::streamoff>(BUNDLE_TRAILER_SIZE)) return std::nullopt;
    in.seekg(size - static_cast<std::streamoff>(BUNDLE_TRAILER_SIZE));
    unsigned char trailer[BUNDLE_TRAILER_SIZE];
    if (!in.read(reinterpret_cast<char*>(trailer), sizeof trailer)) return std::nullopt;
    if (std::memcmp(trailer, BUNDLE_MAGIC, sizeof BUNDLE_MAGIC) != 0) return std::nullopt;
    std::uint64_t offset = 0;
    for (int i = 0; i < 8; ++i) offset |= std::uint64_t{trailer[8 + i]} << (8 * i);
    if (offset >= static_cast<std::uint64_t>(size) - BUNDLE_TRAILER_SIZE) return std::nullopt;
    return offset;
}

void extract_zip_at(const fs::path& archive_path, std::uint64_t offset,
                    const fs::path& destination) {
    zip_error_t error;
    zip_error_init(&error);
    const auto size = fs::file_size(archive_path);
    const zip_int64_t length = static_cast<zip_int64_t>(size - offset - BUNDLE_TRAILER_SIZE);
    zip_source_t* source =
        zip_source_file_create(archive_path.c_str(), offset, offset == 0 ? -1 : length, &error);
    if (source == nullptr) throw zip_failure("cannot read bundle", &error);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (archive == nullptr) {
        zip_source_free(source);
        throw zip_failure("cannot open bundle", &error);
    }
    struct Closer {
        zip_t* a;
        ~Closer() { zip_discard(a); }
    } closer{archive};

    const zip_int64_t count = zip_get_num_entries(archive, 0);
    fs::path made;  // the folder made last: members come folder by folder
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        if (zip_stat_index(archive, i, 0, &st) != 0)
            throw zip_failure("bad bundle entry", zip_get_error(archive));
        const std::string_view name = st.name;
        if (!safe_member_name(name))
            throw std::runtime_error("unsafe bundle entry: " + std::string(name));
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(archive, i, 0, &opsys, &attributes);
        mode_t mode = (opsys == ZIP_OPSYS_UNIX) ? (attributes >> 16) & 07777 : 0644;
        const fs::path target = destination / std::string(name);
        if (name.back() == '/') {
            fs::create_directories(target);
            made = target.parent_path();  // "a/b/" names the folder a/b
            continue;
        }
        if (target.parent_path() != made) {
            fs::create_directories(target.parent_path());
            made = target.parent_path();
        }
        if (mode == 0) mode = 0644;
        write_member(archive, i, target, mode);
        if (st.valid & ZIP_STAT_MTIME) {
            const timespec times[2] = {{st.mtime, 0}, {st.mtime, 0}};
            ::utimensat(AT_FDCWD, target.c_str(), times, 0);
        }
    }
}

std::optional<fs::path> unpack_own_bundle() {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const auto offset = find_bundle_payload(self);
    if (!offset) return std::nullopt;

    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tovu-bundle-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "cannot create " + pattern);
    }
    // mkdtemp makes it 0700: private to this user.
    std::strncpy(g_bundle_dir, pattern.c_str(), sizeof g_bundle_dir - 1);
    extract_zip_at(self, *offset, pattern);
    return fs::path(pattern);
}

std::optional<fs::path> bundle_data_dir() {
    if (g_bundle_dir[0] == '\0') return std::nullopt;
    return fs::path(g_bundle_dir);
}

void remove_bundle_data_dir() noexcept {
    if (g_bundle_dir[0] == '\0') return;
    std::error_code ignored;
    fs::remove_all(g_bundle_dir, ignored);
    g_bundle_dir[0] = '\0';
}

fs::path program_folder() {
    if (auto dir = bundle_data_dir()) return *dir;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : self.parent_path();
}

}  // namespace tovu::platform
