// Entry point: the fixed start-up sequence, then the main window until it is closed.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "config/locale_strings.h"
#include "config/manager.h"
#include "engine/script_runner.h"
#include "platform/bundle.h"
#include "platform/forked_helper.h"
#include "platform/interrupt.h"
#include "platform/tcl.h"
#include "probe/early_python_probes.h"
#include "ui/gdk_monitor.h"
#include "ui/main_window.h"
#include "ui/message.h"

namespace {

using tovu::LocaleStrings;
using tovu::TovuToolsAppConfig;

// The private bundle folder goes on every way out, a terminating signal included. The
// removal is async-signal-safe (no allocation, no lock), so a signal that arrives inside
// malloc cannot hang the program. A root script that still runs goes on; the console says
// where its output goes.
void end_on_signal(int signal_number) {
    tovu::announce_unfinished_root_script();
    tovu::platform::remove_bundle_data_dir();
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

void remove_bundle_on_termination() {
    struct sigaction action {};
    action.sa_handler = end_on_signal;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGTERM, SIGHUP, SIGQUIT, SIGINT}) sigaddset(&action.sa_mask, s);
    for (int s : {SIGTERM, SIGHUP, SIGQUIT, SIGINT}) ::sigaction(s, &action, nullptr);
    // exit() from a library (Xlib's, when the X connection breaks) ends the program too.
    std::atexit([] {
        tovu::announce_unfinished_root_script();
        tovu::platform::remove_bundle_data_dir();
    });
}

// The interpreter of the window, with Tk loaded and its main window withdrawn. Tk's start
// is the longest single step before the window, so it runs while the python3 probes do.
// When Tk cannot start (no display), the window meets the same failure where it always did,
// after the banner; when the interpreter cannot be made at all, the window makes its own.
std::unique_ptr<tovu::platform::Tcl> start_toolkit() {
    try {
        auto tcl = std::make_unique<tovu::platform::Tcl>(false);
        try {
            tcl->init_tk();
            tcl->call({"wm", "withdraw", "."});
        } catch (const tovu::platform::TclError&) {
            // Kept, with the reason, for the window.
        }
        return tcl;
    } catch (const tovu::platform::TclError&) {
        return nullptr;
    }
}

// Work done beside the start-up by a helper process, in the order it is needed: the
// configuration's python3 probes, then the monitor reading for the window's centring (GDK's
// start is the second longest step before the window).
constexpr std::size_t GDK_READING_JOB = TovuToolsAppConfig::HOST_PYTHON_PROBES;

std::vector<tovu::platform::ForkedHelper::Job> helper_jobs() {
    std::vector<tovu::platform::ForkedHelper::Job> jobs(TovuToolsAppConfig::HOST_PYTHON_PROBES,
                                                        tovu::python_probe_job);
    jobs.emplace_back(tovu::gdk_reading_job);
    return jobs;
}

// Steps 1 to 4: configuration, resource copy, translations, message catalogue; gives the
// window's interpreter. A failure here is not caught by the entry point's guard.
std::unique_ptr<tovu::platform::Tcl> start_up(tovu::platform::ForkedHelper& helper) {
    tovu::platform::unpack_own_bundle();
    auto toolkit = start_toolkit();
    // The probes' answers, and their console lines, come in order as the configuration asks.
    std::size_t probe = 0;
    TovuToolsAppConfig::create([&helper, &probe] {
        return tovu::python_probe_answer(probe < GDK_READING_JOB ? helper.take(probe++)
                                                                 : std::nullopt);
    });
    TovuToolsAppConfig::extract_data_files();
    LocaleStrings::create(TovuToolsAppConfig::setup_translations());
    return toolkit;
}

void show_fatal_error_dialog(const std::string& text) {
    try {
        tovu::platform::Tcl tcl;
        tcl.call({"wm", "withdraw", "."});
        auto dialog = tovu::MessageDialog::open(tcl, "error", text);
        dialog->show();
    } catch (...) {
        // No display, or the toolkit failed again: the console line already said it.
    }
}

// The entry point proper: banner, working folder, the window, and its guard. False after a
// fatal error, so that scripts and launchers can tell it from a normal end or an interrupt.
bool run_entry_point(std::unique_ptr<tovu::platform::Tcl> toolkit) {
    const auto& msgs = tovu::msgs();
    std::cout << "=== " << TovuToolsAppConfig::APP_NAME << " v " << TovuToolsAppConfig::VERSION
              << " ===" << std::endl;
    std::cout << tovu::text(msgs.MSGL, "working_dir") << std::filesystem::current_path().string()
              << std::endl;
    tovu::platform::install_interrupt_handler();
    try {
        tovu::TovuToolsGUI gui(toolkit ? std::move(*toolkit) : tovu::platform::Tcl(false));
        gui.run();
    } catch (const tovu::platform::Interrupted&) {
        std::cout << tovu::text(msgs.MSGL, "user_interuppt") << std::endl;
    } catch (const std::exception& e) {
        std::cout << tovu::text(msgs.MSGL, "fatal_error") << e.what() << std::endl;
        show_fatal_error_dialog(tovu::text(msgs.MSGL, "fatal_app_error") + e.what());
        return false;
    }
    return true;
}

}  // namespace

int main() {
    remove_bundle_on_termination();
    tovu::platform::ForkedHelper helper(helper_jobs());
    // Only after the fork: the helper itself reads the monitor with GDK.
    tovu::take_gdk_reading_from([&helper] { return helper.take(GDK_READING_JOB); });
    std::unique_ptr<tovu::platform::Tcl> toolkit;
    try {
        toolkit = start_up(helper);
    } catch (const std::exception& e) {
        std::cerr << TovuToolsAppConfig::APP_NAME << ": " << e.what() << std::endl;
        tovu::platform::remove_bundle_data_dir();
        return 1;
    }
    const bool ended_normally = run_entry_point(std::move(toolkit));
    std::cout.flush();
    tovu::announce_unfinished_root_script();
    tovu::platform::remove_bundle_data_dir();
    return ended_normally ? 0 : 1;
}
