// Entry point: the fixed start-up sequence, then the main window until it is closed.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <vector>

#include "config/locale_strings.h"
#include "config/manager.h"
#include "platform/bundle.h"
#include "platform/interrupt.h"
#include "platform/tcl.h"
#include "probe/detector.h"
#include "probe/early_python_probe.h"
#include "ui/main_window.h"
#include "ui/message.h"

namespace {

using tovu::LocaleStrings;
using tovu::TovuToolsAppConfig;

// The private bundle folder goes on every way out, a terminating signal included. The
// removal is async-signal-safe (no allocation, no lock), so a signal that arrives inside
// malloc cannot hang the program.
void end_on_signal(int signal_number) {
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
    std::atexit([] { tovu::platform::remove_bundle_data_dir(); });
}

// Steps 1 to 4: configuration, resource copy, translations, message catalogue. A failure
// here is not caught by the entry point's guard.
void start_up() {
    // The configuration's host Python probes start first and run beside the unpacking;
    // their answers, and their console lines, come in order as the configuration asks.
    std::vector<tovu::EarlyPythonProbe> probes(TovuToolsAppConfig::HOST_PYTHON_PROBES);
    std::size_t next_probe = 0;
    tovu::platform::unpack_own_bundle();
    TovuToolsAppConfig::create([&probes, &next_probe] {
        return next_probe < probes.size() ? probes[next_probe++].collect()
                                          : tovu::Detector::get_host_python_version();
    });
    TovuToolsAppConfig::extract_data_files();
    LocaleStrings::create(TovuToolsAppConfig::setup_translations());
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

// The entry point proper: banner, working folder, the window, and its guard.
void run_entry_point() {
    const auto& msgs = tovu::msgs();
    std::cout << "=== " << TovuToolsAppConfig::APP_NAME << " v " << TovuToolsAppConfig::VERSION
              << " ===" << std::endl;
    std::cout << tovu::text(msgs.MSGL, "working_dir") << std::filesystem::current_path().string()
              << std::endl;
    tovu::platform::install_interrupt_handler();
    try {
        tovu::TovuToolsGUI gui;
        gui.run();
    } catch (const tovu::platform::Interrupted&) {
        std::cout << tovu::text(msgs.MSGL, "user_interuppt") << std::endl;
    } catch (const std::exception& e) {
        std::cout << tovu::text(msgs.MSGL, "fatal_error") << e.what() << std::endl;
        show_fatal_error_dialog(tovu::text(msgs.MSGL, "fatal_app_error") + e.what());
    }
}

}  // namespace

int main() {
    remove_bundle_on_termination();
    try {
        start_up();
    } catch (const std::exception& e) {
        std::cerr << TovuToolsAppConfig::APP_NAME << ": " << e.what() << std::endl;
        tovu::platform::remove_bundle_data_dir();
        return 1;
    }
    run_entry_point();
    std::cout.flush();
    tovu::platform::remove_bundle_data_dir();
    return 0;
}
