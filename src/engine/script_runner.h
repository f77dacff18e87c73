#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/room_check.h"

namespace tovu {

// The texts that tell an install run from an uninstall run.
struct ScriptRunnerTexts {
    std::string created;    // logged before the path of the script file
    std::string failed;     // the failure text before the script's standard error
    std::string timed_out;  // the failure text when the time limit passes
};

// Writes `script_content` to a new "<temp folder>/tovutools-XXXXXX.sh" file (TMPDIR or
// /tmp), mode 0755, and runs `pkexec bash <file>` with `time_limit` counted from the start of
// pkexec. The script's standard output and error go to the files of the user's state folder
// (see script_output.h), whose lock refuses a second root script of the user with the text
// "root_script_running" while one runs; room for them is kept before anything runs as root.
// Another user's root script is waited for (see root_script_lock.h), up to `time_limit`;
// then the room of `room` is checked. Logs the file's path, then what the script wrote
// ("STDOUT: ", "STDERR: ") when not empty, and removes the file. Throws ActionError with
// texts.failed and the standard error on a non-zero exit status (with the exit status and
// the last lines of standard output where the standard error is empty, see
// script_failure.h), with texts.timed_out on the time limit (nothing logged, file left), with
// the room's shortfall, and with the platform's error text when a file cannot be written or
// pkexec cannot be started (file left). Ctrl+C ends a pkexec that still asks for the
// password and throws platform::Interrupted; a script that already runs as root runs on. A
// script that outlives its time limit or an interrupt is kept: while it runs, every new run
// is refused, and its output is logged once it has ended (see poll_late_scripts); `log` is
// kept for that, so it must stay valid for the whole run.
// While the script runs as root, `live` gets what it is doing, at least once a second: the
// latest step line it wrote (`first_step` before any) and how long it has run (see
// script_steps.h); once the run is over, an empty text, after which the caller shows its own
// progress line again.
void run_script_as_root(const std::string& script_content, const ScriptRunnerTexts& texts,
                        std::chrono::milliseconds time_limit,
                        const std::function<void(const std::string&)>& log,
                        const std::vector<RoomNeed>& room = {},
                        const std::function<void(const std::string&)>& live = {},
                        const std::string& first_step = {});

// The output files of a root script of this installer.
struct RootScriptOutput {
    std::string out_path, err_path;
};

// The output files of the root script that runs as root now (past its password request, or
// one that outlived its time limit or an interrupt), or nothing while none does.
std::optional<RootScriptOutput> root_script_running_as_root();

// Reads the output of the scripts that outlived their time limit, without blocking, and
// for each that has ended logs "STDOUT: " and "STDERR: " lines (when not empty) through
// the log of its run and forgets it. True while one of them still runs.
bool poll_late_scripts();

// Writes to standard output, when a root script still runs, that it goes on and the paths
// of its output files; once. Async-signal-safe: for the program's last moments, a
// terminating signal's handler included.
void announce_unfinished_root_script() noexcept;
}  // namespace tovu
