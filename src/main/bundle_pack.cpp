// Build tool: appends a folder, as a ZIP archive, to an executable, followed by the
// trailer that the program looks for at start (see platform/bundle_layout.h).
//   tovu-bundle-pack <program> <data folder> <output>
#include <fcntl.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include "platform/bundle_layout.h"

namespace fs = std::filesystem;
using tovu::platform::BundleTrailer;

namespace {

constexpr unsigned long MADE_ON_UNIX = (3 << 8) | 20;  // "version made by": Unix, ZIP 2.0

// The "UT" extra field with the modification time in Unix seconds, so the time comes back
// exactly and in any time zone (the DOS time beside it is local, to two seconds).
std::string unix_time_field(std::time_t mtime) {
    const auto t = static_cast<std::uint32_t>(mtime);
    return {'U',
            'T',
            5,
            0,
            1,
            static_cast<char>(t & 0xff),
            static_cast<char>((t >> 8) & 0xff),
            static_cast<char>((t >> 16) & 0xff),
            static_cast<char>((t >> 24) & 0xff)};
}

bool add_member(zipFile archive, const fs::path& path, const std::string& name,
                const struct stat& st) {
    zip_fileinfo info{};
    std::tm local{};
    ::localtime_r(&st.st_mtime, &local);
    info.tmz_date = {static_cast<uInt>(local.tm_sec),  static_cast<uInt>(local.tm_min),
                     static_cast<uInt>(local.tm_hour), static_cast<uInt>(local.tm_mday),
                     static_cast<uInt>(local.tm_mon),  static_cast<uInt>(local.tm_year + 1900)};
    info.external_fa = static_cast<uLong>(st.st_mode) << 16;
    const std::string time_field = unix_time_field(st.st_mtime);
    // Stored, not deflated: most of it is PNG already, and unpacking at every start
    // should cost as little as a copy.
    if (zipOpenNewFileInZip4_64(
            archive, name.c_str(), &info, time_field.data(), static_cast<uInt>(time_field.size()),
            time_field.data(), static_cast<uInt>(time_field.size()), nullptr, 0, 0, 0, -MAX_WBITS,
            DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, MADE_ON_UNIX, 0, 0) != ZIP_OK) {
        return false;
    }
    bool ok = true;
    if (S_ISREG(st.st_mode)) {
        std::ifstream in(path, std::ios::binary);
        std::vector<char> buffer(1 << 16);
        while (ok && in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const auto n = static_cast<unsigned>(in.gcount());
            if (n > 0) ok = zipWriteInFileInZip(archive, buffer.data(), n) == ZIP_OK;
        }
        ok = ok && in.eof();
    }
    return zipCloseFileInZip(archive) == ZIP_OK && ok;
}

bool add_tree(zipFile archive, const fs::path& root) {
    std::vector<fs::path> paths;
    for (const auto& entry : fs::recursive_directory_iterator(root)) paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
        std::string name = fs::relative(path, root).generic_string();
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) return false;
        if (S_ISDIR(st.st_mode)) name += "/";
        if (!add_member(archive, path, name, st)) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: tovu-bundle-pack <program> <data folder> <output>\n";
        return 2;
    }
    const fs::path program = argv[1], data = argv[2], output = argv[3];
    const fs::path archive_path = output.string() + ".zip.tmp";
    fs::remove(archive_path);
    zipFile archive = zipOpen64(archive_path.c_str(), APPEND_STATUS_CREATE);
    if (archive == nullptr || !add_tree(archive, data) || zipClose(archive, nullptr) != ZIP_OK) {
        std::cerr << "tovu-bundle-pack: cannot build the archive of " << data << "\n";
        return 1;
    }

    // The program must end where its ELF headers say: the archive goes right there.
    const int program_fd = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat program_st;
    const auto program_end = program_fd < 0 ? std::nullopt : tovu::platform::elf_end(program_fd);
    if (!program_end || ::fstat(program_fd, &program_st) != 0 ||
        static_cast<std::uint64_t>(program_st.st_size) != *program_end) {
        std::cerr << "tovu-bundle-pack: " << program << " is not a plain ELF program\n";
        return 1;
    }
    ::close(program_fd);
    const int archive_fd = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
    const auto crc = archive_fd < 0
                         ? std::nullopt
                         : tovu::platform::crc32_of(archive_fd, 0, fs::file_size(archive_path));
    if (archive_fd >= 0) ::close(archive_fd);
    if (!crc) {
        std::cerr << "tovu-bundle-pack: cannot read " << archive_path << "\n";
        return 1;
    }

    const fs::path tmp_output = output.string() + ".tmp";
    fs::copy_file(program, tmp_output, fs::copy_options::overwrite_existing);
    {
        std::ofstream out(tmp_output, std::ios::binary | std::ios::app);
        std::ifstream in(archive_path, std::ios::binary);
        out << in.rdbuf();
        out << tovu::platform::encode_bundle_trailer(BundleTrailer{*program_end, *crc});
        if (!out) {
            std::cerr << "tovu-bundle-pack: cannot write " << tmp_output << "\n";
            return 1;
        }
    }
    fs::remove(archive_path);
    fs::permissions(tmp_output, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    fs::rename(tmp_output, output);
    return 0;
}
