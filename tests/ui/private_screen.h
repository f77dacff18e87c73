#pragma once

// The UI tests' own screens (support/private_screen.h), and one test run again inside the
// project's sandbox.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/private_screen.h"
#include "support/test_env.h"

namespace tovu::test {

// Set in a child that runs one test again (see ran_in_sandbox).
inline bool in_test_child() { return std::getenv("TOVU_TEST_CHILD") != nullptr; }

// The full gtest name of the running test, for --gtest_filter.
inline std::string current_test_name() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

// In the test process: runs the running test again in a child process with `environment`
// added (its display, its fonts, ...), and fails it with the child's output when the child
// fails. The child knows itself by in_test_child().
inline void run_again_in_child(const std::vector<std::string>& environment) {
    std::vector<std::string> command{"env", "TOVU_TEST_CHILD=1"};
    command.insert(command.end(), environment.begin(), environment.end());
    command.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
    command.push_back("--gtest_filter=" + current_test_name());
    const auto child = platform::run_process(command);
    EXPECT_EQ(child.exit_status, 0) << child.out << child.err;
}

// The system icon folder: a test that runs again in the sandbox may make or remove it.
inline constexpr const char* SYSTEM_ICON_FOLDER = "/usr/share/icons/tovu-icons";

// In the test process: runs the running test again inside the project's sandbox
// (tools/sandbox) and fails it with the child's output when the child fails; returns true
// there. In the child: false.
inline bool ran_in_sandbox() {
    if (in_test_child()) {
        EXPECT_TRUE(std::filesystem::exists("/run/tovu-sandbox")) << "not in the sandbox";
        return false;
    }
    TempDir upper("tovu-ui-sandbox");
    SandboxOptions options;
    options.setenv.push_back("TOVU_TEST_CHILD=1");
    const auto child = run_in_sandbox(upper.path(),
                                      {std::filesystem::read_symlink("/proc/self/exe").string(),
                                       "--gtest_filter=" + current_test_name()},
                                      options);
    EXPECT_EQ(child.exit_status, 0) << child.out << child.err;
    return true;
}

}  // namespace tovu::test
