/*
 * Opens real message dialogs in a live Tcl/Tk interpreter and asks Tk itself what came out: widget
 * options, geometry, grab, focus, timers and pictures. The fixture first brings up Tk, then moves
 * the process into a fresh folder and fills it with icons, so the relative icon paths resolve
 * there. A test opens a dialog through the fixture, drives it by a button, a key, the window
 * manager's close handler or the event loop, and then compares the widgets and the stored answer.
 * The working directory, the button style and the interpreter are shared state, so the order of
 * steps within a test matters.
 */
#include "ui/message.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "support/test_env.h"
#include "ui/private_screen.h"
#include "ui/tk_fixture.h"

namespace tovu {
namespace {

namespace fs = std::filesystem;
using Result = std::optional<bool>;

// Dialogs built in a fresh working folder that holds the fallback icons
// ("./tovu-icons/64/..."), 64 pixels wide unless a test says otherwise. Each test runs again
// inside the sandbox, without the system icon folder unless it makes one.
class MessageDialogTest : public test::TkTest {
  protected:
    // The base fixture has to come first because write_png draws through its interpreter, and the
    // change of folder has to precede the icons because their paths are relative.
    void SetUp() override {
        test::TkTest::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so the failure is checked
        // again here. previous_ is then still empty, which tells TearDown that the folder was not
        // changed.
        if (HasFatalFailure()) return;
        // In the sandbox the system icon folder is this test's: none unless a test makes one.
        if (test::in_test_child()) fs::remove_all(MessageDialog::DEFAULT_ICON_PATH);
        // The working directory belongs to the whole process, so the old one is kept to be
        // restored for whatever runs next.
        previous_ = fs::current_path();
        fs::current_path(work_.path());
        // The file question_mark.png serves the dialog type "ask"; the other three files have the
        // name of their type.
        for (const char* name : {"error", "info", "warning", "question_mark"}) {
            write_png(std::string("tovu-icons/64/") + name + ".png", 64);
        }
    }
    // Leaves the work folder while work_ still exists: members are destroyed after TearDown.
    void TearDown() override {
        if (!previous_.empty()) fs::current_path(previous_);
        test::TkTest::TearDown();
    }

    std::string call(std::initializer_list<std::string_view> words) { return tcl().call(words); }

    // Makes a square, single-coloured PNG with Tk's own photo image, so that tests can tell
    // pictures apart by their width alone. Relative paths land in the work folder once SetUp has
    // changed to it.
    void write_png(const fs::path& path, int width) {
        // A bare name such as "custom.png" has an empty parent path, which cannot be created; made
        // absolute first, its parent is the working folder.
        fs::create_directories(fs::absolute(path).parent_path());
        const std::string image = call({"image", "create", "photo", "-width", std::to_string(width),
                                        "-height", std::to_string(width)});
        // A new photo has a size but no pixels drawn. The end corner is exclusive, so for 64 this
        // fills pixels 0 to 63 both ways.
        call({image, "put", "#c0392b", "-to", "0", "0", std::to_string(width),
              std::to_string(width)});
        call({image, "write", path.string(), "-format", "png"});
        // Tk keeps a photo until it is deleted by name, even if nothing displays it.
        call({"image", "delete", image});
    }

    // Takes the options by value and moves that copy on, so a test can change its own options and
    // open a second dialog with them.
    std::shared_ptr<MessageDialog> open(const std::string& type, const std::string& text,
                                        MessageDialogOptions options = {}) {
        return MessageDialog::open(tcl(), type, text, std::move(options));
    }

    // `pack info` / `grid info` as option -> value.
    std::map<std::string, std::string> info(const std::string& manager, const std::string& widget) {
        // The answer is a flat list of options and values, such as "-row 0 -padx {20 10}".
        // Splitting it as a Tcl list keeps "20 10" together as one value.
        const auto words = tcl().split_list(call({manager, "info", widget}));
        std::map<std::string, std::string> options;
        // Keys keep their leading dash. An option Tk did not report reads as an empty string
        // through operator[], so a test fails on the comparison instead of throwing.
        for (std::size_t i = 0; i + 1 < words.size(); i += 2) options[words[i]] = words[i + 1];
        return options;
    }

    // Tk answers "0" for a path that is gone instead of raising an error, so this can be asked
    // after the dialog has closed.
    bool exists(const std::string& window) { return call({"winfo", "exists", window}) == "1"; }
    // A photo that holds no picture has width 0; the tests use that to recognise an icon that
    // could not be loaded.
    int image_width(const std::string& image) { return std::stoi(call({"image", "width", image})); }

    // What the window manager does when the user closes the window.
    void close_window(const MessageDialog& dialog) {
        // Asked without a new command, `wm protocol` returns the handler script that is installed.
        // Evaluating it runs the dialog's close path at once, with no window manager involved.
        call({"eval", call({"wm", "protocol", dialog.window, "WM_DELETE_WINDOW"})});
    }
    // A key press as it arrives from the keyboard at the focused button.
    void press(const std::string& key) {
        // Tk reports no focus if the application does not have it, so callers run `focus -force`
        // on a button first.
        const std::string focused = call({"focus"});
        // This ends the helper only; the calling test goes on to its own checks.
        ASSERT_FALSE(focused.empty()) << "nothing has the focus";
        // Without -when the event is handled before the call returns, so its effect can be checked
        // on the next line.
        call({"event", "generate", focused, "<" + key + ">"});
    }
    // Runs the event loop for `ms` milliseconds.
    void run_events_for(int ms) {
        // The timer must be set before the wait starts. vwait reacts to the write, not to a change
        // of value, so writing 1 again ends later waits too. Other timers and events are served in
        // the meantime.
        call({"after", std::to_string(ms), "set ::tovu_test_waited 1"});
        call({"vwait", "::tovu_test_waited"});
    }

    // `after` events that wait for a time (idle callbacks not counted).
    int pending_timers() {
        int timers = 0;
        for (const auto& id : tcl().split_list(call({"after", "info"}))) {
            // For one id Tcl returns the script and its kind, "timer" or "idle", hence element 1.
            if (tcl().split_list(call({"after", "info", id})).at(1) == "timer") ++timers;
        }
        return timers;
    }

    test::TempDir work_{"tovu-dialog"};
    // Empty until SetUp has stored the folder to return to.
    fs::path previous_;
};

TEST_F(MessageDialogTest, DefaultDialogLayout) {
    // Each test starts with this guard: when it is true, the body is skipped in this process.
    if (test::ran_in_sandbox()) return;
    // Taken before the first dialog opens: the style has no font of its own yet, so the "Helvetica
    // 11" found below comes from opening the dialog.
    EXPECT_EQ(call({"ttk::style", "configure", "TButton", "-font"}), "");
    // Icon problems are reported on standard output, so an empty capture means that all four icons
    // loaded without complaint.
    testing::internal::CaptureStdout();
    const auto dialog = open("info", "Installation finished.");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const std::string& w = dialog->window;
    const std::string body = w + ".body";
    ASSERT_TRUE(exists(w));

    EXPECT_EQ(call({"winfo", "class", w}), "Toplevel");
    EXPECT_EQ(call({"winfo", "parent", w}), ".");
    EXPECT_EQ(call({"wm", "title", w}), "Info");
    EXPECT_EQ(call({"wm", "resizable", w}), "0 0");
    EXPECT_EQ(call({"wm", "transient", w}), "");
    EXPECT_EQ(call({"grab", "current"}), w);
    EXPECT_EQ(call({"grab", "status", w}), "local");
    // The window is still fully transparent when open() returns. This check has to come before the
    // event loop runs, because the timer that makes it opaque fires there.
    EXPECT_EQ(call({"wm", "attributes", w, "-alpha"}), "0.0");
    EXPECT_EQ(call({"ttk::style", "configure", "TButton", "-font"}), "Helvetica 11");
    EXPECT_EQ(call({"ttk::style", "configure", "TButton", "-padding"}), "5");
    // An unanswered dialog already holds false, which is not the same as holding no value.
    EXPECT_EQ(dialog->result, Result(false));
    EXPECT_EQ(dialog->icons.size(), 4u);
    // Without the system folder, the folder of the program (the test) itself.
    EXPECT_EQ(dialog->icon_path, (test::build_dir() / "tests").string());

    // All values are read from Tk while the table is built and compared afterwards in one loop, so
    // one run lists every wrong option, each named by `what`.
    const struct {
        std::string what;
        std::string value;
        std::string expected;
    } options[] = {
        {"body class", call({"winfo", "class", body}), "TFrame"},
        {"body -expand", info("pack", body)["-expand"], "1"},
        {"body -fill", info("pack", body)["-fill"], "both"},
        {"row 0 weight", call({"grid", "rowconfigure", body, "0", "-weight"}), "1"},
        {"column 0 weight", call({"grid", "columnconfigure", body, "0", "-weight"}), "1"},
        {"column 1 weight", call({"grid", "columnconfigure", body, "1", "-weight"}), "3"},
        {"icon class", call({"winfo", "class", body + ".icon"}), "TLabel"},
        {"icon -image", call({body + ".icon", "cget", "-image"}), dialog->icons.at("info")},
        {"icon row", info("grid", body + ".icon")["-row"], "0"},
        {"icon column", info("grid", body + ".icon")["-column"], "0"},
        {"icon -padx", info("grid", body + ".icon")["-padx"], "20 10"},
        {"icon -pady", info("grid", body + ".icon")["-pady"], "15"},
        {"icon -sticky", info("grid", body + ".icon")["-sticky"], "nesw"},
        {"text class", call({"winfo", "class", body + ".text"}), "Label"},
        {"text -text", call({body + ".text", "cget", "-text"}), "Installation finished."},
        {"text -wraplength", call({body + ".text", "cget", "-wraplength"}), "300"},
        {"text -justify", call({body + ".text", "cget", "-justify"}), "left"},
        {"text -anchor", call({body + ".text", "cget", "-anchor"}), "center"},
        {"text -font", call({body + ".text", "cget", "-font"}), "Helvetica 12"},
        {"text -pady", call({body + ".text", "cget", "-pady"}), "20"},
        {"text row", info("grid", body + ".text")["-row"], "0"},
        {"text column", info("grid", body + ".text")["-column"], "1"},
        {"text -padx", info("grid", body + ".text")["-padx"], "10 20"},
        {"text -pady", info("grid", body + ".text")["-pady"], "8 20"},
        {"text -sticky", info("grid", body + ".text")["-sticky"], "nesw"},
        {"button frame", dialog->button_frame, body + ".buttons"},
        {"button frame class", call({"winfo", "class", dialog->button_frame}), "TFrame"},
        {"button frame row", info("grid", dialog->button_frame)["-row"], "1"},
        {"button frame column", info("grid", dialog->button_frame)["-column"], "0"},
        {"button frame -columnspan", info("grid", dialog->button_frame)["-columnspan"], "2"},
        {"button frame -pady", info("grid", dialog->button_frame)["-pady"], "15 10"},
    };
    for (const auto& o : options) EXPECT_EQ(o.value, o.expected) << o.what;

    ASSERT_EQ(dialog->buttons_widgets.size(), 1u);
    const std::string ok = dialog->buttons_widgets[0];
    EXPECT_EQ(call({"winfo", "class", ok}), "TButton");
    EXPECT_EQ(call({"winfo", "parent", ok}), dialog->button_frame);
    EXPECT_EQ(call({ok, "cget", "-text"}), "OK");
    EXPECT_EQ(info("pack", ok)["-side"], "left");
    EXPECT_EQ(info("pack", ok)["-padx"], "10");
    EXPECT_EQ(info("pack", ok)["-pady"], "15");
    // Asks which widget in this window gets the focus when the window does, so the check does not
    // depend on the display having given the window the focus yet.
    EXPECT_EQ(call({"focus", "-lastfor", w}), ok);

    // Centred on the screen (Xvfb has one monitor) with its own size.
    const int width = std::stoi(call({"winfo", "width", w}));
    const int height = std::stoi(call({"winfo", "height", w}));
    const int screen_width = std::stoi(call({"winfo", "screenwidth", w}));
    const int screen_height = std::stoi(call({"winfo", "screenheight", w}));
    // Tk writes the geometry as WIDTHxHEIGHT+X+Y. A 400x200 window on a 1280x1024 screen gives
    // (1280-400)/2 = 440 and (1024-200)/2 = 412, so "400x200+440+412".
    EXPECT_EQ(call({"wm", "geometry", w}), std::to_string(width) + "x" + std::to_string(height) +
                                               "+" + std::to_string((screen_width - width) / 2) +
                                               "+" + std::to_string((screen_height - height) / 2));

    // Opaque once the 200 ms timer has run.
    run_events_for(250);
    EXPECT_EQ(call({"wm", "attributes", w, "-alpha"}), "1.0");
}

TEST_F(MessageDialogTest, ResultsByLabelAndButtonCount) {
    if (test::ran_in_sandbox()) return;
    enum class Action { enter, invoke, close };
    // The rows show that the answer depends on the label and on the number of buttons. "Exit"
    // alone gives false, but among four buttons it gives no value; "Cancel" and "ABORT" among
    // three do the same. Closing the window gives false with one or two buttons and no value with
    // three. A label without a known meaning, such as "Maybe", gives false.
    const struct {
        std::vector<std::string> buttons;
        Action action;
        std::size_t button;  // for invoke
        // nullopt and false compare as different, so a row tells "no answer" from a plain "no".
        Result expected;
    } cases[] = {
        {{"OK"}, Action::enter, 0, true},
        {{"OK"}, Action::invoke, 0, true},
        {{"OK"}, Action::close, 0, false},
        {{"Yes", "No"}, Action::invoke, 0, true},
        {{"Yes", "No"}, Action::invoke, 1, false},
        {{"Yes", "No"}, Action::close, 0, false},
        {{"Retry", "cAnCeL"}, Action::invoke, 1, false},
        {{"Save", "Discard", "Cancel"}, Action::close, 0, std::nullopt},
        {{"Save", "Discard", "Cancel"}, Action::invoke, 2, std::nullopt},
        {{"Save", "Discard", "Cancel"}, Action::invoke, 1, false},
        {{"Retry", "ABORT", "Ignore"}, Action::invoke, 1, std::nullopt},
        {{"Back", "Exit", "Next", "Help"}, Action::invoke, 1, std::nullopt},
        {{"Back", "Exit", "Next", "Help"}, Action::invoke, 2, true},
        {{"START", "Skip", "Quit"}, Action::invoke, 0, true},
        {{"Continue", "Stop"}, Action::invoke, 0, true},
        {{"Maybe"}, Action::invoke, 0, false},
        {{"Exit"}, Action::invoke, 0, false},
    };
    for (const auto& c : cases) {
        // Describes the row in failure messages, for example "buttons Yes No, invoke 1".
        std::string what = "buttons";
        for (const auto& b : c.buttons) what += " " + b;
        what += c.action == Action::enter   ? ", Return"
                : c.action == Action::close ? ", close"
                                            : ", invoke " + std::to_string(c.button);
        MessageDialogOptions options;
        options.buttons = c.buttons;
        const auto dialog = open("ask", "Go on?", options);
        switch (c.action) {
            case Action::enter:
                // The key goes to whichever widget has the focus, so the first button must really
                // hold it.
                call({"focus", "-force", dialog->buttons_widgets[0]});
                press("Return");
                break;
            case Action::invoke:
                call({dialog->buttons_widgets[c.button], "invoke"});
                break;
            case Action::close:
                close_window(*dialog);
                break;
        }
        EXPECT_FALSE(exists(dialog->window)) << what;
        // The grab has to be released as well; a leftover one would keep input from the other
        // windows of the application.
        EXPECT_EQ(call({"grab", "current"}), "") << what;
        // The dialog is already closed here, so show() must return the stored answer at once: no
        // click is left that could end a wait.
        EXPECT_EQ(dialog->show(), c.expected) << what;
    }
}

TEST_F(MessageDialogTest, ShowWaitsForTheWindowToClose) {
    if (test::ran_in_sandbox()) return;
    MessageDialogOptions options;
    options.buttons = {"Yes", "No"};
    const auto dialog = open("ask", "Install now?", options);
    // The click is scheduled before show() because show() blocks. It fires from the event loop
    // that runs during the wait, after the 200 ms fade-in timer is due.
    call({"after", "300", platform::Tcl::script({dialog->buttons_widgets[0], "invoke"})});
    EXPECT_EQ(dialog->show(), Result(true));
    EXPECT_FALSE(exists(dialog->window));
}

TEST_F(MessageDialogTest, LeftAndRightWrapAroundInButtonOrder) {
    if (test::ran_in_sandbox()) return;
    MessageDialogOptions options;
    options.buttons = {"No", "Later", "Yes"};
    const auto dialog = open("ask", "Update?", options);
    const auto& b = dialog->buttons_widgets;
    call({"focus", "-force", b[0]});
    // The second button is packed at the right edge, the third to its left: order of
    // creation, not of the screen, counts.
    EXPECT_EQ(info("pack", b[1])["-side"], "right");
    EXPECT_EQ(info("pack", b[2])["-side"], "right");

    // Starting at index 0, Left wraps to 2 and Right from 2 wraps back to 0; then 1, 2, 0 and Left
    // to 2 again. The walk ends on "Yes" on purpose, since Return is pressed there afterwards.
    const struct {
        const char* key;
        int index;
    } steps[] = {{"Left", 2}, {"Right", 0}, {"Right", 1}, {"Right", 2}, {"Right", 0}, {"Left", 2}};
    for (const auto& step : steps) {
        press(step.key);
        // The dialog's own index and Tk's focus are separate state, so both are compared after
        // each key.
        EXPECT_EQ(dialog->current_button_index, step.index) << step.key;
        EXPECT_EQ(call({"focus"}), b[step.index]) << step.key;
    }
    // Return invokes the focused button: "Yes" with three buttons gives true.
    press("Return");
    EXPECT_FALSE(exists(dialog->window));
    EXPECT_EQ(dialog->result, Result(true));
}

TEST_F(MessageDialogTest, SingleButtonKeepsTheFocus) {
    if (test::ran_in_sandbox()) return;
    const auto dialog = open("info", "Done.");
    const std::string ok = dialog->buttons_widgets[0];
    call({"focus", "-force", ok});
    // With a single button both directions wrap from index 0 to index 0.
    for (const char* key : {"Left", "Right"}) {
        press(key);
        EXPECT_EQ(call({"focus"}), ok) << key;
        EXPECT_EQ(dialog->current_button_index, 0) << key;
    }
}

TEST_F(MessageDialogTest, ButtonWithItsOwnCommandLeavesTheDialogOpen) {
    if (test::ran_in_sandbox()) return;
    // The command captures this counter by reference, so it is declared before the dialog that may
    // call it.
    int details_clicks = 0;
    MessageDialogOptions options;
    options.buttons = {"Details", "OK"};
    // Commands belong to buttons by position. The empty second entry means that "OK" has no
    // command of its own and keeps the usual closing behaviour.
    options.commands = {[&details_clicks] { ++details_clicks; }, {}};
    const auto dialog = open("error", "It failed.", options);
    call({dialog->buttons_widgets[0], "invoke"});
    EXPECT_EQ(details_clicks, 1);
    EXPECT_TRUE(exists(dialog->window));
    // An own command leaves the answer alone: this is still the initial false, and the grab stays
    // with the dialog.
    EXPECT_EQ(dialog->result, Result(false));
    EXPECT_EQ(call({"grab", "current"}), dialog->window);

    // The button without an own command closes it as usual.
    call({dialog->buttons_widgets[1], "invoke"});
    EXPECT_FALSE(exists(dialog->window));
    EXPECT_EQ(dialog->result, Result(true));
}

TEST_F(MessageDialogTest, TypeTitleFontAndWrapLengthDefaults) {
    if (test::ran_in_sandbox()) return;
    const struct {
        std::string type;
        // An unset option and an empty one, or a wrap length of 0, must lead to the same default;
        // the "error" row passes the empty forms and the first row the unset ones.
        std::optional<std::string> title;
        std::optional<std::string> font;
        std::optional<int> wraplength;
        // An empty type becomes "info". The default title is not always the capitalised type:
        // "ask" is titled "Question".
        std::string expected_type, expected_title, expected_font, expected_wraplength;
    } cases[] = {
        {"", std::nullopt, std::nullopt, std::nullopt, "info", "Info", "Helvetica 12", "300"},
        {"error", "", "", 0, "error", "Error", "Helvetica 12", "300"},
        {"warning", std::nullopt, std::nullopt, 400, "warning", "Warning", "Helvetica 12", "400"},
        {"ask", "Please confirm", "Courier 9", std::nullopt, "ask", "Please confirm", "Courier 9",
         "300"},
        {"ask", std::nullopt, std::nullopt, std::nullopt, "ask", "Question", "Helvetica 12", "300"},
    };
    for (const auto& c : cases) {
        MessageDialogOptions options;
        options.title = c.title;
        options.font = c.font;
        options.wraplength = c.wraplength;
        const auto dialog = open(c.type, "Text", options);
        const std::string text = dialog->window + ".body.text";
        EXPECT_EQ(dialog->message_type, c.expected_type) << c.type;
        EXPECT_EQ(call({"wm", "title", dialog->window}), c.expected_title) << c.type;
        EXPECT_EQ(call({text, "cget", "-font"}), c.expected_font) << c.type;
        EXPECT_EQ(call({text, "cget", "-wraplength"}), c.expected_wraplength) << c.type;
        EXPECT_EQ(call({dialog->window + ".body.icon", "cget", "-image"}),
                  dialog->icons.at(c.expected_type))
            << c.type;
        // Calls the click handler directly with a label, without a widget or a key, to finish this
        // dialog before the next round opens another.
        dialog->_on_button_click("OK");
    }
}

TEST_F(MessageDialogTest, CustomIconWithTwoButtons) {
    if (test::ran_in_sandbox()) return;
    // 20 pixels wide, so the width shows whether the custom picture or a 64 pixel default was
    // loaded.
    write_png("custom.png", 20);
    MessageDialogOptions options;
    options.buttons = {"Yes", "No"};
    options.icon = (work_.path() / "custom.png").string();
    const auto dialog = open("ask", "Connect?", options);
    EXPECT_EQ(image_width(dialog->icons.at("ask")), 20);
    EXPECT_EQ(image_width(dialog->icons.at("info")), 64);  // only the dialog's own type
    // With the default icon and one button this padding is "15", as the layout test shows.
    EXPECT_EQ(info("grid", dialog->window + ".body.icon")["-pady"], "5 15");
    for (const auto& button : dialog->buttons_widgets) {
        // Two buttons are spread wide apart, 50 against the 10 used for a single button.
        EXPECT_EQ(info("pack", button)["-padx"], "50");
        EXPECT_EQ(info("pack", button)["-pady"], "15");
    }

    // Three buttons keep the narrow spacing.
    options.buttons = {"Yes", "No", "Cancel"};
    // The first dialog has not been closed, so this one opens while the other still exists.
    const auto three = open("ask", "Connect?", options);
    EXPECT_EQ(info("pack", three->buttons_widgets[1])["-padx"], "10");
}

TEST_F(MessageDialogTest, MissingCustomIconIsIgnoredSilently) {
    if (test::ran_in_sandbox()) return;
    MessageDialogOptions options;
    // A custom icon that does not exist falls back without a message, unlike a file that exists
    // but cannot be read, which is reported.
    options.icon = (work_.path() / "no-such-icon.png").string();
    testing::internal::CaptureStdout();
    const auto dialog = open("info", "Hello", options);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(image_width(dialog->icons.at("info")), 64);
}

TEST_F(MessageDialogTest, UnreadableIconsAreReported) {
    if (test::ran_in_sandbox()) return;
    // Two different failures: the custom picture for the dialog's own type, and the default
    // picture of a type that this dialog does not even show. Icons of all types are loaded, so
    // both are reported.
    test::write_file(work_.path() / "broken.png", "not a picture");
    test::write_file(work_.path() / "tovu-icons/64/warning.png", "not a picture either");
    // Tk's own error texts are collected by loading the same files directly, which keeps the
    // expected output free of Tk's exact wording.
    std::string custom_error, default_error;
    try {
        call({"image", "create", "photo", "-file", "broken.png"});
    } catch (const platform::TclError& e) {
        custom_error = e.what();
    }
    try {
        // The path is spelled like this, with "./", because the file name is part of Tk's message
        // and the output is compared character by character.
        call({"image", "create", "photo", "-file", "./tovu-icons/64/warning.png"});
    } catch (const platform::TclError& e) {
        default_error = e.what();
    }

    MessageDialogOptions options;
    options.icon = "broken.png";
    testing::internal::CaptureStdout();
    const auto dialog = open("error", "Hello", options);
    const std::string output = testing::internal::GetCapturedStdout();
    // The order matters too: "error" reports its custom icon and then loads the default without a
    // further message, while "warning" has nothing to fall back on and ends with an empty picture.
    EXPECT_EQ(output, "Erro on loading individual icon 'error': " + custom_error + "\n" +
                          " Try to use the default icon\n" +
                          "Error on load Icon 'warning': " + default_error + "\n" +
                          "⚠️ No Icon found for 'warning'. Using the standard Tk icon.\n");
    EXPECT_EQ(image_width(dialog->icons.at("error")), 64);  // the default after all
    EXPECT_EQ(image_width(dialog->icons.at("warning")), 0);
    EXPECT_EQ(image_width(dialog->icons.at("ask")), 64);
}

TEST_F(MessageDialogTest, NoIconFileAtAllShowsNoPicture) {
    if (test::ran_in_sandbox()) return;
    // Relative to the work folder, so this removes the icons that SetUp wrote there.
    fs::remove_all("tovu-icons");
    testing::internal::CaptureStdout();
    const auto dialog = open("error", "No pictures here");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Each type still has an image, just an empty one, so the label can refer to a valid image
    // name.
    for (const auto& [type, image] : dialog->icons) EXPECT_EQ(image_width(image), 0) << type;
    EXPECT_TRUE(exists(dialog->window));
    EXPECT_EQ(call({dialog->window + ".body.icon", "cget", "-image"}), dialog->icons.at("error"));
}

TEST_F(MessageDialogTest, ClosingBeforeTheFadeInLeavesNothingPending) {
    if (test::ran_in_sandbox()) return;
    // A weak pointer watches the dialog without keeping it alive.
    std::weak_ptr<MessageDialog> weak;
    {
        // The inner block drops the test's own reference at its end; what remains after that must
        // come from the dialog's side.
        const auto dialog = open("info", "Quick");
        weak = dialog;
        // The one timer is the pending fade-in; closing the window has to cancel it.
        EXPECT_EQ(pending_timers(), 1);
        close_window(*dialog);
    }
    EXPECT_EQ(pending_timers(), 0);
    // The dialog lived while its window did and goes with its commands.
    testing::internal::CaptureStderr();
    // Waits past the 200 ms of the fade-in, so a timer left behind would fire now, on a window
    // that no longer exists, and its error would show up on standard error.
    run_events_for(250);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(weak.expired());
    // Unlike pending_timers(), this counts idle callbacks as well. The timer of run_events_for has
    // already fired by now.
    EXPECT_EQ(call({"after", "info"}), "");
}

TEST_F(MessageDialogTest, DialogLivesWhileItsWindowDoes) {
    if (test::ran_in_sandbox()) return;
    // The returned shared pointer is a temporary that dies with this statement, so from here on
    // the test holds no reference that could keep the dialog alive.
    std::weak_ptr<MessageDialog> weak = open("info", "Kept alive by its window");
    ASSERT_FALSE(weak.expired());
    // The path is copied because it is still needed after the dialog object is gone.
    const std::string window = weak.lock()->window;
    run_events_for(50);
    ASSERT_FALSE(weak.expired());
    call({"focus", "-force", window + ".body.buttons.b0"});
    press("Return");  // the OK button has the focus
    EXPECT_FALSE(exists(window));
    // It goes once the events of the closing have run; on a loaded machine that takes longer.
    for (int waited = 0; waited < 2000 && !weak.expired(); waited += 10) run_events_for(10);
    // The loop above stops early on success and gives up after 200 rounds of 10 ms, so a dialog
    // that is never released fails here instead of hanging the test.
    EXPECT_TRUE(weak.expired());
}

TEST_F(MessageDialogTest, TextsAreShownAsTextAndRunNothing) {
    if (test::ran_in_sandbox()) return;
    // Holds what Tcl treats specially: a command in brackets, a variable, quotes, a backslash and
    // braces. If any of it were evaluated as a script, ::tovu_ran would come into existence.
    const std::string nasty = "{[set ::tovu_ran 1]} $tcl_version \"quoted\" \\ [ { ] }";
    MessageDialogOptions options;
    // The second label would set 2 instead of 1, which tells the two sources apart when looking
    // into a failure.
    options.buttons = {nasty, "Cancel [set ::tovu_ran 2]"};
    options.title = nasty;
    const auto dialog = open("error", nasty, options);
    EXPECT_EQ(call({dialog->window + ".body.text", "cget", "-text"}), nasty);
    EXPECT_EQ(call({"wm", "title", dialog->window}), nasty);
    EXPECT_EQ(call({dialog->buttons_widgets[0], "cget", "-text"}), nasty);
    call({dialog->buttons_widgets[0], "invoke"});
    EXPECT_FALSE(exists(dialog->window));
    // The label matches no known answer, so it counts as false, like "Maybe" in the table of
    // results.
    EXPECT_EQ(dialog->result, Result(false));
    EXPECT_EQ(call({"info", "exists", "::tovu_ran"}), "0");
}

TEST_F(MessageDialogTest, PlainButtonsTakeTheDialogStyle) {
    if (test::ran_in_sandbox()) return;
    // A plain themed button made before any dialog, like the log tab's Clear Log button.
    call({"ttk::button", ".clear", "-text", "Clear Log"});
    // `lookup` also finds values inherited from the theme, so it reports the font that existing
    // buttons really use, not just what was set on TButton.
    EXPECT_NE(call({"ttk::style", "lookup", "TButton", "-font"}), "Helvetica 11");
    // The style belongs to the interpreter, not to the dialog, so opening one dialog is enough to
    // change the button made earlier.
    open("info", "Hello");
    EXPECT_EQ(call({"winfo", "class", ".clear"}), "TButton");
    EXPECT_EQ(call({"ttk::style", "lookup", "TButton", "-font"}), "Helvetica 11");
    EXPECT_EQ(call({"ttk::style", "lookup", "TButton", "-padding"}), "5");
}

TEST_F(MessageDialogTest, ChildOfAGivenMaster) {
    if (test::ran_in_sandbox()) return;
    call({"toplevel", ".main"});
    MessageDialogOptions options;
    options.master = ".main";
    const auto dialog = open("info", "Child", options);
    EXPECT_EQ(call({"winfo", "parent", dialog->window}), ".main");
    // The master determines the place in the widget tree only; the dialog is not made transient
    // for it and remains a toplevel of its own.
    EXPECT_EQ(call({"wm", "transient", dialog->window}), "");
    EXPECT_EQ(call({"winfo", "toplevel", dialog->window}), dialog->window);
}

TEST_F(MessageDialogTest, InstalledIconFolderComesBeforeTheWorkingFolder) {
    if (test::ran_in_sandbox()) return;
    // What the first install leaves: the 64 pixel pictures below /usr/share, here 40
    // pixels wide to tell them from the working folder's; the question mark is missing.
    for (const char* name : {"error", "info", "warning"}) {
        // An absolute path outside the work folder. SetUp removes this folder again before the
        // next test in the sandbox, so the pictures do not leak into other tests.
        write_png(std::string(MessageDialog::DEFAULT_ICON_PATH) + "/64/" + name + ".png", 40);
    }
    const auto dialog = open("error", "Installed");
    // The system folder is chosen although one of its pictures is missing; the fallback to the
    // working folder is made per picture, as the widths of 40 and 64 below show.
    EXPECT_EQ(dialog->icon_path, "/usr/share/icons/tovu-icons");
    EXPECT_EQ(image_width(dialog->icons.at("error")), 40);
    EXPECT_EQ(image_width(dialog->icons.at("info")), 40);
    EXPECT_EQ(image_width(dialog->icons.at("ask")), 64);  // from the working folder
    EXPECT_EQ(call({dialog->window + ".body.icon", "cget", "-image"}), dialog->icons.at("error"));
}

}  // namespace
}  // namespace tovu
