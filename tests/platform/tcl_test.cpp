#include "platform/tcl.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/interrupt.h"
#include "platform/tcl_boundary.h"
#include "support/test_env.h"

namespace tovu::platform {
namespace {

TEST(Tcl, TextsWithTclSyntaxStayTextsThroughArgumentVectors) {
    Tcl tcl(false);
    const std::string nasty = "{[set ::owned 1]} $::env(HOME) \" \\ }";
    EXPECT_EQ(tcl.call({"set", "value", nasty}), nasty);
    EXPECT_EQ(tcl.call({"string", "length", nasty}), std::to_string(nasty.size()));
    EXPECT_THROW(tcl.call({"set", "::owned"}), TclError);  // nothing ran
}

// The script libraries come from the folder the program names, whatever the environment
// says, and no package is looked for in other folders.
TEST(Tcl, ScriptLibrariesComeFromTheNamedFolderAlone) {
    test::TempDir elsewhere("tovu-tcl-elsewhere");
    test::write_file(elsewhere / "pkgIndex.tcl",
                     "package ifneeded tovuprobe 1.0 {package provide tovuprobe 1.0}\n");
    test::write_file(elsewhere / "tovumodule-1.0.tm", "package provide tovumodule 1.0\n");
    const std::string library = std::string(TOVU_BUILD_DIR) + "/script-library";
    struct SetEnv {
        const char* name;
        ~SetEnv() { ::unsetenv(name); }
    } tcl_library{"TCL_LIBRARY"}, tk_library{"TK_LIBRARY"}, tcllibpath{"TCLLIBPATH"},
        tm_path{"TCL8_6_TM_PATH"};
    ::setenv("TCL_LIBRARY", elsewhere.path().c_str(), 1);
    ::setenv("TK_LIBRARY", elsewhere.path().c_str(), 1);
    ::setenv("TCLLIBPATH", elsewhere.path().c_str(), 1);
    ::setenv("TCL8_6_TM_PATH", elsewhere.path().c_str(), 1);

    Tcl tcl;
    EXPECT_EQ(tcl.call({"set", "::tcl_library"}), library + "/tcl8.6");
    EXPECT_EQ(tcl.call({"set", "::tk_library"}), library + "/tk8.6");
    EXPECT_EQ(tcl.call({"encoding", "dirs"}), library + "/tcl8.6/encoding");
    EXPECT_THROW(tcl.call({"package", "require", "tovuprobe"}), TclError);
    EXPECT_THROW(tcl.call({"package", "require", "tovumodule"}), TclError);
    // Loaded on first use from the library: word motions, Tab traversal.
    EXPECT_EQ(tcl.call({"tcl_endOfWord", "ab cd", "0"}), "2");
    EXPECT_EQ(tcl.call({"info", "procs", "::tk_focusNext"}), "");
    tcl.call({"auto_load", "tk_focusNext"});
    EXPECT_EQ(tcl.call({"info", "procs", "::tk_focusNext"}), "::tk_focusNext");
}

TEST(Tcl, ScriptsBuiltAsListsRunTheirWordsLiterally) {
    Tcl tcl(false);
    std::vector<std::string> seen;
    tcl.create_command("::test::record", [&](const Tcl::Args& args) {
        seen = args;
        return std::string("done");
    });
    const std::string script = Tcl::script({"::test::record", "[exit 3]", "a b", "$x"});
    EXPECT_EQ(tcl.call({"eval", script}), "done");
    EXPECT_EQ(seen, (std::vector<std::string>{"[exit 3]", "a b", "$x"}));
    EXPECT_EQ(tcl.split_list(Tcl::script({"x", "{", "y z"})),
              (std::vector<std::string>{"x", "{", "y z"}));
}

TEST(Tcl, CppExceptionsBecomeTclErrorsAtTheBoundary) {
    Tcl tcl(false);
    tcl.create_command("::test::fail", [](const Tcl::Args&) -> std::string {
        throw std::runtime_error("broken [on purpose]");
    });
    EXPECT_EQ(tcl.call({"catch", "::test::fail", "message"}), "1");
    EXPECT_EQ(tcl.call({"set", "message"}), "broken [on purpose]");
    try {
        tcl.call({"::test::fail"});
        FAIL();
    } catch (const TclError& e) {
        EXPECT_EQ(std::string(e.what()), "broken [on purpose]");
    }
}

TEST(Tcl, InterruptInsideNestedHandlersEndsThemAllAndIsReportedOnce) {
    Tcl tcl(false);
    int outer_steps = 0;
    tcl.create_command("::test::inner", [&](const Tcl::Args&) -> std::string {
        ::raise(SIGINT);              // as a Ctrl+C in the terminal would
        tcl.call({"set", "x", "1"});  // the next evaluation notices it
        return "unreachable";
    });
    tcl.create_command(
        "::test::outer",
        [&](const Tcl::Args&) -> std::string {
            ++outer_steps;
            tcl.call({"catch", "::test::inner"});  // a nested handler swallowing the error...
            ++outer_steps;                         // ...must not let the outer one go on
            return "unreachable";
        },
        CtrlCEnds::work);
    install_interrupt_handler();
    EXPECT_EQ(tcl.call({"catch", "::test::outer", "message"}), "1");
    EXPECT_EQ(tcl.call({"set", "message"}), "KeyboardInterrupt");
    EXPECT_EQ(outer_steps, 1);
    EXPECT_FALSE(interrupt_pending());
    EXPECT_EQ(handler_depth(), 0);
    ::signal(SIGINT, SIG_DFL);
}

// The moment a Ctrl+C once went lost: it lands while a short handler runs (the timer's look
// at a root script left running, a click). That handler runs to its end and the event loop,
// which stops on a pending interrupt, ends: the user wanted the program to end. Work (an
// action, a refresh) ends at once instead, and the loop goes on.
TEST(Tcl, CtrlCInsideAHandlerEndsTheEventLoopOrOnlyTheWork) {
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_FAIL() << "DISPLAY is not set: run the suite under Xvfb (tools/test does)";
    // Work first: once it has ended, a short handler must not count as work any longer.
    for (const bool work : {true, false}) {
        SCOPED_TRACE(work ? "work" : "a short handler after work");
        Tcl tcl(true);
        tcl.wake_on_interrupt();
        bool finished = false, went_on = false;
        tcl.create_command("::test::went_on", [&](const Tcl::Args&) {
            went_on = true;
            return std::string();
        });
        tcl.create_command(
            "::test::look",
            [&](const Tcl::Args&) {
                tcl.call({"after", "100", "::test::went_on"});
                ::raise(SIGINT);  // as a Ctrl+C in the terminal would
                tcl.call({"set", "looked", "1"});
                finished = true;
                return std::string();
            },
            work ? CtrlCEnds::work : CtrlCEnds::program);
        tcl.call({"after", "10", "::test::look"});
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        tcl.main_loop([&] {
            return !interrupt_pending() && !went_on && std::chrono::steady_clock::now() < until;
        });
        EXPECT_EQ(finished, !work);
        EXPECT_EQ(take_interrupt(), !work) << "the loop ended with the interrupt pending";
        EXPECT_EQ(went_on, work);
        EXPECT_EQ(handler_depth(), 0);
        tcl.call({"destroy", "."});
    }
    ::signal(SIGINT, SIG_DFL);
}

TEST(Tcl, WidgetOptionsAreReadBack) {
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_FAIL() << "DISPLAY is not set: run the suite under Xvfb (tools/test does)";
    Tcl tcl(true);
    tcl.call({"label", ".l", "-text", "[not a command]", "-fg", "#2c3e50"});
    EXPECT_EQ(tcl.cget(".l", "-text"), "[not a command]");
    EXPECT_EQ(tcl.cget(".l", "-fg"), "#2c3e50");
    tcl.configure(".l", {"-bg", "white"});
    EXPECT_EQ(tcl.cget(".l", "-bg"), "white");
    tcl.call({"destroy", "."});
}

TEST(Tcl, AHandedOverInterpreterKeepsItsCommandsAndItsTkFailure) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr)
        GTEST_FAIL() << "DISPLAY is not set: run the suite under Xvfb (tools/test does)";
    const std::string usable = display;
    Tcl first(false);
    first.create_command("::tovu::echo", [](const Tcl::Args& args) { return args.at(0); });
    first.call({"set", "kept", "yes"});
    // Tk fails on a display that does not exist...
    first.call({"set", "::env(DISPLAY)", ":2147483647"});
    std::string reason;
    try {
        first.init_tk();
    } catch (const TclError& e) {
        reason = e.what();
    }
    first.call({"set", "::env(DISPLAY)", usable});
    EXPECT_NE(reason.find("couldn't connect to display"), std::string::npos) << reason;

    Tcl second(std::move(first));
    EXPECT_EQ(second.call({"::tovu::echo", "{[set kept]}"}), "{[set kept]}");
    EXPECT_EQ(second.call({"set", "kept"}), "yes");
    // ...and that failure stands, though a display could now be reached: the interpreter may
    // hold a half-done Tk.
    try {
        second.init_tk();
        ADD_FAILURE() << "Tk was tried again";
    } catch (const TclError& e) {
        EXPECT_EQ(e.what(), reason);
    }
    EXPECT_FALSE(second.has_tk());
}

}  // namespace
}  // namespace tovu::platform
