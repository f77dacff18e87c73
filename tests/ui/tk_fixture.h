#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "platform/tcl.h"

namespace tovu::test {

// A fresh Tcl interpreter with Tk for each test; fails when there is no X display.
class TkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0') {
            GTEST_FAIL() << "DISPLAY is not set: run the suite under Xvfb (tools/test does)";
        }
        tcl_ = std::make_unique<platform::Tcl>(true);
    }
    void TearDown() override { tcl_.reset(); }

    platform::Tcl& tcl() { return *tcl_; }

  private:
    std::unique_ptr<platform::Tcl> tcl_;
};

}  // namespace tovu::test

// ---------------------------------------------------------------------------------------
// The installer's main window for tests: built in this process, or run by tests/ui/ui_driver
// inside the sandbox for everything that reads or changes system files or uses the network.

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/test_env.h"
#include "ui/main_window.h"

namespace tovu::test {

// The main window built in this process, in a fresh working folder (holding the bundle's
// icons unless asked otherwise). Its first refresh is cancelled, so nothing probes the
// network.
class MainWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0') {
            GTEST_FAIL() << "DISPLAY is not set: run the suite under Xvfb (tools/test does)";
        }
        previous_dir_ = std::filesystem::current_path();
    }
    void TearDown() override {
        gui_.reset();
        if (!previous_dir_.empty()) std::filesystem::current_path(previous_dir_);
    }

    TovuToolsGUI& build(bool with_icons = true, const ProjectMap* projects = nullptr,
                        bool with_theme = false) {
        if (with_icons) {
            std::filesystem::copy(build_dir() / "bundle-data" / "tovu-icons", work_ / "tovu-icons",
                                  std::filesystem::copy_options::recursive);
        }
        if (with_theme) {
            std::filesystem::copy(source_dir() / "resources" / "TK-Themes", work_ / "TK-Themes",
                                  std::filesystem::copy_options::recursive);
        }
        std::filesystem::current_path(work_.path());
        gui_ = projects != nullptr ? std::make_unique<TovuToolsGUI>(*projects)
                                   : std::make_unique<TovuToolsGUI>();
        gui_->create_gui();
        for (const auto& id : tcl().split_list(tcl().call({"after", "info"}))) {
            tcl().call({"after", "cancel", id});
        }
        // The pointer rests on the header: no card is under it, and the window has the
        // focus (without a window manager the focus follows the pointer).
        tcl().call({"update"});
        tcl().call({"event", "generate", ".", "<Motion>", "-warp", "1", "-x", "5", "-y", "5"});
        tcl().call({"update"});
        return *gui_;
    }

    TovuToolsGUI& gui() { return *gui_; }
    platform::Tcl& tcl() { return gui_->tcl; }
    std::string cget(const std::string& widget, const std::string& option) {
        return tcl().cget(widget, option);
    }
    std::vector<std::string> children(const std::string& widget) {
        return tcl().split_list(tcl().call({"winfo", "children", widget}));
    }
    // The log tab's whole text.
    std::string log() { return tcl().call({*gui_->log_text, "get", "1.0", "end-1c"}); }

  private:
    std::filesystem::path previous_dir_;
    TempDir work_{"tovu-window"};
    std::unique_ptr<TovuToolsGUI> gui_;
};

// A scenario for the main window inside the sandbox (see tests/ui/ui_driver.cpp for steps).
struct WindowScenario {
    std::string setup;                // bash run as root in the sandbox first (Debian host)
    std::string control = "{}";       // the repository server's control file
    bool repository_server = true;    // on the demo build's repository port
    bool internet_listener = true;    // on the demo build's internet-check port
    std::optional<std::string> user;  // run the window as this user
    bool real_pkexec = false;         // Debian's pkexec and polkitd instead of the stand-in
    std::vector<std::string> steps;

    WindowScenario& with_setup(std::string script) {
        setup += script;
        return *this;
    }
    WindowScenario& with_control(std::string json) {
        control = std::move(json);
        return *this;
    }
    WindowScenario& as_user(std::string name) {
        user = std::move(name);
        return *this;
    }
    // As the user whom the sandbox's polkit rules allow, through the real pkexec.
    WindowScenario& through_real_pkexec() {
        user = "tovu-user";
        real_pkexec = true;
        return *this;
    }
    WindowScenario& without_repository_server() {
        repository_server = false;
        return *this;
    }
    WindowScenario& without_internet() {
        internet_listener = false;
        return *this;
    }
    WindowScenario& with_steps(std::vector<std::string> list) {
        steps = std::move(list);
        return *this;
    }
};

// What the driver printed, split into its "@" records.
struct WindowRun {
    int exit_status = -1;
    std::string out;
    std::string err;
    std::vector<std::string> repository_requests;

    // Fields of every record with this tag, in order (the tag itself left out).
    std::vector<std::vector<std::string>> records(const std::string& tag) const {
        std::vector<std::vector<std::string>> found;
        std::size_t start = 0;
        while (start < out.size()) {
            std::size_t end = out.find('\n', start);
            if (end == std::string::npos) end = out.size();
            std::vector<std::string> fields{""};
            for (std::size_t i = start; i < end; ++i) {
                const char c = out[i];
                if (c == '\t') {
                    fields.emplace_back();
                } else if (c == '\\' && i + 1 < end) {
                    const char next = out[++i];
                    fields.back() += next == 'n' ? '\n' : next == 't' ? '\t' : next;
                } else {
                    fields.back() += c;
                }
            }
            if (fields.front() == tag) found.emplace_back(fields.begin() + 1, fields.end());
            start = end + 1;
        }
        return found;
    }
    // The last dumped state of a card: status, status colour, version, version colour, card bg.
    std::vector<std::string> card(const std::string& key) const {
        std::vector<std::string> last;
        for (const auto& r : records("@card")) {
            if (r.at(0) == key) last.assign(r.begin() + 1, r.end());
        }
        return last;
    }
    // The console lines printed after the step `step` began (up to the next step).
    std::vector<std::string> lines_of_step(const std::string& step) const {
        std::vector<std::string> lines;
        bool inside = false;
        std::size_t start = 0;
        while (start < out.size()) {
            std::size_t end = out.find('\n', start);
            if (end == std::string::npos) end = out.size();
            const std::string line = out.substr(start, end - start);
            if (line.rfind("@step\t", 0) == 0) {
                inside = line == "@step\t" + step;
            } else if (inside) {
                lines.push_back(line);
            }
            start = end + 1;
        }
        return lines;
    }
};

// Runs the scenario: the repository server and the internet listener on the demo build's
// fixed ports (free in the test's own network namespace), the setup, then the driver with the
// data folders in its working folder, in the sandbox over `upper`.
inline WindowRun run_window(const WindowScenario& scenario, const std::filesystem::path& upper) {
    std::optional<RepoServer> repository;
    std::optional<RepoServer> internet;
    if (scenario.repository_server) {
        RepoServer::Options options;
        options.port = TOVU_DEMO_REPOSITORY_PORT;
        repository.emplace(options);
    }
    if (scenario.internet_listener) {
        RepoServer::Options options;
        options.port = TOVU_DEMO_INTERNET_PORT;
        options.plain_listener = true;
        internet.emplace(options);
    }
    if (repository) repository->set_control(scenario.control);

    // A Debian host whose apt only says what it was asked to do.
    const std::string host =
        "rm -f /etc/os-release && printf 'PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\\n"
        "ID=debian\\n' > /etc/os-release && printf '#!/bin/sh\\necho \"apt (stand-in): $*\"\\n' "
        "> /usr/bin/apt && chmod 755 /usr/bin/apt\n";
    // The overlay's root takes the upper folder's mode; a private temporary folder would
    // shut an unprivileged user out of everything.
    std::filesystem::permissions(upper, std::filesystem::perms(0755));
    // An unprivileged user gets a home of its own, where the root scripts' output goes.
    const std::string home = scenario.user
                                 ? "id -u " + *scenario.user + " >/dev/null 2>&1 || useradd " +
                                       *scenario.user + "\ninstall -d -o " + *scenario.user +
                                       " -m 0700 /home/" + *scenario.user + "\n"
                                 : "";
    const auto setup = run_bash_in_sandbox(upper, host + home + scenario.setup);
    if (setup.exit_status != 0) throw std::runtime_error("sandbox setup failed: " + setup.err);

    std::vector<std::string> argv{driver_path("ui_driver")};
    argv.insert(argv.end(), scenario.steps.begin(), scenario.steps.end());
    SandboxOptions options;
    options.user = scenario.user;
    if (scenario.real_pkexec)
        options.polkit_rules = source_dir() / "tools/lib/sandbox-polkit.rules";
    if (scenario.user) options.setenv.push_back("HOME=/home/" + *scenario.user);
    // The working folder holds the data folders, as the bundle leaves them there.
    TempDir work("tovu-window-work");
    std::filesystem::permissions(work.path(), std::filesystem::perms(0755));
    std::filesystem::copy(build_dir() / "bundle-data" / "tovu-icons", work / "tovu-icons",
                          std::filesystem::copy_options::recursive);
    std::filesystem::copy(source_dir() / "resources" / "TK-Themes", work / "TK-Themes",
                          std::filesystem::copy_options::recursive);
    options.chdir = work.path().string();
    // The sandbox drops the environment; a sanitized driver keeps the suite's settings.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) {
            options.setenv.push_back(std::string(name) + "=" + value);
        }
    }
    const auto result = run_in_sandbox(upper, argv, options);
    WindowRun run{result.exit_status, result.out, result.err, {}};
    if (repository) run.repository_requests = repository->request_log();
    return run;
}

}  // namespace tovu::test
