// Build tool: puts a folder, as a ZIP archive, into an ELF section of a copy of the
// program and marks the copy as one that carries data (see platform/bundle_layout.h).
//   tovu-bundle-pack [--time-file FILE] [--sbom FILE] <program> <data folder, or a ready
//                    ZIP archive> <output>
// The archive is the same bytes for the same content wherever and whenever it is packed:
// every member has one time (the seconds since 1970 that the time file holds, as the build's
// source-date-epoch does, else SOURCE_DATE_EPOCH, else 1980-01-01), the mode
// 0755 (folders and files with an execute bit) or 0644, and the members come in the order
// of their names. --sbom puts FILE, the bill of materials, into a section of its own.
#include <fcntl.h>
#include <minizip/zip.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/bundle_layout.h"

namespace fs = std::filesystem;
extern char** environ;

namespace {

constexpr unsigned long MADE_ON_UNIX = (3 << 8) | 20;  // "version made by": Unix, ZIP 2.0
constexpr std::time_t EARLIEST_ZIP_TIME = 315532800;   // 1980-01-01 00:00 UTC
constexpr const char* SBOM_SECTION = ".tovu_sbom";

// The one mode a member gets: what the build's umask or the checkout gave does not count.
mode_t member_mode(mode_t mode) {
    const bool executable = S_ISDIR(mode) || (mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
    return (mode & S_IFMT) | (executable ? 0755 : 0644);
}

// Whole seconds since 1970 in decimal, nothing else; nullopt otherwise.
std::optional<std::time_t> parse_seconds(const std::string& text) {
    if (text.empty() || text.size() > 12 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return static_cast<std::time_t>(std::stoll(text));
}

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
                const struct stat& st, std::time_t mtime) {
    zip_fileinfo info{};
    // In UTC, not local time: the packing machine's time zone must not show. The DOS field
    // starts at 1980; the "UT" field keeps an earlier time exactly.
    const std::time_t dos_time = std::max(mtime, EARLIEST_ZIP_TIME);
    std::tm utc{};
    ::gmtime_r(&dos_time, &utc);
    info.tmz_date = {static_cast<uInt>(utc.tm_sec),  static_cast<uInt>(utc.tm_min),
                     static_cast<uInt>(utc.tm_hour), static_cast<uInt>(utc.tm_mday),
                     static_cast<uInt>(utc.tm_mon),  static_cast<uInt>(utc.tm_year + 1900)};
    info.external_fa = static_cast<uLong>(member_mode(st.st_mode)) << 16;
    const std::string time_field = unix_time_field(mtime);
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

bool add_tree(zipFile archive, const fs::path& root, std::time_t mtime) {
    // By the names as stored (a folder's ends with "/"), in bytes: the order in which the
    // folder's entries were made does not count, and a folder still comes before its files.
    std::vector<std::pair<std::string, fs::path>> members;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string name = fs::relative(entry.path(), root).generic_string();
        if (entry.is_directory()) name += "/";
        members.emplace_back(name, entry.path());
    }
    std::sort(members.begin(), members.end());
    for (const auto& [name, path] : members) {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) return false;
        if (S_ISDIR(st.st_mode) != name.ends_with('/')) return false;  // changed meanwhile
        if (!add_member(archive, path, name, st, mtime)) return false;
    }
    return true;
}

// Runs objcopy (the binutils of the build) on an argument vector; true when it succeeded.
bool objcopy(const std::vector<std::string>& arguments) {
    std::vector<std::string> words{TOVU_OBJCOPY};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int fail(const std::string& text) {
    std::cerr << "tovu-bundle-pack: " << text << "\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::optional<std::time_t> mtime;
    std::string sbom;
    while (args.size() > 3 && (args[0] == "--time-file" || args[0] == "--sbom")) {
        if (args[0] == "--time-file") {
            std::ifstream in(args[1]);
            std::string text;
            std::getline(in, text);
            mtime = parse_seconds(text);
            if (!mtime) return fail(args[1] + " does not hold whole seconds since 1970");
        } else {
            sbom = args[1];
        }
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() != 3) {
        std::cerr << "usage: tovu-bundle-pack [--time-file FILE] [--sbom FILE] <program> "
                     "<data folder or archive> <output>\n";
        return 2;
    }
    if (!mtime) {
        const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
        mtime = epoch ? parse_seconds(epoch) : EARLIEST_ZIP_TIME;
        if (!mtime) return fail("SOURCE_DATE_EPOCH is not whole seconds since 1970");
    }
    if (!sbom.empty() && !fs::is_regular_file(sbom)) return fail("no bill of materials " + sbom);
    const fs::path program = args[0], data = args[1], output = args[2];
    fs::path archive_path = output.string() + ".zip.tmp";
    fs::remove(archive_path);
    if (fs::is_regular_file(data)) {
        archive_path = data;
    } else {
        zipFile archive = zipOpen64(archive_path.c_str(), APPEND_STATUS_CREATE);
        if (archive == nullptr || !add_tree(archive, data, *mtime) ||
            zipClose(archive, nullptr) != ZIP_OK)
            return fail("cannot build the archive of " + data.string());
    }

    // The section's content: the header with the archive's checksum, then the archive.
    const int archive_fd = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
    const auto crc = archive_fd < 0
                         ? std::nullopt
                         : tovu::platform::crc32_of(archive_fd, 0, fs::file_size(archive_path));
    if (archive_fd >= 0) ::close(archive_fd);
    if (!crc) return fail("cannot read " + archive_path.string());
    const fs::path section_path = output.string() + ".section.tmp";
    {
        std::ofstream out(section_path, std::ios::binary | std::ios::trunc);
        std::ifstream in(archive_path, std::ios::binary);
        out << tovu::platform::encode_bundle_header(*crc) << in.rdbuf();
        if (!out) return fail("cannot write " + section_path.string());
    }
    if (archive_path != data) fs::remove(archive_path);

    // The program must be a plain one: its own ELF file, nothing appended, no data yet.
    const int program_fd = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat program_st;
    const auto program_end = program_fd < 0 ? std::nullopt : tovu::platform::elf_end(program_fd);
    const bool plain =
        program_end && ::fstat(program_fd, &program_st) == 0 &&
        static_cast<std::uint64_t>(program_st.st_size) == *program_end &&
        !tovu::platform::find_elf_section(program_fd, tovu::platform::BUNDLE_SECTION);
    if (program_fd >= 0) ::close(program_fd);
    if (!plain) return fail(program.string() + " is not a plain ELF program");

    const fs::path tmp_output = output.string() + ".tmp";
    fs::remove(tmp_output);
    std::vector<std::string> objcopy_args{
        "--add-section", std::string(tovu::platform::BUNDLE_SECTION) + "=" + section_path.string()};
    if (!sbom.empty()) {
        objcopy_args.insert(objcopy_args.end(),
                            {"--add-section", std::string(SBOM_SECTION) + "=" + sbom});
    }
    objcopy_args.insert(objcopy_args.end(), {program.string(), tmp_output.string()});
    const bool added = objcopy(objcopy_args);
    fs::remove(section_path);
    if (!added) return fail("objcopy could not add the data section to " + program.string());

    // Mark the copy as one that carries data.
    const int out_fd = ::open(tmp_output.c_str(), O_RDWR | O_CLOEXEC);
    const auto claim =
        out_fd < 0 ? std::nullopt
                   : tovu::platform::find_elf_section(out_fd, tovu::platform::BUNDLE_CLAIM_SECTION);
    const unsigned char claimed = 1;
    const bool marked = claim && claim->size == 1 &&
                        ::pwrite(out_fd, &claimed, 1, static_cast<off_t>(claim->offset)) == 1;
    if (out_fd >= 0) ::close(out_fd);
    if (!marked) {
        fs::remove(tmp_output);
        return fail(program.string() + " has no one-byte section " +
                    tovu::platform::BUNDLE_CLAIM_SECTION);
    }
    fs::permissions(tmp_output, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    fs::rename(tmp_output, output);
    return 0;
}
