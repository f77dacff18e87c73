#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace tovu {

// The texts that tell an install run from an uninstall run.
struct ScriptRunnerTexts {
    std::string created;    // logged before the path of the script file
    std::string failed;     // the failure text before the script's standard error
    std::string timed_out;  // the failure text when the time limit passes
};

// Writes `script_content` to a new "<temp folder>/tmp*.sh" file (TMPDIR or /tmp), mode
// 0755, and runs `pkexec bash <file>` with `time_limit` counted from the start of pkexec.
// Logs the file's path, then the script's standard output and error ("STDOUT: ",
// "STDERR: ") when not empty, and removes the file. Throws ActionError with texts.failed
// and the standard error on a non-zero exit status, with texts.timed_out on the time
// limit (nothing logged, file left), and with the platform's error text when the file
// cannot be written or pkexec cannot be started (file left). A script that outlives its
// time limit because it cannot be signalled (it runs as root) is kept: while it runs,
// every new run is refused, and its output is logged once it has ended (see
// poll_late_scripts); `log` is kept for that, so it must stay valid for the whole run.
void run_script_as_root(const std::string& script_content, const ScriptRunnerTexts& texts,
                        std::chrono::milliseconds time_limit,
                        const std::function<void(const std::string&)>& log);

// Reads the output of the scripts that outlived their time limit, without blocking, and
// for each that has ended logs "STDOUT: " and "STDERR: " lines (when not empty) through
// the log of its run and forgets it. True while one of them still runs.
bool poll_late_scripts();
}  // namespace tovu
