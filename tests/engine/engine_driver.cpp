// Runs the installation engine inside the sandbox and prints what it reports, a line each.
//
//   engine_driver [OPTIONS] install KEY        InstallationManager::install_project
//   engine_driver [OPTIONS] uninstall KEY      UninstallationManager::uninstall_project
//   engine_driver [OPTIONS] system OP ARGS...  one System operation:
//       create_directories PATH...  | copy_file SOURCE DEST [--executable]
//       copy_directory SOURCE DEST  | remove_file PATH | remove_directory PATH
//       create_symlink TARGET LINK  | create_ssl_key PATH
//   engine_driver pkexec PROGRAM ARGS...       (see --suid-pkexec below)
//   engine_driver [OPTIONS] STEP then STEP ...  the steps in turn in one process, where a
//       STEP may also be "wait-late": wait until the root scripts that outlived their time
//       limit have ended (printing "LATE: ended"); the exit status is the last step's
//
// Options:
//   --limit-ms N            the managers' script time limit
//   --server                a private network namespace with the repository server on the
//                           demo build's port, so the build's addresses reach it (root only)
//   --top-folder REPO=NAME  passed on to that server
//   --server-control JSON   that server's control file
//   --no-kept-room          the script output's file system cannot keep room (as some
//                           network and FUSE homes): fallocate fails with EOPNOTSUPP
//
// Output: "PROGRESS: ", "ICON: " and "LOG: " lines for the callbacks, "RESULT: true|false"
// for create_ssl_key, then "OK" (status 0) or "FAILED: <text>" (status 1); a Ctrl+C (SIGINT)
// that ends the work prints "INTERRUPTED" (status 4); any other exception prints
// "UNEXPECTED: <text>" (status 3).
//
// Started under the name "pkexec" (a set-user-ID root copy that a test lays into the
// sandbox), it becomes root for good and runs its arguments: a pkexec whose child the
// unprivileged caller cannot signal. While /run/tovu-sandbox/pkexec-hold exists it waits
// instead, as the caller's process, and writes its pid to /run/tovu-sandbox/pkexec-held.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/manager.h"
#include "engine/action_error.h"
#include "engine/installation_manager.h"
#include "engine/script_output.h"
#include "engine/script_runner.h"
#include "engine/system.h"
#include "engine/uninstallation_manager.h"
#include "platform/interrupt.h"
#include "platform/process.h"
#include "state/app_manager.h"
#include "support/test_env.h"

namespace {

using tovu::System;

void print(const std::string& tag, const std::string& text) {
    std::cout << tag << text << std::endl;
}

int run_as_root_pkexec(int argc, char** argv) {
    // Held as a password dialog left open would hold it: still the caller's process (its
    // real user), so the caller may end it; pkexec-held names its pid.
    if (::access("/run/tovu-sandbox/pkexec-hold", F_OK) == 0) {
        std::ofstream("/run/tovu-sandbox/pkexec-held") << ::getpid() << std::endl;
        ::pause();
        return 126;
    }
    if (argc < 2 || ::setresgid(0, 0, 0) != 0 || ::setresuid(0, 0, 0) != 0) return 127;
    ::execvp(argv[1], argv + 1);
    return 127;
}

// Moves this process into a network namespace of its own with loopback up.
void private_network() {
    if (::unshare(CLONE_NEWNET) != 0)
        throw std::runtime_error("unshare: " + std::string(std::strerror(errno)));
    if (tovu::platform::run_process({"ip", "link", "set", "lo", "up"}).exit_status != 0) {
        throw std::runtime_error("cannot bring up lo");
    }
}

int system_operation(const std::vector<std::string>& a) {
    const std::string& op = a.at(0);
    if (op == "create_directories") {
        System::create_directories({a.begin() + 1, a.end()});
    } else if (op == "copy_file") {
        System::copy_file(a.at(1), a.at(2), a.size() > 3 && a[3] == "--executable");
    } else if (op == "copy_directory") {
        System::copy_directory(a.at(1), a.at(2));
    } else if (op == "remove_file") {
        System::remove_file(a.at(1));
    } else if (op == "remove_directory") {
        System::remove_directory(a.at(1));
    } else if (op == "create_symlink") {
        System::create_symlink(a.at(1), a.at(2));
    } else if (op == "create_ssl_key") {
        print("RESULT: ", System::create_ssl_key(a.at(1)) ? "true" : "false");
    } else {
        std::cerr << "engine_driver: unknown system operation " << op << std::endl;
        return 2;
    }
    return 0;
}

// One step: prints what it reports and "OK" or "FAILED: <text>"; gives the exit status.
int run_step(const std::vector<std::string>& args, tovu::AppManager& registry,
             std::optional<long> limit_ms) {
    const auto progress = [](const std::string& t) { print("PROGRESS: ", t); };
    const auto icon = [](const std::string& t) { print("ICON: ", t); };
    const auto log = [](const std::string& t) { print("LOG: ", t); };
    try {
        const std::string action = args.empty() ? "" : args[0];
        if (action == "wait-late") {
            while (tovu::poll_late_scripts()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            print("LATE: ", "ended");
            return 0;
        }
        if (args.size() < 2) {
            std::cerr << "usage: engine_driver [OPTIONS] install|uninstall KEY | system OP ARGS..."
                      << std::endl;
            return 2;
        }
        if (action == "install") {
            tovu::InstallationManager manager(registry, progress, icon, log);
            if (limit_ms) manager.script_time_limit = std::chrono::milliseconds(*limit_ms);
            manager.install_project(args[1]);
        } else if (action == "uninstall") {
            tovu::UninstallationManager manager(registry, progress, log);
            if (limit_ms) manager.script_time_limit = std::chrono::milliseconds(*limit_ms);
            manager.uninstall_project(args[1]);
        } else if (action == "system") {
            if (const int rc = system_operation({args.begin() + 1, args.end()}); rc != 0) return rc;
        } else {
            std::cerr << "engine_driver: unknown action " << action << std::endl;
            return 2;
        }
    } catch (const tovu::platform::Interrupted&) {
        std::cout << "INTERRUPTED" << std::endl;
        return 4;
    } catch (const tovu::ActionError& e) {
        print("FAILED: ", e.what());
        return 1;
    } catch (const std::exception& e) {
        // Anything but an ActionError leaving the engine is a fault of its own.
        print("UNEXPECTED: ", e.what());
        return 3;
    }
    std::cout << "OK" << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string program = argv[0];
    if (program == "pkexec" || program.ends_with("/pkexec")) return run_as_root_pkexec(argc, argv);

    std::vector<std::string> args(argv + 1, argv + argc);
    std::optional<long> limit_ms;
    bool server = false;
    tovu::test::RepoServer::Options server_options;
    server_options.port = TOVU_DEMO_REPOSITORY_PORT;
    std::optional<std::string> control;
    while (!args.empty() && args.front().starts_with("--")) {
        const std::string option = args.front();
        args.erase(args.begin());
        if (option == "--server") {
            server = true;
            continue;
        }
        if (option == "--no-kept-room") {
            tovu::output_room_calls().fallocate = [](int, int, off_t, off_t) {
                errno = EOPNOTSUPP;
                return -1;
            };
            continue;
        }
        if (args.empty()) return 2;
        const std::string value = args.front();
        args.erase(args.begin());
        if (option == "--limit-ms") {
            limit_ms = std::stol(value);
        } else if (option == "--top-folder") {
            server_options.extra_args.insert(server_options.extra_args.end(),
                                             {"--top-folder", value});
        } else if (option == "--server-control") {
            control = value;
        } else {
            return 2;
        }
    }
    if (args.empty()) {
        std::cerr << "usage: engine_driver [OPTIONS] install|uninstall KEY | system OP ARGS..."
                  << std::endl;
        return 2;
    }

    // As in the installer: a Ctrl+C is noticed and ends the running work.
    tovu::platform::install_interrupt_handler();
    std::unique_ptr<tovu::test::RepoServer> repo;
    try {
        if (server) {
            private_network();
            repo = std::make_unique<tovu::test::RepoServer>(server_options);
            if (control) repo->set_control(*control);
        }
        tovu::TovuToolsAppConfig::create();
    } catch (const std::exception& e) {
        print("UNEXPECTED: ", e.what());
        return 3;
    }
    tovu::AppManager registry;
    int status = 0;
    while (!args.empty()) {
        const auto then = std::find(args.begin(), args.end(), std::string("then"));
        status = run_step({args.begin(), then}, registry, limit_ms);
        if (status == 2 || status == 4) break;
        args.erase(args.begin(), then == args.end() ? then : then + 1);
    }
    // As the installer ends: a root script that still runs is named with its output files.
    tovu::announce_unfinished_root_script();
    return status;
}
