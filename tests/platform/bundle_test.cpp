#include "platform/bundle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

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

TEST(Bundle, PlainProgramCarriesNoPayload) {
    EXPECT_FALSE(find_bundle_payload("/bin/true").has_value());
    EXPECT_FALSE(find_bundle_payload("/no/such/file").has_value());
}

TEST(Bundle, PackedDataComesBackWithModesAndTimes) {
    test::TempDir dir;
    const fs::path data = dir / "data";
    test::write_file(data / "locale/de/LC_MESSAGES/x.mo", "mo");
    test::write_file(data / "tovu-icons/32/a.png", std::string(100000, 'p'));
    test::write_file(data / "TK-Themes/run.sh", "#!/bin/sh\n");
    fs::permissions(data / "TK-Themes/run.sh", fs::perms(0750));
    const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, (data / "tovu-icons/32/a.png").c_str(), old_times, 0);

    const fs::path packed = pack(dir, data);
    const auto offset = find_bundle_payload(packed);
    ASSERT_TRUE(offset.has_value());
    EXPECT_EQ(*offset, fs::file_size("/bin/true"));
    EXPECT_EQ(run_process({packed.string()}).exit_status, 0);  // still runs as the program

    const fs::path out = dir / "out";
    extract_zip_at(packed, *offset, out);
    EXPECT_EQ(test::read_file(out / "locale/de/LC_MESSAGES/x.mo"), "mo");
    EXPECT_EQ(test::read_file(out / "tovu-icons/32/a.png").size(), 100000u);
    EXPECT_EQ(fs::status(out / "TK-Themes/run.sh").permissions(), fs::perms(0750));
    struct stat st;
    ASSERT_EQ(::stat((out / "tovu-icons/32/a.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
}

TEST(Bundle, TruncatedPayloadIsAnError) {
    test::TempDir dir;
    test::write_file(dir / "data/a.txt", "a");
    const fs::path packed = pack(dir, dir / "data");
    std::string bytes = test::read_file(packed);
    const auto offset = *find_bundle_payload(packed);
    // Cut the middle of the archive but keep the trailer.
    const std::string trailer = bytes.substr(bytes.size() - BUNDLE_TRAILER_SIZE);
    bytes = bytes.substr(0, offset + 10) + trailer;
    test::write_file(dir / "broken", bytes);
    EXPECT_THROW(extract_zip_at(dir / "broken", offset, dir / "out"), std::exception);
}

}  // namespace
}  // namespace tovu::platform
