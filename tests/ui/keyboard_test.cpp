// The window and its dialogs driven by real X input (xdotool) on an Xvfb of the test's own,
// with and without a window manager: a dialog keeps the keyboard while it is open and
// gives the keyboard and the pointer's hover look back when it closes; the cards can be
// reached and selected without a mouse.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/process.h"
#include "ui/message.h"
#include "ui/private_screen.h"
#include "ui/tk_fixture.h"

namespace tovu::test {
namespace {

namespace fs = std::filesystem;

class KeyboardTest : public MainWindowTest, public ::testing::WithParamInterface<bool> {
  protected:
    // In the test process: the same test in a child on a screen of its own, with a window
    // manager when the parameter says so. Returns true there.
    bool ran_in_child() {
        if (in_test_child()) return false;
        PrivateScreen screen(96, /*window_manager=*/GetParam());
        const auto child = platform::run_process(
            {"env", "DISPLAY=" + screen.display(), "TOVU_TEST_CHILD=1",
             fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + current_test_name()});
        EXPECT_EQ(child.exit_status, 0) << child.out << child.err;
        return true;
    }

    void run_events_for(int ms) {
        tcl().call({"after", std::to_string(ms), "set ::tovu_test_waited 1"});
        tcl().call({"vwait", "::tovu_test_waited"});
    }
    // Real input through the X server, then the time for Tk to take it in.
    void xdotool(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto run = platform::run_process(argv);
        ASSERT_EQ(run.exit_status, 0) << run.err;
        run_events_for(250);
    }
    void key(const std::string& name) { xdotool({"key", name}); }
    // Moves the pointer to the middle of `widget`, and clicks there when asked.
    void point_at(const std::string& widget, bool click = false) {
        const int x = std::stoi(tcl().call({"winfo", "rootx", widget})) +
                      std::stoi(tcl().call({"winfo", "width", widget})) / 2;
        const int y = std::stoi(tcl().call({"winfo", "rooty", widget})) +
                      std::stoi(tcl().call({"winfo", "height", widget})) / 2;
        xdotool({"mousemove", std::to_string(x), std::to_string(y)});
        if (click) xdotool({"click", "1"});
    }
    // The open dialog windows.
    std::vector<std::string> dialogs() {
        std::vector<std::string> found;
        for (const auto& w : children(".")) {
            if (tcl().call({"winfo", "class", w}) == "Toplevel") found.push_back(w);
        }
        return found;
    }
    std::string focus() { return tcl().call({"focus"}); }
    bool inside(const std::string& widget, const std::string& top) {
        return widget == top || widget.rfind(top + ".", 0) == 0;
    }

    std::vector<std::string> buttons() { return children(children(".").at(4)); }
};

TEST_P(KeyboardTest, DialogKeepsTheKeyboardAndGivesFocusAndHoverBack) {
    if (ran_in_child()) return;
    auto& gui = build();
    run_events_for(500);  // mapped, and placed by the window manager if there is one
    const std::string install = buttons().at(0), refresh = buttons().at(2);
    const std::string log_before = log();

    // A real click on Install with nothing selected opens the error dialog.
    point_at(install, /*click=*/true);
    ASSERT_EQ(dialogs().size(), 1u);
    const std::string dialog = dialogs().at(0);
    EXPECT_TRUE(inside(focus(), dialog)) << focus();
    // The pointer rests on Refresh Status, where the focus would follow it.
    point_at(refresh);
    // Tab and Space stay in the dialog: no refresh runs behind it, and Space presses its
    // only button.
    for (int i = 0; i < 4; ++i) key("Tab");
    EXPECT_TRUE(inside(focus(), dialog)) << focus();
    EXPECT_EQ(log(), log_before);
    key("space");
    EXPECT_TRUE(dialogs().empty());
    EXPECT_EQ(log(), log_before);
    EXPECT_EQ(cget(*gui.progress_label, "-text"), "Ready for installation...");
    // The keyboard is the main window's again, and Install lost its hover look.
    EXPECT_NE(focus(), "");
    EXPECT_FALSE(inside(focus(), dialog)) << focus();
    EXPECT_EQ(tcl().call({install, "instate", "hover"}), "0");
    EXPECT_EQ(tcl().call({install, "instate", "active"}), "0");

    // Left, Right and Return in a dialog of three buttons, by position: "Later" gives false.
    MessageDialogOptions options;
    options.buttons = {"Yes", "No", "Later"};
    auto three = MessageDialog::open(tcl(), "ask", "Update now?", options);
    run_events_for(250);
    key("Left");
    EXPECT_EQ(three->current_button_index, 2);
    key("Right");
    key("Right");
    EXPECT_EQ(three->current_button_index, 1);
    key("Left");
    key("Left");
    EXPECT_EQ(focus(), three->buttons_widgets.at(2));
    key("Return");
    EXPECT_TRUE(dialogs().empty());
    EXPECT_EQ(three->result, std::optional<bool>(false));

    // Escape closes like the window's close button: nothing with three buttons, false with
    // one.
    three = MessageDialog::open(tcl(), "ask", "Update now?", options);
    run_events_for(250);
    key("Escape");
    EXPECT_TRUE(dialogs().empty());
    EXPECT_EQ(three->result, std::nullopt);
    const auto one = MessageDialog::open(tcl(), "info", "Done.");
    run_events_for(250);
    key("Escape");
    EXPECT_TRUE(dialogs().empty());
    EXPECT_EQ(one->result, std::optional<bool>(false));
    EXPECT_EQ(log(), log_before);
}

TEST_P(KeyboardTest, CardsAreReachedAndSelectedWithTheKeyboard) {
    if (ran_in_child()) return;
    auto& gui = build();
    run_events_for(500);
    point_at(".header");  // without a window manager the focus follows the pointer
    const std::string tab = tcl().split_list(tcl().call({*gui.notebook, "tabs"})).at(0);
    const std::string canvas = children(tab).at(0);
    auto content_bg = [&](const std::string& key) {
        return cget(children(gui.project_frames.at(key)).at(0), "-bg");
    };

    // Tab reaches the card list after the tabs.
    key("Tab");
    key("Tab");
    EXPECT_EQ(focus(), canvas);
    EXPECT_FALSE(gui.selected_project.has_value());
    key("Down");
    EXPECT_EQ(gui.selected_project, "redevo");
    EXPECT_EQ(content_bg("redevo"), "#bbdefb");
    key("Down");
    EXPECT_EQ(gui.selected_project, "skrivo");
    EXPECT_EQ(content_bg("skrivo"), "#bbdefb");
    EXPECT_EQ(content_bg("redevo"), "#ffffff");
    key("Down");  // the last card stays selected
    EXPECT_EQ(gui.selected_project, "skrivo");
    key("Up");
    EXPECT_EQ(gui.selected_project, "redevo");
    EXPECT_EQ(content_bg("redevo"), "#bbdefb");
    EXPECT_EQ(content_bg("skrivo"), "#ffffff");
    key("Up");
    EXPECT_EQ(gui.selected_project, "redevo");
    EXPECT_NE(log().find("Selected project: Tarn-Ix\n"), std::string::npos);

    // Then the buttons, in their row's order.
    key("Tab");
    EXPECT_EQ(focus(), buttons().at(0));
    key("Tab");
    EXPECT_EQ(focus(), buttons().at(1));
    key("Tab");
    EXPECT_EQ(focus(), buttons().at(2));
}

INSTANTIATE_TEST_SUITE_P(Screens, KeyboardTest, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "WithWindowManager" : "WithoutWindowManager");
});

}  // namespace
}  // namespace tovu::test
