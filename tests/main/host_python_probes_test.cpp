// The configuration's seven host Python probes, started early by the shipped executable:
// their console lines, their order against the banner, and what each child is given.
#include <gtest/gtest.h>

#include <sstream>

#include "support/test_env.h"

namespace tovu {
namespace {

const std::string BANNER_AND_FOLDER =
    "=== tovutoolsinstaller v 1.1.6 ===\nWorking directory: /tmp/work\n";

std::string demo() { return (test::build_dir() / "tovutools-installer-demo").string(); }

// Runs the demo executable without a display in /tmp/work inside the sandbox, with PATH
// starting at /tmp/fake, where `fake_python` (when given) is the python3 found first.
platform::ProcessResult run_with_python(const test::TempDir& upper,
                                        const std::optional<std::string>& fake_python) {
    test::write_file(upper / "etc/os-release", "ID=debian\n");
    std::string script = "mkdir -p /tmp/work /tmp/fake && cd /tmp/work || exit 99\n";
    if (fake_python) {
        script += "cat >/tmp/fake/python3 <<'END'\n" + *fake_python + "END\n";
        script += "chmod +x /tmp/fake/python3\n";
        // The program's own input is a file and it holds one more descriptor: neither may
        // reach a probe.
        script +=
            "exec env -u DISPLAY PATH=/tmp/fake:$PATH \"$APP\" </etc/os-release "
            "9</etc/os-release\n";
    } else {
        // No python3 anywhere on the search path.
        script += "exec env -u DISPLAY PATH=/tmp/fake \"$APP\"\n";
    }
    test::SandboxOptions options;
    options.setenv.push_back("APP=" + demo());
    return test::run_bash_in_sandbox(upper.path(), script, options);
}

std::string repeat(const std::string& line, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += line;
    return text;
}

TEST(HostPythonProbes, TheirLinesComeSevenTimesBeforeTheBannerOnlyWhenPythonFails) {
    const struct {
        const char* what;
        std::optional<std::string> fake_python;
        std::string console_start;
    } cases[] = {
        {"no python3 on the search path", std::nullopt,
         repeat("Python not found\n", 7) + BANNER_AND_FOLDER},
        {"python3 fails", "#!/bin/sh\necho 'Python 3.11.2'\nexit 1\n",
         repeat("Python not found\n", 7) + BANNER_AND_FOLDER},
        {"python3 answers late", "#!/bin/sh\nsleep 0.3\necho 'Python 3.11.2'\n", BANNER_AND_FOLDER},
        {"python3 answers on standard error only", "#!/bin/sh\necho 'Python 3.11.2' >&2\n",
         BANNER_AND_FOLDER},
    };
    for (const auto& c : cases) {
        test::TempDir upper("tovu-upper");
        const auto result = run_with_python(upper, c.fake_python);
        // Without a display the run ends in the fatal error after the banner: status 1.
        EXPECT_EQ(result.exit_status, 1) << c.what << "\n" << result.err;
        EXPECT_EQ(result.out.substr(0, c.console_start.size()), c.console_start) << c.what << "\n"
                                                                                 << result.out;
    }
}

TEST(HostPythonProbes, EachRunGetsNullInputAndOnlyTheStandardDescriptors) {
    test::TempDir upper("tovu-upper");
    // Written in Python so that nothing of a shell's own stays open in the probe; the
    // interpreter has closed its script once it runs it, and listdir opens one more.
    const std::string fake =
        "#!/usr/bin/python3\n"
        "import os\n"
        "fds = sorted(int(n) for n in os.listdir('/proc/self/fd'))\n"
        "with open('/tmp/probes.log', 'a') as log:\n"
        "    log.write(os.readlink('/proc/self/fd/0') + ' ' + str(len(fds) - 1) + '\\n')\n"
        "print('Python 3.11.2')\n";
    const auto result = run_with_python(upper, fake);
    ASSERT_EQ(result.out.substr(0, BANNER_AND_FOLDER.size()), BANNER_AND_FOLDER) << result.out;
    // Seven runs, each with /dev/null as input and three descriptors (0-2) before its own
    // listing's one.
    std::istringstream log(test::read_file(upper / "tmp/probes.log"));
    int runs = 0;
    for (std::string line; std::getline(log, line); ++runs) EXPECT_EQ(line, "/dev/null 3");
    EXPECT_EQ(runs, 7);
}

}  // namespace
}  // namespace tovu
