// The window stays alive while it works: it answers the desktop's "are you alive?" ping
// (_NET_WM_PING, which a desktop sends when the user clicks or closes a window, offering to
// force-quit it after about 5 s without an answer), takes no clicks or keys meant for it while
// an action runs, and asks before it closes while a root script runs. The shipped demo
// executable, driven from outside with real X input and the window manager's messages.

#include "e2e/end_to_end.h"
#include "support/ping_answers.h"

namespace tovu {
namespace {

using namespace e2e;
namespace fs = std::filesystem;

const std::string PINGS = R"(
PING=')" + test::driver_path("x_ping_driver") +
                          R"('
# ping_start PHASE: pings the main window until ping_end, into /tmp/e2e/pings-PHASE.
ping_start() {
    rm -f /tmp/e2e/ping-stop
    "$PING" "$WINDOW_TITLE" "/tmp/e2e/pings-$1" /tmp/e2e/ping-stop 100 &
    ping_pid=$!
}
ping_end() { : >/tmp/e2e/ping-stop && wait "$ping_pid"; }
# The window manager's close button.
window_close_button() { "$PING" --close "$WINDOW_TITLE"; }
)";

// Every ping of the phase answered in time.
void expect_alive(const fs::path& upper, const std::string& phase, std::size_t at_least) {
    SCOPED_TRACE(phase);
    test::expect_pings_answered(upper / ("tmp/e2e/pings-" + phase), at_least);
}

// An install whose download trickles in, with clicks and keys on the window meanwhile; then the
// uninstall, which first waits for another user's root script and then runs slowly itself; and
// before both, the first refresh, whose release query stalls for 3 s. The window answers all the
// while, and the clicks and keys during the install did nothing, then or afterwards.
TEST_F(EndToEnd, WindowAnswersTheDesktopWhileItWorksAndTakesNoInputMeanwhile) {
    server->set_control(R"({"routes": {
        "/api/v1/repos/vorlek/Tarn-Ix/releases": {"mode": "stall_headers", "seconds": 3},
        "/vorlek/shared_libs/archive/main.zip": {"mode": "trickle", "chunk": 128,
                                                 "interval_ms": 60}}})");
    // The uninstall's removals, as root, take 0.3 s each; another user's root script (one
    // that only root can start) runs for 4 s once the uninstall is asked for.
    const std::string setup =
        "printf '#!/bin/sh\\n[ -n \"${PKEXEC_UID:-}\" ] && sleep 0.3\\nexec /usr/bin/rm \"$@\"\\n' "
        ">/usr/sbin/rm && chmod 755 /usr/sbin/rm && printf 'sleep 4\\n' "
        ">/tmp/tovutools-ab12cd.sh";
    const std::string steps = PINGS + R"(
ping_start refresh && window_wait_ready && ping_end &&
window_select skrivo && ping_start install && window_press install &&
window_wait_for '^Log: Created install script: ' 1 30 &&
window_press refresh && window_press uninstall && window_press install &&
window_click_at "$CARD_X" "$CARD_Y_redevo" && xdotool key --clearmodifiers Down space Return &&
window_find Info 120 >/dev/null && ping_end && window_close_dialog Info &&
window_wait_for '^Log: === Status refresh completed ===$' 2 60 &&
{ setsid bash /tmp/tovutools-ab12cd.sh & } && sleep 0.5 &&
ping_start uninstall && window_press uninstall &&
window_find Info 120 >/dev/null && ping_end && window_close_dialog Info &&
window_wait_for '^Log: === Status refresh completed ===$' 3 60)";
    const auto s = run(steps, setup, /*launch_only=*/true);
    expect_clean_interrupt(s);
    expect_alive(upper, "refresh", 10);
    expect_alive(upper, "install", 10);
    expect_alive(upper, "uninstall", 20);

    // One install and one uninstall, each one refresh after it, and nothing else.
    EXPECT_EQ(count_lines(s.console, "Log: Created install script: "), 1) << s.report;
    EXPECT_EQ(count_lines(s.console, "Log: Created uninstall script: "), 1) << s.report;
    EXPECT_EQ(refreshes(s.console).size(), 3u) << s.report;
    EXPECT_EQ(count_lines(s.console, "Log: Selected project: Tarn-Ix"), 0) << s.report;
    EXPECT_EQ(count_lines(s.console, "Log: ERROR"), 0) << s.report;
    EXPECT_EQ(count_lines(s.console,
                          "Log: Waiting for another installation or uninstallation "
                          "to end, started by root at "),
              1)
        << s.report;
    EXPECT_FALSE(present(upper / "usr/local/bin/skrivo")) << s.report;
}

// The close button while the install's root script runs asks first; "Close" ends the installer
// at once, the script runs to its end as root and the console names where its output went;
// "Keep open" leaves the window and the install as they were.
TEST_F(EndToEnd, ClosingWhileARootScriptRunsAsksFirst) {
    const std::string slow_apt =
        "printf '#!/bin/sh\\n: >/run/tovu-e2e/apt-started\\nfor i in 1 2 3 4 5 6 7 8 9 10; do "
        "echo \"apt stand-in: line $i\"; sleep 0.3; done\\n' >/run/tovu-e2e/bin/apt && ";
    const std::string start = PINGS + slow_apt +
                              "window_select redevo && window_press install && "
                              "session_wait_file /run/tovu-e2e/apt-started && window_close_button "
                              "&& question=$(window_find Question 10) && "
                              "xdotool windowfocus --sync \"$question\" && ";
    for (const bool close : {true, false}) {
        SCOPED_TRACE(close ? "Close" : "Keep open");
        fresh_root();
        const auto s = run(
            start + (close ? "xdotool key --clearmodifiers Return && session_wait_exit 10 && "
                             "script='^(/usr/bin/)?bash /tmp/e2e/tmp/' && "
                             "for i in $(seq 300); do pgrep -f \"$script\" >/dev/null || break; "
                             "sleep 0.1; done && ! pgrep -f \"$script\" >/dev/null"
                           : "xdotool key --clearmodifiers Right Return && sleep 0.5 && "
                             "! window_exists Question && window_close_dialog Info"));
        // The install ran to its end either way.
        EXPECT_EQ(fs::read_symlink(upper / "usr/local/bin/redevo"), "/usr/local/bin/redevo.py")
            << s.report;
        const std::string notice =
            "The installation or uninstallation goes on as root. Its output goes to:";
        if (close) {
            EXPECT_EQ(s.steps, 0) << s.report;
            ASSERT_TRUE(fs::exists(upper / "tmp/e2e/installer-exit")) << s.report;
            EXPECT_EQ(test::read_file(upper / "tmp/e2e/installer-exit"), "0\n") << s.report;
            EXPECT_EQ(count_lines(s.console, notice), 1) << s.report;
            EXPECT_NE(s.console.find(notice + "\n  /home/tovu-user/.local/state/"
                                              "tovutools-installer/root-script.stdout\n"),
                      std::string::npos)
                << s.report;
            EXPECT_EQ(s.console.find("Application interrupted by user."), std::string::npos)
                << s.report;
            EXPECT_FALSE(bundle_folder_left(upper)) << s.report;
        } else {
            expect_clean_interrupt(s);
            EXPECT_EQ(count_lines(s.console, "Log: === Tarn-Ix installation successfully! ==="), 1)
                << s.report;
            EXPECT_EQ(s.console.find(notice), std::string::npos) << s.report;
        }
    }
}

// The close button during a refresh, or while pkexec still asks for the password (the
// stand-in holds the request), closes the window at once: the work ends where it waits, with
// no question, and no root script runs.
TEST_F(EndToEnd, ClosingDuringARefreshOrThePasswordRequestClosesAtOnce) {
    const std::string close = "window_close_button && session_wait_exit 3";
    for (const bool password : {false, true}) {
        SCOPED_TRACE(password ? "password request" : "refresh");
        fresh_root();
        server->set_control(password ? "{}"
                                     : R"({"routes": {"/api/v1/repos/vorlek/Tarn-Ix/releases":
                                          {"mode": "stall_headers"}}})");
        const auto s = password
                           ? run(PINGS +
                                     "window_select redevo && window_press install && "
                                     "session_wait_file /run/tovu-sandbox/pkexec-held && " +
                                     close,
                                 "touch /run/tovu-sandbox/pkexec-hold", false, Runner::stand_in)
                           : run(PINGS +
                                     "window_wait_for '^Log: Checking\\.\\.\\. Tarn-Ix$' && "
                                     "session_wait_connection \"$REPOSITORY_PORT\" && " +
                                     close,
                                 "true", /*launch_only=*/true);
        EXPECT_EQ(s.steps, 0) << s.report;
        ASSERT_TRUE(fs::exists(upper / "tmp/e2e/installer-exit")) << s.report;
        EXPECT_EQ(test::read_file(upper / "tmp/e2e/installer-exit"), "0\n") << s.report;
        EXPECT_EQ(count_lines(s.console, "Log: === Status refresh completed ==="), password ? 1 : 0)
            << s.report;
        EXPECT_EQ(s.console.find("goes on as root"), std::string::npos) << s.report;
        EXPECT_EQ(s.console.find("Application interrupted by user."), std::string::npos)
            << s.report;
        EXPECT_EQ(s.console.find("Exception"), std::string::npos) << s.report;
        EXPECT_EQ(count_lines(s.console, "Log: ERROR"), 0) << s.report;
        EXPECT_FALSE(present(upper / "usr/local/bin/redevo")) << s.report;
        EXPECT_FALSE(bundle_folder_left(upper)) << s.report;
    }
}

}  // namespace
}  // namespace tovu
