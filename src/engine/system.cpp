#include "engine/system.h"

#include "engine/action_error.h"
#include "platform/process.h"

namespace tovu {
namespace {

// Runs one command through pkexec, its output going to our own, with no time limit.
// A command that cannot start fails; otherwise the exit status is returned.
int run_as_root(const std::vector<std::string>& command) {
    std::vector<std::string> argv = {"pkexec"};
    argv.insert(argv.end(), command.begin(), command.end());
    platform::ProcessOptions options;
    options.output = platform::OutputMode::inherit;
    try {
        return platform::run_process(argv, options).exit_status;
    } catch (const platform::ProcessStartError& e) {
        throw ActionError(e.what());
    }
}

std::string command_line(const std::vector<std::string>& command) {
    std::string line = "pkexec";
    for (const auto& word : command) line += " " + word;
    return line;
}

// Runs the command and fails, naming it, on a non-zero exit status.
void run_checked(const std::vector<std::string>& command) {
    const int status = run_as_root(command);
    if (status != 0) {
        throw ActionError("Command '" + command_line(command) + "' returned non-zero exit status " +
                          std::to_string(status) + ".");
    }
}

}  // namespace

void System::create_directories(const std::vector<std::string>& paths) {
    for (const auto& path : paths) run_checked({"mkdir", "-p", path});
}

void System::copy_file(const std::string& source, const std::string& destination,
                       bool make_executable) {
    run_checked({"cp", source, destination});
    if (make_executable) run_checked({"chmod", "755", destination});
}

void System::copy_directory(const std::string& source, const std::string& destination) {
    run_checked({"cp", "-r", source, destination});
}

void System::remove_file(const std::string& path) { run_as_root({"rm", "-f", path}); }

void System::remove_directory(const std::string& path) { run_as_root({"rm", "-rf", path}); }

void System::create_symlink(const std::string& target, const std::string& link) {
    run_as_root({"rm", "-f", link});
    run_checked({"ln", "-sf", target, link});
}

bool System::create_ssl_key(const std::string& key_path) {
    if (run_as_root({"openssl", "genrsa", "-out", key_path, "4096"}) != 0) return false;
    return run_as_root({"chmod", "600", key_path}) == 0;
}

}  // namespace tovu
