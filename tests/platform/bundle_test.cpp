#include "platform/bundle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "platform/bundle_layout.h"
#include "platform/process.h"
#include "platform/zip_reader.h"
#include "support/test_env.h"

namespace tovu::platform {
namespace {

namespace fs = std::filesystem;

const std::string DRIVER = test::driver_path("bundle_driver");

// Packs `data` (a folder, or a ready archive) with the build's own packer onto a copy of
// the bundle driver, every member at the time `seconds`.
// Packs `data` into a copy of the driver; the packer runs in `time_zone` (a POSIX TZ value).
fs::path pack(const test::TempDir& dir, const fs::path& data, const std::string& name = "packed",
              std::time_t seconds = 1000000001, const std::string& time_zone = "UTC0") {
    const fs::path out = dir / name;
    const fs::path time_file = dir / (name + ".time");
    test::write_file(time_file, std::to_string(seconds) + "\n");
    const auto result =
        run_process({"env", "TZ=" + time_zone, (test::build_dir() / "tovu-bundle-pack").string(),
                     "--time-file", time_file.string(), DRIVER, data.string(), out.string()});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    return out;
}

// The packed driver with a hand-made archive whose members carry exactly `names`.
fs::path pack_names(const test::TempDir& dir, const std::vector<std::string>& names) {
    const fs::path zip = dir / "crafted.zip";
    zipFile archive = zipOpen64(zip.c_str(), APPEND_STATUS_CREATE);
    for (const std::string& name : names) {
        zip_fileinfo info{};
        EXPECT_EQ(zipOpenNewFileInZip(archive, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                      0, 0),
                  ZIP_OK);
        zipWriteInFileInZip(archive, "x", 1);
        zipCloseFileInZip(archive);
    }
    zipClose(archive, nullptr);
    return pack(dir, zip, "packed-names");
}

std::optional<ElfSection> section_of(const fs::path& file, const char* name) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const auto section = find_elf_section(fd, name);
    ::close(fd);
    return section;
}

// Runs the (packed) driver with its private folder in `dir`.
ProcessResult run_driver(const test::TempDir& dir, const fs::path& program,
                         const std::string& file) {
    return run_process({"env", "TMPDIR=" + dir.path().string(), program.string(), file});
}

TEST(Bundle, PlainProgramCarriesNoPayload) {
    EXPECT_FALSE(find_bundle_payload("/bin/true").has_value());
    EXPECT_FALSE(find_bundle_payload(DRIVER).has_value());
    EXPECT_THROW(find_bundle_payload("/no/such/file"), std::system_error);
}

TEST(Bundle, PackedDataComesBackWithTheBuildsTimeAndModes) {
    test::TempDir dir;
    const fs::path data = dir / "data";
    test::write_file(data / "locale/de/LC_MESSAGES/x.mo", "mo");
    test::write_file(data / "tovu-icons/32/a.png", std::string(100000, 'p'));
    test::write_file(data / "TK-Themes/run.sh", "#!/bin/sh\n");
    fs::permissions(data / "TK-Themes/run.sh", fs::perms(0750));
    fs::permissions(data / "locale/de/LC_MESSAGES/x.mo", fs::perms(0600));

    // An odd second: the archive keeps the exact time, not only the even DOS second.
    const fs::path packed = pack(dir, data, "packed", 1000000001);
    const auto payload = find_bundle_payload(packed);
    ASSERT_TRUE(payload.has_value());
    const auto section = section_of(packed, BUNDLE_SECTION);
    ASSERT_TRUE(section.has_value());
    EXPECT_EQ(payload->offset, section->offset + BUNDLE_HEADER_SIZE);
    EXPECT_EQ(payload->length + BUNDLE_HEADER_SIZE, section->size);
    // Still runs as the program, and finds its own data.
    const auto run = run_driver(dir, packed, "locale/de/LC_MESSAGES/x.mo");
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, "mo");

    const fs::path out = dir / "out";
    fs::create_directories(out);
    extract_zip_at(packed, *payload, out);
    EXPECT_EQ(test::read_file(out / "locale/de/LC_MESSAGES/x.mo"), "mo");
    EXPECT_EQ(test::read_file(out / "tovu-icons/32/a.png").size(), 100000u);
    // One mode for what may run and one for the rest, whatever the packed tree had.
    EXPECT_EQ(fs::status(out / "TK-Themes/run.sh").permissions(), fs::perms(0755));
    EXPECT_EQ(fs::status(out / "locale/de/LC_MESSAGES/x.mo").permissions(), fs::perms(0644));
    for (const char* file : {"tovu-icons/32/a.png", "TK-Themes/run.sh"}) {
        struct stat st;
        ASSERT_EQ(::stat((out / file).c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, 1000000001) << file;
    }
}

// The same tree, copied twice as two checkouts and two builds would make it (other file
// times, another umask, the files made in another order, a build machine in another time
// zone), packs into the same bytes; a change of one byte, or of the build's time, does not.
TEST(Bundle, TwoCopiesOfOneTreePackIntoTheSameBytes) {
    test::TempDir dir;
    std::vector<std::pair<std::string, std::string>> files = {
        {"certs/cacert.pem", "-----BEGIN CERTIFICATE-----\n"},
        {"TK-Themes/theme/run.sh", "#!/bin/sh\n"},
        {"TK-Themes/water.tcl", "theme\n"},
        {"a-b/c.txt", "sorts before a/ by name, after it by path"},
        {"a/c.txt", "c"},
    };
    const fs::path built_data = test::build_dir() / "bundle-data";  // real icons and catalogue
    for (const auto& entry : fs::recursive_directory_iterator(built_data)) {
        if (entry.is_regular_file())
            files.emplace_back(fs::relative(entry.path(), built_data).string(),
                               test::read_file(entry.path()));
    }
    const auto make_copy = [&](const fs::path& root, mode_t umask, bool reversed,
                               std::time_t seconds) {
        const mode_t old_umask = ::umask(umask);
        auto order = files;
        if (reversed) std::reverse(order.begin(), order.end());
        for (const auto& [name, content] : order) {
            test::write_file(root / name, content);
            if (name.ends_with(".sh")) fs::permissions(root / name, fs::perms(0777 & ~umask));
        }
        ::umask(old_umask);
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            const timespec times[2] = {{seconds, 0}, {seconds, 0}};
            ::utimensat(AT_FDCWD, entry.path().c_str(), times, AT_SYMLINK_NOFOLLOW);
            seconds += 7;
        }
    };
    make_copy(dir / "one", 022, false, 1600000000);
    make_copy(dir / "two", 002, true, 1700000001);

    const std::string one = test::read_file(pack(dir, dir / "one", "packed-one", 1500000000));
    const std::string two =
        test::read_file(pack(dir, dir / "two", "packed-two", 1500000000, "JST-9"));
    EXPECT_TRUE(one == two) << "the two copies packed into different bytes";
    // In the order of the names, which a folder's listing need not follow.
    const fs::path packed = dir / "packed-one";
    const auto payload = find_bundle_payload(packed);
    ASSERT_TRUE(payload.has_value());
    const int fd = ::open(packed.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<std::string> names;
    {
        ZipReader reader(fd, payload->offset, payload->length, packed.string());
        for (const ZipMember& member : reader.members()) names.push_back(member.name);
    }
    ::close(fd);
    EXPECT_GT(names.size(), files.size());
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_NE(one, test::read_file(pack(dir, dir / "two", "packed-later", 1500000002)));
    test::write_file(dir / "two/a/c.txt", "d");
    EXPECT_NE(one, test::read_file(pack(dir, dir / "two", "packed-changed", 1500000000)));
}

// The installer that the build writes is run by users who authenticate as root with it: no
// one but its owner may change it, whatever the umask of the build and the program's mode.
TEST(Bundle, PackedExecutableIsWritableByItsOwnerAlone) {
    test::TempDir dir;
    test::write_file(dir / "data/locale/x.mo", "mo");
    const fs::path program = dir / "program";
    fs::copy_file(DRIVER, program);
    fs::permissions(program, fs::perms(0777));
    const fs::path out = dir / "packed";
    const auto result = run_process({"sh", "-c", "umask 000 && exec \"$@\"", "sh",
                                     (test::build_dir() / "tovu-bundle-pack").string(),
                                     program.string(), (dir / "data").string(), out.string()});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(fs::status(out).permissions(), fs::perms(0755));
    for (const char* shipped : {"tovutools-installer", "tovutools-installer-demo"}) {
        EXPECT_EQ(fs::status(test::build_dir() / shipped).permissions(), fs::perms(0755))
            << shipped;
    }
}

// Packagers strip executables: each way keeps the data, and the stripped copy finds it.
// A copy whose data section was removed knows that it lost it.
TEST(Bundle, StrippedCopyKeepsItsDataAndOneWithoutItIsDamaged) {
    test::TempDir dir;
    test::write_file(dir / "data/TK-Themes/water.tcl", "theme\n");
    const fs::path packed = pack(dir, dir / "data");
    const std::vector<std::vector<std::string>> strips = {
        {"strip"},
        {"strip", "--strip-all"},
        {"strip", "--strip-unneeded"},
        {"strip", "--strip-debug"},
        {"objcopy", "--remove-section=.comment"},
        {"strip", "--remove-section=.comment", "--remove-section=.note", "--strip-unneeded"},
    };
    for (auto command : strips) {
        SCOPED_TRACE(command.back());
        fs::copy_file(packed, dir / "stripped", fs::copy_options::overwrite_existing);
        command.push_back((dir / "stripped").string());
        ASSERT_EQ(run_process(command).exit_status, 0);
        ASSERT_LT(fs::file_size(dir / "stripped"), fs::file_size(packed));  // it did strip
        const auto run = run_driver(dir, dir / "stripped", "TK-Themes/water.tcl");
        EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
        EXPECT_EQ(run.out, "theme\n");
    }

    const auto removed = run_process(
        {"objcopy", "--remove-section=.tovu_bundle", packed.string(), (dir / "removed").string()});
    ASSERT_EQ(removed.exit_status, 0) << removed.err;
    EXPECT_THROW(find_bundle_payload(dir / "removed"), BundleDamaged);
    const auto run = run_driver(dir, dir / "removed", "TK-Themes/water.tcl");
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out.rfind("DAMAGED: the executable ", 0), 0u) << run.out;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename().string().rfind("tovu-bundle-", 0), std::string::npos)
            << "a private folder was made: " << entry.path();
    }
}

// A program that cannot say that it carries data is not packed.
TEST(Bundle, PackerRefusesAProgramThatCannotKnowItCarriesData) {
    test::TempDir dir;
    test::write_file(dir / "data/a.txt", "a");
    const auto result = run_process({(test::build_dir() / "tovu-bundle-pack").string(), "/bin/true",
                                     (dir / "data").string(), (dir / "out").string()});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.err.find("has no one-byte section .tovu_bundle_claim"), std::string::npos)
        << result.err;
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(Bundle, DamagedExecutablesAreRefused) {
    test::TempDir dir;
    test::write_file(dir / "data/a.txt", std::string(3000, 'a'));
    test::write_file(dir / "data/b/c.txt", "c");
    const fs::path packed = pack(dir, dir / "data");
    const std::string good = test::read_file(packed);
    const auto section = section_of(packed, BUNDLE_SECTION);
    ASSERT_TRUE(section.has_value());
    const std::size_t header = section->offset;
    const std::size_t archive = header + BUNDLE_HEADER_SIZE;
    const std::size_t archive_end = header + section->size;
    const auto flipped = [&](std::size_t at) {
        std::string bytes = good;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
        return bytes;
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"last byte cut", good.substr(0, good.size() - 1)},
        {"cut inside the archive", good.substr(0, archive + 100)},
        {"cut inside the program", good.substr(0, header / 2)},
        {"byte flipped in a member", flipped(archive + 200)},
        {"byte flipped in the directory", flipped(archive_end - 30)},
        {"marker changed", flipped(header)},
        {"checksum changed", flipped(header + 8)},
        {"bytes after the program", good + "x"},
    };
    for (const auto& [what, bytes] : cases) {
        test::write_file(dir / "broken", bytes);
        EXPECT_THROW(find_bundle_payload(dir / "broken"), BundleDamaged) << what;
    }
    test::write_file(dir / "intact", good);
    EXPECT_TRUE(find_bundle_payload(dir / "intact").has_value());
}

TEST(Bundle, MemberNamesThatLeaveTheFolderAreRefused) {
    for (const std::string name : {"../escape.txt", "a/../../escape.txt", "a/..", "/abs.txt",
                                   "./a.txt", "a//b.txt", "a/./b.txt"}) {
        SCOPED_TRACE(name);
        test::TempDir dir;
        const fs::path packed = pack_names(dir, {"fine.txt", name});
        const auto payload = find_bundle_payload(packed);
        ASSERT_TRUE(payload.has_value());
        const fs::path out = dir / "n1/n2/out";
        fs::create_directories(out);
        EXPECT_THROW(extract_zip_at(packed, *payload, out), std::runtime_error);
        EXPECT_FALSE(fs::exists(dir / "escape.txt"));
        EXPECT_FALSE(fs::exists(dir / "n1/escape.txt"));
        EXPECT_FALSE(fs::exists(dir / "n1/n2/escape.txt"));
        EXPECT_FALSE(fs::exists("/abs.txt"));
    }
    test::TempDir dir;
    const fs::path packed = pack_names(dir, {"a/b.txt", "c..d/..e"});
    fs::create_directories(dir / "out");
    extract_zip_at(packed, *find_bundle_payload(packed), dir / "out");
    EXPECT_EQ(test::read_file(dir / "out/c..d/..e"), "x");
}

}  // namespace
}  // namespace tovu::platform
