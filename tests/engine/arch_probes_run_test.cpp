// On Arch Linux the install script fetches with pacman exactly the tools the host lacks. The
// host's answers come from the real probes (`which`, `pacman -Qs`) inside the sandbox, where a
// tool is taken away by an overlay whiteout and pacman is a stand-in that notes its calls.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/install_scripts.h"
#include "sandbox_root.h"

namespace tovu {
namespace {

namespace fs = std::filesystem;
using test::in_upper;
using test::write_executable;
using Lines = std::vector<std::string>;

// Hides `path` of the real root from the sandbox (an overlay whiteout in the upper folder).
void take_away(const fs::path& upper, const std::string& path) {
    const fs::path whiteout = in_upper(upper, path);
    fs::create_directories(whiteout.parent_path());
    ASSERT_EQ(::mknod(whiteout.c_str(), S_IFCHR | 0000, makedev(0, 0)), 0) << whiteout;
}

// The package installs that pacman was asked for, in order ("-S --noconfirm" left out).
Lines pacman_installs(const fs::path& upper) {
    std::istringstream log(test::read_file(in_upper(upper, "/srv/pacman.log")));
    Lines installs;
    for (std::string call; std::getline(log, call);) {
        const std::string install = "-S --noconfirm ";
        if (call.rfind(install, 0) == 0) installs.push_back(call.substr(install.size()));
    }
    return installs;
}

TEST(ArchProbesRun, InstallFetchesExactlyTheToolsTheHostLacks) {
    struct Case {
        std::string what;
        std::vector<std::string> taken_away;
        bool requests_installed;
        Lines fetched;  // by the script's Arch Linux block
    };
    const std::vector<Case> cases = {
        {"unzip missing", {"/usr/bin/unzip"}, true, {"unzip"}},
        {"wget missing", {"/usr/bin/wget"}, true, {"wget"}},
        {"python-requests missing", {}, false, {"python-requests"}},
        {"nothing missing", {}, true, {}},
    };
    for (const std::string project : {"redevo", "skrivo"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(project + ": " + c.what);
            test::TempDir dir("engine-arch");
            const fs::path upper = dir / "upper";
            test::write_file(in_upper(upper, "/etc/os-release"),
                             "NAME=\"Arch Linux\"\nID=arch\nPRETTY_NAME=\"Arch Linux\"\n");
            for (const std::string& path : c.taken_away) take_away(upper, path);
            // The stand-in answers the probe `pacman -Qs python-requests` and notes every call.
            write_executable(
                in_upper(upper, "/usr/bin/pacman"),
                "#!/bin/sh\necho \"$*\" >> /srv/pacman.log\necho \"pacman stand-in: $*\"\n"
                "[ \"$1\" = -Qs ] && exit " +
                    std::string(c.requests_installed ? "0" : "1") + "\nexit 0\n");
            fs::create_directories(in_upper(upper, "/srv"));
            test::SandboxOptions options;
            options.deadline = std::chrono::seconds(90);
            const auto result = test::run_in_sandbox(
                upper, {test::driver_path("engine_driver"), "install", project}, options);
            ASSERT_FALSE(result.timed_out) << "the installer hung";
            // No repository answers here, so the script stops at its first download; what it
            // fetched before is what counts.
            // The VPN manager's script installs Tk after that block, the log viewer's before it.
            Lines expected = c.fetched;
            expected.insert(project == "redevo" ? expected.end() : expected.begin(), "tk");
            EXPECT_EQ(pacman_installs(upper), expected) << result.out << result.err;
        }
    }
}

}  // namespace
}  // namespace tovu
