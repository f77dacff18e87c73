#include "ui/theme.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "config/manager.h"
#include "support/test_env.h"
#include "ui/tk_fixture.h"

namespace tovu {
namespace {

namespace fs = std::filesystem;

// Runs with `folder` as the working folder, so that the run's configuration (rebuilt here
// as at start) looks for the theme in `folder`/TK-Themes. Both are restored afterwards.
class ScopedWorkingFolder {
  public:
    explicit ScopedWorkingFolder(const fs::path& folder) : previous_(fs::current_path()) {
        fs::current_path(folder);
        TovuToolsAppConfig::create();
    }
    ~ScopedWorkingFolder() {
        fs::current_path(previous_);
        TovuToolsAppConfig::create();
    }

  private:
    fs::path previous_;
};

fs::path fixture(const std::string& name) {
    return test::source_dir() / "tests/ui/fixtures" / name;
}

class ThemeTest : public test::TkTest {
  protected:
    // Applies the theme from `folder` and returns the result; nothing may be printed.
    bool apply_from(const fs::path& folder) {
        ScopedWorkingFolder working(folder);
        testing::internal::CaptureStdout();
        const bool applied = Theme::apply_light_theme(tcl(), ".");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        return applied;
    }
    std::string current_theme() { return tcl().call({"ttk::style", "theme", "use"}); }
};

TEST_F(ThemeTest, ThemeFileSetsTheLightTheme) {
    EXPECT_TRUE(apply_from(fixture("theme_working")));
    EXPECT_EQ(current_theme(), "fixture-light");
}

TEST_F(ThemeTest, BundledThemeLoads) {
    EXPECT_TRUE(apply_from(test::source_dir() / "resources"));
    EXPECT_EQ(current_theme(), "water-light");
}

TEST_F(ThemeTest, FailingSetThemeFallsBackToClamAndKeepsWhatTheFileDefined) {
    EXPECT_TRUE(apply_from(fixture("theme_failing")));
    EXPECT_EQ(current_theme(), "clam");
    EXPECT_EQ(tcl().call({"fixture_helper"}), "still defined");
}

TEST_F(ThemeTest, NoThemeFolderFallsBackToClam) {
    test::TempDir empty("tovu-theme");
    EXPECT_TRUE(apply_from(empty.path()));
    EXPECT_EQ(current_theme(), "clam");
}

TEST(ThemeWithoutTk, NeitherThemeFileNorClamGivesFalse) {
    // An interpreter without Tk has no ttk themes at all.
    platform::Tcl tcl(false);
    test::TempDir empty("tovu-theme");
    ScopedWorkingFolder working(empty.path());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(Theme::apply_light_theme(tcl, "."));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace tovu
