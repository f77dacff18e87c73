#include "engine/script_runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/action_error.h"
#include "engine/file_descriptor.h"
#include "engine/temp_file.h"
#include "platform/process.h"

namespace tovu {
namespace {

// Writes all of `text`; a short write (a full disk) is an error, never a partial script.
void write_all(int fd, const std::string& text, const std::string& path) {
    if (!write_fully(fd, text.data(), text.size()) || ::fsync(fd) != 0) {
        throw ActionError(platform_error_text(errno, path));
    }
}

}  // namespace

void run_script_as_root(const std::string& script_content, const ScriptRunnerTexts& texts,
                        std::chrono::milliseconds time_limit,
                        const std::function<void(const std::string&)>& log) {
    std::string path;
    FileDescriptor file(create_temporary_file(".sh", path));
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
    // After a time-out the script may still be running as root: its file stays.
    if (result.timed_out) throw ActionError(texts.timed_out);

    if (log && !result.out.empty()) log("STDOUT: " + result.out);
    if (log && !result.err.empty()) log("STDERR: " + result.err);
    if (::unlink(path.c_str()) != 0) throw ActionError(platform_error_text(errno, path));
    if (result.exit_status != 0) throw ActionError(texts.failed + result.err);
}

}  // namespace tovu
