#pragma once
// The end-to-end tests' fixture: the shipped demo executable, run as a separate process in the
// sandbox (or in the minimal root of another distribution) on an X display of the test's own,
// driven from outside with real X input and read back from its console and the overlay.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/private_screen.h"
#include "support/test_env.h"

namespace tovu::e2e {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Debian's shared-library destination, below the upper folder.
const std::string DEST = "usr/lib/python3/dist-packages/shared_libs";
const Lines VPN_EXECUTABLES = {"redevo.py",    "start_tun.py", "crypt_enc.py",
                               "crypt_dec.py", "match_hit.py", "tun_ctl.py"};

const Lines BOTH_INSTALLED = {"Log: Tarn-Ix: Installed (v. 2.4.1)", "Log: Tarn-Ix: Up to date",
                              "Log: Skrivo: Installed (v. 1.3.0)", "Log: Skrivo: Up to date"};
const Lines ONLY_SKRIVO = {"Log: Tarn-Ix: Not installed", "Log: Tarn-Ix Available : v 2.4.1",
                           "Log: Skrivo: Installed (v. 1.3.0)", "Log: Skrivo: Up to date"};
const Lines NONE_INSTALLED = {"Log: Tarn-Ix: Not installed", "Log: Tarn-Ix Available : v 2.4.1",
                              "Log: Skrivo: Not installed", "Log: Skrivo Available : v 1.3.0"};

inline Lines split_lines(const std::string& text) {
    Lines lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The card lines ("Log: Tarn-Ix...", "Log: Skrivo...") of each status refresh, in order.
inline std::vector<Lines> refreshes(const std::string& console) {
    std::vector<Lines> result;
    for (const auto& line : split_lines(console)) {
        if (line == "Log: === Refresh Status ===") {
            result.emplace_back();
        } else if (!result.empty() &&
                   (line.rfind("Log: Tarn-Ix", 0) == 0 || line.rfind("Log: Skrivo", 0) == 0)) {
            result.back().push_back(line);
        }
    }
    return result;
}

inline int count_lines(const std::string& text, const std::string& prefix) {
    int n = 0;
    for (const auto& line : split_lines(text)) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

inline bool executable(const fs::path& path) {
    return fs::is_regular_file(path) &&
           (fs::status(path).permissions() & fs::perms::owner_exec) != fs::perms::none;
}

inline bool present(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

inline uid_t owner(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// Who starts the installer, and which pkexec its root scripts go through.
enum class Runner {
    user,          // an ordinary user whom the polkit rule allows: the real pkexec
    refused_user,  // an ordinary user whom the rule refuses: the real pkexec
    root,          // root, which pkexec lets through without asking polkit
    stand_in,      // root with the stand-in pkexec, which a test can hold and whose log shows
                   // each call; only for tests that need either
};

// Whether a private bundle folder is left in the run's own temporary folder below `upper`.
inline bool bundle_folder_left(const fs::path& upper) {
    bool left = false;
    for (const auto& entry : fs::directory_iterator(upper / "tmp/e2e/tmp")) {
        left |= entry.path().filename().string().rfind("tovu-bundle-", 0) == 0;
    }
    return left;
}

// What one run of the installer left for the test to look at.
struct Session {
    int steps = -1;    // status of the driving steps (0: every step found what it waited for)
    int bundles = -1;  // private bundle folders while the installer ran
    int exit = -1;     // the installer's exit status after Ctrl+C
    std::string console;
    Lines pkexec_calls;  // arguments of each privileged call, tab separated (stand-in only)
    std::string report;  // everything, for failure messages
};

class EndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        fresh_root();
        // The demo build's compiled-in loopback ports, free in this test's own network
        // namespace.
        test::RepoServer::Options repository;
        repository.port = TOVU_DEMO_REPOSITORY_PORT;
        server.emplace(repository);
        test::RepoServer::Options internet;
        internet.port = TOVU_DEMO_INTERNET_PORT;
        internet.plain_listener = true;
        internet.extra_args = {"--log", (scratch / "listener.log").string()};
        listener.emplace(internet);
    }

    void TearDown() override {
        listener.reset();
        server.reset();
    }

    // A new root for the sandbox: an empty upper folder over a Debian host.
    void fresh_root() {
        root.emplace("tovu-e2e-upper");
        upper = root->path();
        test::write_file(upper / "etc/os-release",
                         "ID=debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    }

    // Runs the bash `setup` in the sandbox, starts the installer as `runner` says, waits for its
    // first refresh (for its window only when `launch_only`), runs the bash `steps` (the
    // tools/lib/demo-window and session functions), then ends it with Ctrl+C.
    Session run(const std::string& steps, const std::string& setup = "true",
                bool launch_only = false, Runner runner = Runner::user) {
        const auto script = "source " +
                            (test::source_dir() / "tests/e2e/window_session.sh").string() + "\n" +
                            setup + " && " + (launch_only ? "session_launch" : "session_start") +
                            " && {\n" + steps + "\n}\nsession_end $?\n";
        test::SandboxOptions options;
        options.setenv = {"APP=" + (test::build_dir() / "tovutools-installer-demo").string(),
                          "PROJECT=" + test::source_dir().string(), "DISPLAY=" + display.display(),
                          "REPOSITORY_PORT=" + std::to_string(TOVU_DEMO_REPOSITORY_PORT)};
        if (runner != Runner::stand_in) {
            options.polkit_rules = test::source_dir() / "tools/lib/sandbox-polkit.rules";
        }
        if (runner == Runner::user) options.setenv.push_back("SESSION_USER=tovu-user");
        if (runner == Runner::refused_user) options.setenv.push_back("SESSION_USER=tovu-refused");
        // The sandbox drops the environment; a sanitized build keeps the suite's settings.
        for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) {
                options.setenv.push_back(std::string(name) + "=" + value);
            }
        }
        return collect(test::run_bash_in_sandbox(upper, script, options));
    }

    // Runs the installer in the minimal root of another distribution over a new upper folder,
    // waits for its first refresh, runs the bash `steps` (the tools/lib/demo-window functions)
    // from outside the root, then ends it with Ctrl+C.
    Session run_in_minimal_root(const std::string& steps) {
        root.emplace("tovu-e2e-minimal-upper");
        upper = root->path();
        const auto quoted = [](const fs::path& path) { return "'" + path.string() + "'"; };
        const auto script = "APP=" + quoted(test::build_dir() / "tovutools-installer-demo") +
                            " PROJECT=" + quoted(test::source_dir()) +
                            " MINIMAL_ROOT=" + quoted(minimal_root()) + " UPPER=" + quoted(upper) +
                            " SCRATCH=" + quoted(scratch.path()) +
                            " CA=" + quoted(test::test_certs_dir() / "ca.pem") +
                            "\nexport DISPLAY=" + display.display() + "\nsource " +
                            quoted(test::source_dir() / "tests/e2e/minimal_root_session.sh") +
                            "\nroot_start && {\n" + steps + "\n}\nroot_end $?\n";
        platform::ProcessOptions options;
        options.deadline = std::chrono::minutes(5);
        return collect(platform::run_process({"bash", "-c", script}, options));
    }

    static fs::path minimal_root() { return test::build_dir() / "minimal-root/root"; }

    Session collect(const platform::ProcessResult& result) {
        Session session;
        std::smatch match;
        static const std::regex LAST(R"(steps=(\d+) bundles=(\d+) exit=(\d+)\n$)");
        if (std::regex_search(result.out, match, LAST)) {
            session.steps = std::stoi(match[1]);
            session.bundles = std::stoi(match[2]);
            session.exit = std::stoi(match[3]);
        }
        if (fs::exists(upper / "tmp/e2e/console.txt")) {
            session.console = test::read_file(upper / "tmp/e2e/console.txt");
        }
        if (fs::exists(upper / "tmp/e2e/pkexec.log")) {
            session.pkexec_calls = split_lines(test::read_file(upper / "tmp/e2e/pkexec.log"));
        }
        session.report = "status " + std::to_string(result.exit_status) + "\nout:\n" + result.out +
                         "\nerr:\n" + result.err + "\nconsole:\n" + session.console;
        return session;
    }

    // Every run ends with Ctrl+C in the terminal: status 0, the interrupt text last, and the
    // private bundle folder that existed in the run's own temporary folder while it ran is
    // gone.
    void expect_clean_interrupt(const Session& s) {
        EXPECT_EQ(s.steps, 0) << s.report;
        EXPECT_EQ(s.exit, 0) << s.report;
        const std::string end = "\n\nApplication interrupted by user.\n";
        EXPECT_TRUE(s.console.size() >= end.size() &&
                    s.console.compare(s.console.size() - end.size(), end.size(), end) == 0)
            << s.report;
        EXPECT_EQ(s.bundles, 1) << s.report;
        ASSERT_TRUE(fs::is_directory(upper / "tmp/e2e/tmp")) << s.report;
        EXPECT_FALSE(bundle_folder_left(upper));
    }

    // One root script, made in the run's temporary folder (named by its full path, which
    // for a TMPDIR relative to the working folder goes through that folder) and gone
    // afterwards; with the stand-in, its log shows the one privileged call: bash with that file.
    void expect_one_script_run(const Session& s, bool stand_in = false) {
        static const std::regex CREATED(
            R"(^Log: Created (un)?install script: (/tmp/e2e/(work/\.\./)?tmp/tovutools-\w{6}\.sh)$)");
        Lines scripts;
        for (const auto& line : split_lines(s.console)) {
            std::smatch match;
            if (std::regex_match(line, match, CREATED)) scripts.push_back(match[2]);
        }
        ASSERT_EQ(scripts.size(), 1u) << s.report;
        EXPECT_FALSE(present(upper / fs::path(scripts[0]).relative_path()));
        if (stand_in) {
            EXPECT_EQ(s.pkexec_calls, Lines{"bash\t" + scripts[0]}) << s.report;
        }
    }

    Lines listener_log() {
        return fs::exists(scratch / "listener.log")
                   ? split_lines(test::read_file(scratch / "listener.log"))
                   : Lines{};
    }

    test::PrivateScreen display;
    std::optional<test::TempDir> root;
    fs::path upper;  // root's folder
    test::TempDir scratch{"tovu-e2e"};
    std::optional<test::RepoServer> server;
    std::optional<test::RepoServer> listener;
};

}  // namespace tovu::e2e
