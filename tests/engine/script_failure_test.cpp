// The reason a failed root script gives: never empty.
#include "engine/script_failure.h"

#include <gtest/gtest.h>

namespace tovu {
namespace {

// Hands script_failure_text made-up ends of a script run and compares the whole message, prefix
// included. Visible error output follows the prefix unchanged, while blank error output gives way
// to the exit status, the reason the error output was lost, if any, and the tail of the standard
// output.
TEST(ScriptFailure, EmptyErrorOutputGivesWhatElseIsKnown) {
    const std::string failed = "Installation script failed: ";
    struct Case {
        std::string what;
        ScriptEnd end;
        std::string text;
    };
    // Each end lists exit status, standard output, error output and the write error. A blank line
    // inside the tail counts towards the five: "three", the blank, "five", "six", "seven".
    const std::vector<Case> cases = {
        {"error output as it always was",
         {1, "out\n", "E: no archive\n", ""},
         failed + "E: no archive\n"},
        {"nothing at all", {1, "", "", ""}, failed + "exit status 1."},
        {"blank error output", {2, "", "\n \n", ""}, failed + "exit status 2."},
        {"the last five lines, blank ones at the end left out",
         {100, "one\ntwo\nthree\n\nfive\nsix\nseven\n\n\n", "", ""},
         failed + "exit status 100.\nThe last lines of its output:\nthree\n\nfive\nsix\nseven"},
        {"a last line without a line break",
         {1, "Reading lists... 45%", "", ""},
         failed + "exit status 1.\nThe last lines of its output:\nReading lists... 45%"},
        {"error output lost on a full disk",
         {1, "=== Tarn-Ix Installation ===\n", "",
          "[Errno 28] No space left on device: '/h/root-script.stderr'"},
         failed +
             "exit status 1. Its error output could not be written: [Errno 28] No space left on "
             "device: '/h/root-script.stderr'\nThe last lines of its output:\n=== Tarn-Ix "
             "Installation ==="},
    };
    for (const Case& c : cases) EXPECT_EQ(script_failure_text(failed, c.end), c.text) << c.what;
}

}  // namespace
}  // namespace tovu
