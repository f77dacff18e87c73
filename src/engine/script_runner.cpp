#include "engine/script_runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include "config/locale_strings.h"
#include "engine/action_error.h"
#include "engine/temp_file.h"
#include "platform/file_descriptor.h"
#include "platform/process.h"

namespace tovu {
namespace {

// Writes all of `text`; a short write (a full disk) is an error, never a partial script.
void write_all(int fd, const std::string& text, const std::string& path) {
    if (!platform::write_fully(fd, text.data(), text.size()) || ::fsync(fd) != 0) {
        throw ActionError(platform_error_text(errno, path));
    }
}

// A root script that outlived its time limit, with the log that its output goes to.
struct LateScript {
    std::shared_ptr<platform::LateChild> child;
    std::function<void(const std::string&)> log;
};

std::vector<LateScript>& late_scripts() {
    static std::vector<LateScript> scripts;
    return scripts;
}

void log_output(const std::function<void(const std::string&)>& log, const std::string& out,
                const std::string& err) {
    if (!log) return;
    if (!out.empty()) log("STDOUT: " + out);
    if (!err.empty()) log("STDERR: " + err);
}

}  // namespace

bool poll_late_scripts() {
    auto& scripts = late_scripts();
    for (auto it = scripts.begin(); it != scripts.end();) {
        if (it->child->poll()) {
            const LateScript ended = std::move(*it);
            it = scripts.erase(it);
            log_output(ended.log, ended.child->out(), ended.child->err());
        } else {
            ++it;
        }
    }
    return !scripts.empty();
}

void run_script_as_root(const std::string& script_content, const ScriptRunnerTexts& texts,
                        std::chrono::milliseconds time_limit,
                        const std::function<void(const std::string&)>& log) {
    // Two root scripts side by side would each see the other's half-done changes.
    if (poll_late_scripts()) throw ActionError(text(msgs().MSGO, "root_script_running"));

    std::string path;
    platform::FileDescriptor file(create_temporary_file(".sh", path));
    write_all(file.get(), script_content, path);
    if (file.close() != 0) throw ActionError(platform_error_text(errno, path));
    if (::chmod(path.c_str(), 0755) != 0) throw ActionError(platform_error_text(errno, path));
    if (log) log(texts.created + path);

    platform::ProcessOptions options;
    options.output = platform::OutputMode::capture;
    options.deadline = time_limit;
    platform::ProcessResult result;
    try {
        result = platform::run_process({"pkexec", "bash", path}, options);
    } catch (const platform::ProcessStartError& e) {
        throw ActionError(e.what());
    }
    // After a time-out the script may still be running as root: its file stays, and what
    // it prints until it ends is read (so a closed pipe never cuts it off half-way) and
    // logged when it has ended.
    if (result.timed_out) {
        if (result.still_running) late_scripts().push_back({result.still_running, log});
        throw ActionError(texts.timed_out);
    }

    log_output(log, result.out, result.err);
    const bool removed = ::unlink(path.c_str()) == 0;
    const int unlink_error = errno;
    // The script's own failure matters more than a file left behind.
    if (result.exit_status != 0) throw ActionError(texts.failed + result.err);
    if (!removed) throw ActionError(platform_error_text(unlink_error, path));
}

}  // namespace tovu
