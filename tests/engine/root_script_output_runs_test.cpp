// A root script's output files across runs: a start refused while a script runs leaves that
// script's files as they are, and a run after one that wrote more shows only its own lines.
// The runs go through the managers and the stand-in pkexec inside the sandbox.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "engine/script_output.h"
#include "sandbox_root.h"

namespace tovu {
namespace {

namespace fs = std::filesystem;
using test::in_upper;
using test::write_executable;

// The files themselves: a refused claim changes neither file of the claim that holds them,
// and a claim after a longer run's output starts both files empty.
TEST(RootScriptOutputRuns, RefusedClaimKeepsTheFilesAndANewClaimStartsEmpty) {
    test::TempDir home("tovu-state");
    const fs::path folder = home / "tovutools-installer";
    const std::string running = "line of the running script\n";
    {
        auto first = claim_script_output(folder);
        ASSERT_TRUE(first.has_value());
        ASSERT_EQ(::write(first->out.get(), running.data(), running.size()),
                  static_cast<ssize_t>(running.size()));
        ASSERT_EQ(::write(first->err.get(), running.data(), running.size()),
                  static_cast<ssize_t>(running.size()));
        EXPECT_FALSE(claim_script_output(folder).has_value());
        EXPECT_EQ(test::read_file(folder / SCRIPT_STDOUT_FILE), running);
        EXPECT_EQ(test::read_file(folder / SCRIPT_STDERR_FILE), running);
        const std::string more(100000, 'x');
        ASSERT_EQ(::write(first->out.get(), more.data(), more.size()),
                  static_cast<ssize_t>(more.size()));
        ASSERT_EQ(::write(first->err.get(), more.data(), more.size()),
                  static_cast<ssize_t>(more.size()));
    }
    auto next = claim_script_output(folder);
    ASSERT_TRUE(next.has_value());
    ASSERT_EQ(::write(next->out.get(), "mine\n", 5), 5);
    ASSERT_EQ(::write(next->err.get(), "mine too\n", 9), 9);
    EXPECT_EQ(read_script_output(next->out.get(), next->out_path), "mine\n");
    EXPECT_EQ(read_script_output(next->err.get(), next->err_path), "mine too\n");
}

// The first uninstall prints a numbered line every 0.2 s to both streams for 2 s; a second
// installer is refused meanwhile; the first's files then hold all it printed, and a later,
// shorter uninstall logs its own output alone.
TEST(RootScriptOutputRuns, RefusedStartLeavesTheRunningScriptsOutputAndALaterRunShowsOnlyItsOwn) {
    test::TempDir dir("engine-output-runs");
    const fs::path upper = dir / "upper";
    test::prepare_debian_root(upper);
    for (const auto& [link, target] :
         {std::pair<std::string, std::string>{"/usr/local/bin/redevo", "/usr/local/bin/redevo.py"},
          {"/usr/local/bin/skrivo", "/usr/lib/python3/dist-packages/shared_libs/skrivo.py"}}) {
        write_executable(in_upper(upper, target), "#!\n");
        fs::create_directories(in_upper(upper, link).parent_path());
        fs::create_symlink(target, in_upper(upper, link));
    }
    fs::create_directories(in_upper(upper, "/opt/real"));
    fs::copy_file("/usr/bin/rm", in_upper(upper, "/opt/real/rm"));
    write_executable(in_upper(upper, "/usr/bin/rm"),
                     "#!/bin/sh\nif [ ! -e /tmp/rm-started ]; then : > /tmp/rm-started; for i in "
                     "1 2 3 4 5 6 7 8 9 10; do echo \"first run out $i\"; echo \"first run err "
                     "$i\" >&2; sleep 0.2; done; fi\nexec /opt/real/rm \"$@\"\n");
    const std::string folder = "/root/.local/state/tovutools-installer";
    const std::string driver = test::driver_path("engine_driver");
    test::SandboxOptions options;
    options.setenv = {"HOME=/root", "DRIVER=" + driver};
    options.deadline = std::chrono::seconds(90);
    const auto result = test::run_bash_in_sandbox(
        upper,
        "set -u\n\"$DRIVER\" uninstall redevo > /tmp/first.out 2>&1 &\nfirst=$!\n"
        "until [ -e /tmp/rm-started ]; do sleep 0.05; done\n"
        "sleep 0.3\n"
        "\"$DRIVER\" uninstall skrivo > /tmp/refused.out 2>&1\n"
        "wait $first\n"
        "cp " +
            folder +
            "/root-script.stdout /tmp/first.stdout\n"
            "cp " +
            folder +
            "/root-script.stderr /tmp/first.stderr\n"
            "\"$DRIVER\" uninstall skrivo > /tmp/later.out 2>&1\n",
        options);
    ASSERT_FALSE(result.timed_out);
    const auto file = [&](const std::string& path) {
        return test::read_file(in_upper(upper, path));
    };
    EXPECT_NE(file("/tmp/refused.out").find("still running as root"), std::string::npos)
        << file("/tmp/refused.out");
    const std::string first_out = file("/tmp/first.stdout"), first_err = file("/tmp/first.stderr");
    for (int i = 1; i <= 10; ++i) {
        EXPECT_NE(first_out.find("first run out " + std::to_string(i) + "\n"), std::string::npos)
            << i << "\n"
            << first_out;
        EXPECT_NE(first_err.find("first run err " + std::to_string(i) + "\n"), std::string::npos)
            << i << "\n"
            << first_err;
    }
    EXPECT_NE(first_out.find("Tarn-Ix uninstallation completed!"), std::string::npos) << first_out;
    EXPECT_NE(file("/tmp/first.out").find("LOG: STDOUT: === Tarn-Ix Uninstallation ==="),
              std::string::npos)
        << file("/tmp/first.out");

    const std::string later = file("/tmp/later.out");
    EXPECT_NE(later.find("Skrivo uninstallation completed!"), std::string::npos) << later;
    for (const std::string earlier : {"first run", "Tarn-Ix"}) {
        EXPECT_EQ(later.find(earlier), std::string::npos) << earlier << " in:\n" << later;
    }
    for (const std::string name : {"root-script.stdout", "root-script.stderr"}) {
        const std::string text = file(folder + "/" + name);
        EXPECT_EQ(text.find("first run"), std::string::npos) << name << ":\n" << text;
    }
}

}  // namespace
}  // namespace tovu
