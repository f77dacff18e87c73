// Root scripts that outlive their time limit, beyond the first: an install is followed as an
// uninstall is, and a second late script in the same run is followed and logged too.
#include <gtest/gtest.h>

#include <string>

#include "sandbox_root.h"

namespace tovu {
namespace {

namespace fs = std::filesystem;
using test::in_upper;
using test::write_executable;

// The user's output file of the root scripts, and what the late command writes of it: the
// blocks it has on disk while the script runs on past its limit.
const std::string OUTPUT_FILE = "/home/nobody/.local/state/tovutools-installer/root-script.stdout";

// The first call of `command` whose arguments match the shell pattern `when` waits 3 s, past
// the time limit and the grace after it, notes the output file's blocks in /tmp/blocks-<command>
// and says so, then does its work.
void make_slow_once(const fs::path& upper, const std::string& command, const std::string& when) {
    fs::create_directories(in_upper(upper, "/opt/real"));
    fs::copy_file("/usr/bin/" + command, in_upper(upper, "/opt/real/" + command));
    const std::string marker = "/tmp/slow-" + command;
    write_executable(in_upper(upper, "/usr/bin/" + command),
                     "#!/bin/sh\ncase \"$*\" in " + when + ")\n  if [ ! -e " + marker +
                         " ]; then : > " + marker + "; sleep 3; stat -c %b " + OUTPUT_FILE +
                         " > /tmp/blocks-" + command + "; echo \"late " + command +
                         " done\"; fi;;\nesac\nexec /opt/real/" + command + " \"$@\"\n");
}

// One installer run: an install past its limit, then an uninstall past its limit; each is
// logged once it has ended, under its own run, and each does all its work.
TEST(LateRootScripts, LateInstallAndASecondLateScriptInOneRunAreFollowedToTheirEnd) {
    test::TempDir dir("engine-late");
    const fs::path upper = dir / "upper";
    test::prepare_debian_root(upper);
    make_slow_once(upper, "ln", "*/usr/local/bin/skrivo*");    // the install's link into PATH
    make_slow_once(upper, "rm", "*-f*/usr/local/bin/skrivo");  // the uninstall's removal of it
    // The installer runs as nobody and pkexec is a set-user-ID root program, as on a desktop:
    // the installer cannot signal the scripts it started. The repository server listens on the
    // demo build's port in this test's network namespace, which the sandbox shares.
    test::install_setuid_pkexec(upper, test::driver_path("engine_driver"));
    test::RepoServer::Options server_options;
    server_options.port = TOVU_DEMO_REPOSITORY_PORT;
    test::RepoServer server(server_options);
    test::SandboxOptions options;
    options.setenv = {"PATH=/opt/suid:/usr/bin:/bin", "LOGNAME=nobody", "USER=nobody",
                      "HOME=/home/nobody"};
    options.deadline = std::chrono::seconds(120);  // reaching it means the installer hung
    const auto result = test::run_in_sandbox(
        upper,
        {"bash", "-c",
         "install -d -o nobody -m 0700 /home/nobody\n"
         "exec setpriv --reuid=nobody --regid=nogroup --clear-groups \"$0\" \"$@\"",
         test::driver_path("engine_driver"), "--limit-ms", "500", "install", "skrivo", "then",
         "wait-late", "then", "uninstall", "skrivo", "then", "wait-late"},
        options);
    ASSERT_FALSE(result.timed_out) << "the installer hung";
    const std::string& out = result.out;
    EXPECT_EQ(result.exit_status, 0) << out << result.err;

    const std::string install_late = "FAILED: Installation failed: Installation timed out\n";
    const std::string uninstall_late = "FAILED: Uninstallation failed: Uninstallation timed out\n";
    const std::size_t install_failed = out.find(install_late);
    const std::size_t first_end = out.find("LATE: ended\n");
    const std::size_t uninstall_failed = out.find(uninstall_late);
    const std::size_t second_end = out.find("LATE: ended\n", first_end + 1);
    ASSERT_NE(install_failed, std::string::npos) << out;
    ASSERT_NE(first_end, std::string::npos) << out;
    ASSERT_NE(uninstall_failed, std::string::npos) << out;
    ASSERT_NE(second_end, std::string::npos) << out;
    ASSERT_LT(install_failed, first_end);
    ASSERT_LT(first_end, uninstall_failed);
    ASSERT_LT(uninstall_failed, second_end);

    // Each script's output, logged after it ended and before the wait for it ended.
    const std::string install_log = out.substr(install_failed, first_end - install_failed);
    const std::string uninstall_log = out.substr(uninstall_failed, second_end - uninstall_failed);
    EXPECT_NE(install_log.find("LOG: STDOUT: "), std::string::npos) << install_log;
    EXPECT_NE(install_log.find("late ln done\n"), std::string::npos) << install_log;
    EXPECT_NE(install_log.find("Skrivo installation completed!"), std::string::npos) << install_log;
    EXPECT_NE(uninstall_log.find("LOG: STDOUT: "), std::string::npos) << uninstall_log;
    EXPECT_NE(uninstall_log.find("late rm done\n"), std::string::npos) << uninstall_log;
    EXPECT_NE(uninstall_log.find("Skrivo uninstallation completed!"), std::string::npos)
        << uninstall_log;
    EXPECT_EQ(uninstall_log.find("late ln done"), std::string::npos) << uninstall_log;
    EXPECT_FALSE(test::present(upper, "/usr/local/bin/skrivo"));

    // A late script keeps the room kept for its output (1 MiB, 2048 blocks of 512 bytes) until
    // it ends: a home that fills meanwhile cannot stop it half-way.
    for (const std::string command : {"ln", "rm"}) {
        const std::string blocks = test::read_file(in_upper(upper, "/tmp/blocks-" + command));
        EXPECT_GE(std::stol(blocks), 2048) << command << ": " << blocks;
    }
}

}  // namespace
}  // namespace tovu
