/*
 * Checks the icon cache against real files and a real Tk interpreter. Each test builds PNG or
 * damaged files under relative paths, asks an Image for a key, and judges the answer by the
 * photo's pixel width, so every source picture gets a width that identifies it. The fixture
 * switches the process's current folder, which the relative paths depend on, and restores it
 * afterwards. Captured standard output shows which load attempts were reported. The system-wide
 * copy is covered by running a separate driver program in a sandbox and comparing its output.
 */
#include "ui/image.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_env.h"
#include "ui/tk_fixture.h"

namespace tovu {
namespace {

namespace fs = std::filesystem;

// Each test works in a fresh working folder, where the relative "./tovu-icons/..." paths of
// the image table point; the previous working folder comes back afterwards.
class ImageTest : public test::TkTest {
  protected:
    void SetUp() override {
        test::TkTest::SetUp();
        // A fatal failure in the base set-up does not stop this function by itself. Returning here
        // leaves previous_ empty, which tells TearDown that the folder was never changed.
        if (HasFatalFailure()) return;
        previous_ = fs::current_path();
        fs::current_path(work_.path());
    }
    void TearDown() override {
        if (!previous_.empty()) fs::current_path(previous_);
        test::TkTest::TearDown();
    }

    // Writes a real PNG of the given width (4 pixels high), made by Tk itself.
    void write_png(const fs::path& path, int width) {
        // The path is made absolute first because a bare file name has an empty parent path, which
        // create_directories cannot create.
        fs::create_directories(fs::absolute(path).parent_path());
        const std::string image = tcl().call(
            {"image", "create", "photo", "-width", std::to_string(width), "-height", "4"});
        tcl().call({image, "put", "#3498db", "-to", "0", "0", std::to_string(width), "4"});
        tcl().call({image, "write", path.string(), "-format", "png"});
        // The photo was only needed to produce the file, so the test's interpreter keeps no trace
        // of it.
        tcl().call({"image", "delete", image});
    }
    void write_broken(const fs::path& path) {
        fs::create_directories(fs::absolute(path).parent_path());
        test::write_file(path, "this is not a picture\n");
    }
    int width_of(const std::string& image) {
        return std::stoi(tcl().call({"image", "width", image}));
    }
    // The error text Tk gives for loading `path`.
    std::string tk_error(const std::string& path) {
        // Asking Tk for its own wording keeps the expected messages independent of the Tk version.
        // If the file loads after all, the test is marked as failed and the empty return value
        // only lets it finish.
        try {
            tcl().call({"image", "create", "photo", "-file", path});
        } catch (const platform::TclError& e) {
            return e.what();
        }
        ADD_FAILURE() << path << " loaded";
        return "";
    }

    // As a member it outlives TearDown, so the process has already left the folder when this
    // object is destroyed.
    test::TempDir work_{"tovu-images"};
    fs::path previous_;
};

TEST_F(ImageTest, LoadsTheWorkingFolderCopyAndCachesIt) {
    write_png("tovu-icons/32/download.png", 7);
    Image cache(tcl());
    testing::internal::CaptureStdout();
    const auto first = cache.load_image("download_icon");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(width_of(*first), 7);
    EXPECT_EQ(cache.images.at("download_icon"), *first);

    // The second request does not look at the disk: a damaged file changes nothing.
    write_broken("tovu-icons/32/download.png");
    // Comparing the optionals checks that the very same photo name comes back, not just a picture
    // of equal width.
    EXPECT_EQ(cache.load_image("download_icon"), first);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(ImageTest, KeysThatNameTheSameFileHoldSeparateImages) {
    write_png("tovu-icons/32/download.png", 5);
    write_png("tovu-icons/48/wg_vpn.png", 6);
    write_png("tovu-icons/48/log.png", 8);
    write_png("tovu-icons/32/download_error.png", 9);
    Image cache(tcl());
    const struct {
        const char* key;
        int width;
    } table[] = {{"app_icon", 6},     {"download_icon", 5}, {"download_error_icon", 9},
                 {"success_icon", 5}, {"icon_vpn", 6},      {"icon_log", 8}};
    // The widths tell which file each key reached: app_icon and icon_vpn both give 6,
    // download_icon and success_icon both give 5.
    for (const auto& entry : table) {
        const auto image = cache.load_image(entry.key);
        ASSERT_TRUE(image.has_value()) << entry.key;
        EXPECT_EQ(width_of(*image), entry.width) << entry.key;
    }
    EXPECT_NE(cache.images.at("download_icon"), cache.images.at("success_icon"));
    EXPECT_NE(cache.images.at("app_icon"), cache.images.at("icon_vpn"));
}

TEST_F(ImageTest, KeyOutsideTheTableGivesNothingAndPrintsNothing) {
    Image cache(tcl());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(cache.load_image("default_icon").has_value());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(cache.images.empty());

    // Given fallback paths are tried even for such a key.
    write_png("elsewhere/picture.png", 3);
    // The first path does not exist and the second is 3 pixels wide, so a width of 3 proves that
    // the search went on past the missing file.
    const auto image =
        cache.load_image("default_icon", {"elsewhere/missing.png", "elsewhere/picture.png"});
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(width_of(*image), 3);
}

TEST_F(ImageTest, DamagedFileIsReportedAndTheNextCandidateTried) {
    write_broken("tovu-icons/48/log.png");
    write_png("spare/log.png", 11);
    const std::string error = tk_error("./tovu-icons/48/log.png");
    Image cache(tcl());
    testing::internal::CaptureStdout();
    const auto image = cache.load_image("icon_log", {"spare/log.png"});
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Failed to load image from ./tovu-icons/48/log.png: " + error + "\n");
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(width_of(*image), 11);
}

TEST_F(ImageTest, FailuresAreNotCached) {
    write_broken("tovu-icons/48/wg_vpn.png");
    Image cache(tcl());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(cache.load_image("icon_vpn").has_value());
    EXPECT_FALSE(cache.load_image("icon_vpn").has_value());
    const std::string output = testing::internal::GetCapturedStdout();
    // Tried again on the second request: one line each time.
    const std::string line = "Failed to load image from ./tovu-icons/48/wg_vpn.png: ";
    // The first report must start the output at position 0. The second search begins after that
    // prefix, so it can only match a second report.
    EXPECT_EQ(output.find(line), 0u) << output;
    EXPECT_NE(output.find(line, line.size()), std::string::npos) << output;
    EXPECT_TRUE(cache.images.empty());

    // Repairing the file is enough for the same cache object to succeed, which a remembered
    // failure would prevent.
    write_png("tovu-icons/48/wg_vpn.png", 12);
    const auto image = cache.load_image("icon_vpn");
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(width_of(*image), 12);
}

TEST_F(ImageTest, DamagedWorkingCopyFallsBackToTheSystemCopy) {
    // The system icon folder is written only inside the sandbox, by the driver.
    write_broken("tovu-icons/48/wg_vpn.png");
    // The driver damages its own copy with different text, so this comparison relies on Tk's
    // message depending on the path and not on the file's content.
    const std::string error = tk_error("./tovu-icons/48/wg_vpn.png");
    test::TempDir upper("tovu-image-sandbox");
    const auto run = test::run_in_sandbox(
        upper.path(), {test::driver_path("image_driver"), "/tmp/tovu-image-work"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out,
              "Failed to load image from ./tovu-icons/48/wg_vpn.png: " + error + "\nwidth 9\n");
    // What the driver wrote below /usr/share must turn up under the upper folder, which shows that
    // the write was redirected there.
    EXPECT_TRUE(fs::exists(upper.path() / "usr/share/icons/tovu-icons/48/wg_vpn.png"));
}

}  // namespace
}  // namespace tovu
