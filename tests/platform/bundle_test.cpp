#include "platform/bundle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/process.h"
#include "support/test_env.h"

namespace tovu::platform {
namespace {

namespace fs = std::filesystem;

// Packs `data` with the build's own packer onto a copy of /bin/true.
fs::path pack(const test::TempDir& dir, const fs::path& data) {
    const fs::path out = dir / "packed";
    const auto result = run_process({(test::build_dir() / "tovu-bundle-pack").string(), "/bin/true",
                                     data.string(), out.string()});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    return out;
}

// /bin/true with a hand-made archive appended whose members carry exactly `names`, and a
// trailer that is right for it.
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
    const std::string program = test::read_file("/bin/true");
    const int fd = ::open(zip.c_str(), O_RDONLY);
    const auto crc = crc32_of(fd, 0, fs::file_size(zip));
    ::close(fd);
    const fs::path packed = dir / "packed-names";
    test::write_file(packed, program + test::read_file(zip) +
                                 encode_bundle_trailer({program.size(), crc.value()}));
    return packed;
}

TEST(Bundle, PlainProgramCarriesNoPayload) {
    EXPECT_FALSE(find_bundle_payload("/bin/true").has_value());
    EXPECT_THROW(find_bundle_payload("/no/such/file"), std::system_error);
}

TEST(Bundle, PackedDataComesBackWithModesAndTimes) {
    test::TempDir dir;
    const fs::path data = dir / "data";
    test::write_file(data / "locale/de/LC_MESSAGES/x.mo", "mo");
    test::write_file(data / "tovu-icons/32/a.png", std::string(100000, 'p'));
    test::write_file(data / "TK-Themes/run.sh", "#!/bin/sh\n");
    fs::permissions(data / "TK-Themes/run.sh", fs::perms(0750));
    // An odd second: the archive keeps the exact time, not only the even DOS second.
    const timespec old_times[2] = {{1000000001, 0}, {1000000001, 0}};
    ::utimensat(AT_FDCWD, (data / "tovu-icons/32/a.png").c_str(), old_times, 0);

    const fs::path packed = pack(dir, data);
    const auto payload = find_bundle_payload(packed);
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ(payload->offset, fs::file_size("/bin/true"));
    EXPECT_EQ(payload->offset + payload->length + BUNDLE_TRAILER_SIZE, fs::file_size(packed));
    EXPECT_EQ(run_process({packed.string()}).exit_status, 0);  // still runs as the program

    const fs::path out = dir / "out";
    fs::create_directories(out);
    extract_zip_at(packed, *payload, out);
    EXPECT_EQ(test::read_file(out / "locale/de/LC_MESSAGES/x.mo"), "mo");
    EXPECT_EQ(test::read_file(out / "tovu-icons/32/a.png").size(), 100000u);
    EXPECT_EQ(fs::status(out / "TK-Themes/run.sh").permissions(), fs::perms(0750));
    struct stat st;
    ASSERT_EQ(::stat((out / "tovu-icons/32/a.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000001);
}

TEST(Bundle, DamagedExecutablesAreRefused) {
    test::TempDir dir;
    test::write_file(dir / "data/a.txt", std::string(3000, 'a'));
    test::write_file(dir / "data/b/c.txt", "c");
    const std::string good = test::read_file(pack(dir, dir / "data"));
    const std::size_t program = fs::file_size("/bin/true");
    const auto flipped = [&](std::size_t at) {
        std::string bytes = good;
        bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
        return bytes;
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"last byte cut", good.substr(0, good.size() - 1)},
        {"trailer cut", good.substr(0, good.size() - BUNDLE_TRAILER_SIZE)},
        {"archive cut, trailer kept",
         good.substr(0, program + 100) + good.substr(good.size() - BUNDLE_TRAILER_SIZE)},
        {"cut inside the program", good.substr(0, program - 10)},
        {"byte flipped in a member", flipped(program + 200)},
        {"byte flipped in the directory", flipped(good.size() - BUNDLE_TRAILER_SIZE - 30)},
        {"offset changed", flipped(good.size() - BUNDLE_TRAILER_SIZE)},
        {"checksum changed", flipped(good.size() - BUNDLE_TRAILER_SIZE + 8)},
        {"bytes after the trailer", good + "x"},
        {"only a trailer",
         good.substr(0, program) + good.substr(good.size() - BUNDLE_TRAILER_SIZE)},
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
