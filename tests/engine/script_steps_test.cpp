// What a running root script is doing, read from its script text and its standard output.
#include "engine/script_steps.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace tovu {
namespace {

// Checks how the progress of a running script is found: step_lines_of collects the texts that a
// script's plain echoes will print, and StepFollower looks for such texts in the output as it
// arrives. Output can be cut at any point, so the follower joins pieces into lines before
// comparing, and a step stays the latest until another complete step line comes.
// live_progress_text then joins a step and the running time into one text.
TEST(ScriptSteps, StepLinesAreThePlainEchoesOfTheScript) {
    // The golden script supplies real steps; each echo added here breaks the plain form in its own
    // way, by an escaped quote, a variable, a redirection, an empty text or single quotes.
    const std::string script =
        test::read_file(test::source_dir() / "tests/engine/golden/skrivo_install_debian.sh") +
        "echo \"Quoted \\\"word\\\"\"\n"
        "echo \"Home is $HOME\"\n"
        "echo \"Written elsewhere\" > /tmp/file\n"
        "echo \"\"\n"
        "  echo 'Single quotes'\n";
    const auto steps = step_lines_of(script);
    for (const std::string step :
         {"Downloading Skrivo and shared libraries...", "Installing TK-Themes...",
          "Installing shared libraries...", "Skrivo installation completed!"}) {
        EXPECT_TRUE(steps.contains(step)) << step;
    }
    // bash would print something else, or nothing at all, for these; the title is no step.
    for (const std::string not_a_step :
         {"=== Skrivo Installation ===", "Installed shared lib: $file", "Home is $HOME",
          "Quoted \\\"word\\\"", "Written elsewhere", "", "'Single quotes'", "Single quotes"}) {
        EXPECT_FALSE(steps.contains(not_a_step)) << not_a_step;
    }
}

TEST(ScriptSteps, LatestStepIsTheLastCompleteStepLineOfTheOutput) {
    struct Case {
        const char* what;
        // Each element is one call of feed, so a line may start in one and end in the next.
        std::vector<std::string> pieces;
        std::optional<std::string> latest;
    };
    // In the rows with 5000 characters, what counts is where the line feed falls. Without one
    // after the x's, "Installing icons...\n" is only the tail of the same long line and
    // "Downloading..." stays; with one, the next line is matched afresh.
    const std::vector<Case> cases = {
        {"nothing yet", {}, std::nullopt},
        {"a step", {"Downloading...\n"}, "Downloading..."},
        {"the later of two", {"Downloading...\nInstalling icons...\n"}, "Installing icons..."},
        {"cut in the middle of a line",
         {"Downloading...\nInstall", "ing icons...\n"},
         "Installing icons..."},
        {"a line not yet ended", {"Downloading...\nInstalling icons..."}, "Downloading..."},
        {"a package manager's lines in between",
         {"Downloading...\nReading package lists... Done\nInstalling icons... (not ours)\n"},
         "Downloading..."},
        {"a carriage return before the line feed",
         {"Installing icons...\r\n"},
         "Installing icons..."},
        {"a step line only at the end of a longer one", {"xxInstalling icons...\n"}, std::nullopt},
        {"a step line at the end of a line too long to keep",
         {"Downloading...\n" + std::string(5000, 'x'), "Installing icons...\n"},
         "Downloading..."},
        {"after a line too long to keep",
         {std::string(5000, 'x') + "\nInstalling icons...\n"},
         "Installing icons..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StepFollower follower({"Downloading...", "Installing icons..."});
        for (const auto& piece : c.pieces) follower.feed(piece);
        EXPECT_EQ(follower.latest(), c.latest);
    }
}

TEST(ScriptSteps, FeedSaysWhenTheStepChanged) {
    StepFollower follower({"Downloading...", "Installing icons..."});
    EXPECT_FALSE(follower.feed("Reading package lists...\n"));
    EXPECT_TRUE(follower.feed("Downloading...\n"));
    // The same step printed again is no change, so a caller that redraws on true has nothing to
    // do.
    EXPECT_FALSE(follower.feed("Downloading...\n"));
    // Half a line changes nothing; the next piece completes it to "Installing icons..." and only
    // then is the change reported.
    EXPECT_FALSE(follower.feed("Installing"));
    EXPECT_TRUE(follower.feed(" icons...\n"));
}

TEST(ScriptSteps, LiveTextSaysTheStepAndHowLongTheScriptHasRun) {
    EXPECT_EQ(live_progress_text("Downloading...", std::chrono::seconds(0)),
              "Downloading... (running for 0:00)");
    EXPECT_EQ(live_progress_text("Downloading...", std::chrono::seconds(75)),
              "Downloading... (running for 1:15)");
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds; once hours are shown, the minutes get two
    // digits as well.
    EXPECT_EQ(live_progress_text("Downloading...", std::chrono::seconds(3725)),
              "Downloading... (running for 1:02:05)");
}

}  // namespace
}  // namespace tovu
