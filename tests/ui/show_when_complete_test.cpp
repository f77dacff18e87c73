// The main window is shown only once it is complete: the first time it is mapped, every part
// of it exists and the log holds its five start lines.
#include <gtest/gtest.h>

#include "config/locale_strings.h"
#include "ui/tk_fixture.h"

namespace tovu::test {
namespace {

using platform::Tcl;

class ShowWhenCompleteTest : public MainWindowTest {};

TEST_F(ShowWhenCompleteTest, FirstMapShowsTheWholeWindowWithItsStartLines) {
    TovuToolsGUI gui;
    // Tk is loaded before run, so that the very first map of the main window is seen.
    gui.tcl.init_tk();
    struct AtFirstMap {
        bool seen = false;
        std::vector<std::string> missing;
        std::string log;
        std::string progress;
    } first;
    gui.tcl.create_command("::test::mapped", [&](const Tcl::Args& args) {
        // `bind .` also sees the events of every widget inside the window.
        if (args.at(0) != "." || first.seen) return std::string();
        first.seen = true;
        for (const char* widget :
             {".header.body.right.status", ".notebook.projects", ".notebook.log.controls.clear",
              ".progress.row.icon", ".progress.row.label", ".buttons.install", ".buttons.uninstall",
              ".buttons.refresh"}) {
            if (gui.tcl.call({"winfo", "exists", widget}) != "1") first.missing.push_back(widget);
        }
        if (gui.log_text) first.log = gui.tcl.call({*gui.log_text, "get", "1.0", "end-1c"});
        if (gui.progress_label) first.progress = gui.tcl.cget(*gui.progress_label, "-text");
        return std::string();
    });
    gui.tcl.call({"bind", ".", "<Map>", Tcl::script({"::test::mapped"}) + " %W"});
    // Closes the window once it has been mapped and is built, however long that takes.
    gui.tcl.create_command("::test::close_when_shown", [&](const Tcl::Args&) {
        const bool built = gui.tcl.call({"winfo", "exists", ".buttons.refresh"}) == "1";
        gui.tcl.call({"after", "50",
                      first.seen && built ? Tcl::script({"destroy", "."})
                                          : Tcl::script({"::test::close_when_shown"})});
        return std::string();
    });
    gui.tcl.call({"after", "50", "::test::close_when_shown"});

    testing::internal::CaptureStdout();
    gui.run();
    const std::string console = testing::internal::GetCapturedStdout();

    ASSERT_TRUE(first.seen) << "the window was never mapped";
    EXPECT_TRUE(first.missing.empty())
        << "not built yet at the first map: " << testing::PrintToString(first.missing);
    EXPECT_EQ(first.progress, text(msgs().MSGO, "ready") + "...");
    // The five start lines, each with its time stamp, and the same lines on the console in
    // the same order.
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < first.log.size();) {
        const std::size_t end = first.log.find('\n', at);
        lines.push_back(first.log.substr(at, end - at));
        at = end == std::string::npos ? first.log.size() : end + 1;
    }
    ASSERT_EQ(lines.size(), 5u) << first.log;
    std::string expected_console;
    for (const auto& line : lines) {
        ASSERT_GE(line.size(), 11u) << line;
        expected_console += "Log: " + line.substr(11) + "\n";
    }
    EXPECT_EQ(lines.front().substr(11), "=== tovutoolsinstaller v 1.1.6 ===");
    EXPECT_EQ(lines.back().substr(11), text(msgs().MSGO, "ready") + "...");
    EXPECT_EQ(console.substr(0, expected_console.size()), expected_console);
}

}  // namespace
}  // namespace tovu::test
