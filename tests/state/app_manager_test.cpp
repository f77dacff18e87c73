/*
 * Checks the project registry on two levels. The first tests call it in this process: the
 * version-line parser, the catalogue lookups and the release query against a local HTTPS server.
 * The rest lay out files, links and an os-release in a folder that becomes the sandbox's upper
 * layer, then run state_driver inside it and compare its exit status and printed text. A layout
 * must therefore be complete before the driver is asked, and it stays in place for later questions
 * in the same test until it is reset.
 */
#include "state/app_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace tovu {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// Written out rather than read from the configuration, so the Debian tests fail if the configured
// folder changes.
const std::string DEBIAN_LIBS = "/usr/lib/python3/dist-packages/shared_libs";

// Reads the configured path when called, not during static initialisation; at() throws if the
// "Fedora" key is gone.
std::string fedora_libs() {
    return TovuToolsAppConfig::instance().SHARED_LIBS_DESTINATION.at("Fedora");
}

// Builds the exact text the registry prints for a skrivo check. The final result is passed in
// rather than worked out from the other three flags, so each test states the verdict it expects.
// The std::string in the lambda gives both branches one type that can be joined with +.
std::string skrivo_check(bool link, bool executable, bool flag, bool result) {
    const auto word = [](bool value) { return value ? std::string("True") : "False"; };
    return "Skrivo installation check:\n  Symlink exists: " + word(link) +
           "\n  Executable exists: " + word(executable) + "\n  Is executable: " + word(flag) +
           "\n  Final result: " + word(result) + "\n";
}

// The value is what stands between the first and second "=", with blanks and quotes of both kinds
// stripped from its ends only. So a trailing comment stays, along with the quote before it, while
// "VERSION == ..." has nothing between its two signs and gives an empty string. "Unknown" is kept
// for text without a qualifying line; the match is case-sensitive, and a bare VERSION without "="
// does not count.
TEST(ReadVersionLine, TheFirstLineWithVersionAndAnEqualsSignDecides) {
    struct Case {
        const char* content;
        const char* version;
    } cases[] = {
        {"APP_NAME = \"Tarn-Ix\"\nVERSION = \"v. 2.4.1\"\n", "v. 2.4.1"},
        {"VERSION='v. 2.4.1'", "v. 2.4.1"},
        {"VERSION = \"v. 2.4.1\"\r\nOTHER = 1\r\n", "v. 2.4.1"},
        {"VERSION = \"v. 2.4.1\"  # released in May\n", "v. 2.4.1\"  # released in May"},
        {"VERSION = \"'\"v. 2.4.1'\"'\n", "v. 2.4.1"},
        {"  VERSION  =   v. 2.4.1   \n", "v. 2.4.1"},
        // An earlier line that mentions VERSION and holds "=" wins over the assignment.
        {"# VERSION = the release, see below\nVERSION = \"v. 2.4.1\"\n", "the release, see below"},
        {"MIN_VERSION = \"v. 1.0\"\nVERSION = \"v. 2.4.1\"\n", "v. 1.0"},
        // Text after a second "=" is cut off; a comparison leaves nothing.
        {"if VERSION == \"v. 2\":\n", ""},
        {"VERSION = a = b\n", "a"},
        {"VERSION = \"\"\n", ""},
        {"version = \"v. 2.4.1\"\nVERSION\n", "Unknown"},
        {"", "Unknown"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_version_line(c.content), c.version) << c.content;
    }
}

// Compares addresses, so the registry must hand out the configuration's own map and not a copy.
// Keys are case-sensitive: "Skrivo" is the display name, not a key. An unknown key gives a plain
// negative answer and prints nothing.
TEST(AppManager, HandsOutTheCatalogueAndKnowsNothingOfOtherKeys) {
    const AppManager registry;
    EXPECT_EQ(&registry.get_all_projects(), &TovuToolsAppConfig::instance().PROJECTS);
    ASSERT_NE(registry.get_project_info("skrivo"), nullptr);
    EXPECT_EQ(registry.get_project_info("skrivo")->name, "Skrivo");
    EXPECT_EQ(registry.get_project_info("Skrivo"), nullptr);

    testing::internal::CaptureStdout();
    EXPECT_FALSE(registry.is_installed("foo"));
    EXPECT_EQ(registry.get_installed_version("foo"), "Unknown");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // A catalogue without another key: nothing else can be installed.
    const ProjectMap only_one({{"redevo", *registry.get_project_info("redevo")}});
    // Excluding the only entry leaves nothing to look up, so the answer does not depend on what
    // the test machine has installed.
    EXPECT_FALSE(AppManager(only_one).check_other_apps_installed("redevo"));
}

TEST(AppManager, LatestVersionIsTheReleaseQueryOfTheRecordsAddress) {
    ::setenv("SSL_CERT_FILE", (test::test_certs_dir() / "ca.pem").c_str(), 1);
    test::RepoServer::Options options;
    // The test hands the registry no address, so the server has to listen on the port fixed at
    // build time.
    options.port = TOVU_DEMO_REPOSITORY_PORT;
    test::RepoServer server(options);
    const AppManager registry;

    testing::internal::CaptureStdout();
    EXPECT_EQ(registry.get_latest_version("redevo"), "2.4.1");
    EXPECT_EQ(registry.get_latest_version("skrivo"), "1.3.0");
    EXPECT_EQ(registry.get_latest_version("foo"), "Unknown");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Two entries for three questions: the unknown key "foo" is answered without a request. The
    // skrivo query goes to the shared_libs repository, not to one named after its key.
    EXPECT_EQ(server.request_log(),
              (std::vector<std::string>{"GET /api/v1/repos/vorlek/Tarn-Ix/releases 200",
                                        "GET /api/v1/repos/vorlek/shared_libs/releases 200"}));

    // With the server answering 500, the version falls back to "Unknown" and, unlike for an
    // unknown key, a line starting with "API Error: " is printed.
    server.set_control(R"({"all": {"status": 500}})");
    testing::internal::CaptureStdout();
    EXPECT_EQ(registry.get_latest_version("skrivo"), "Unknown");
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("API Error: ", 0), 0u);
}

// A host laid out in the sandbox's upper folder; the registry looks at it from inside.
class Host : public testing::Test {
  protected:
    void os_release(const std::string& content, fs::perms mode = fs::perms(0644)) {
        file("/etc/os-release", content, mode);
    }
    // A character device numbered 0/0 in an overlay's upper layer is a whiteout: it hides the file
    // of that name below. Merely leaving the file out of the upper layer would let the machine's
    // own os-release show through. The old entry goes first because mknod fails on an existing
    // path.
    void no_os_release() {
        fs::create_directories(upper_ / "etc");
        fs::remove(upper_ / "etc/os-release");
        ASSERT_EQ(::mknod((upper_ / "etc/os-release").c_str(), S_IFCHR, ::makedev(0, 0)), 0);
    }
    // Takes an absolute path as seen inside the sandbox. The leading slash must be cut off:
    // joining upper_ with "/etc/os-release" would yield just "/etc/os-release", and the test would
    // write to the real machine.
    void file(const std::string& path, const std::string& content,
              fs::perms mode = fs::perms(0644)) {
        write_file(upper_ / path.substr(1), content);
        fs::permissions(upper_ / path.substr(1), mode);
    }
    void folder(const std::string& path) { fs::create_directories(upper_ / path.substr(1)); }
    // The target is stored as given, without the upper_ prefix, because it is resolved inside the
    // sandbox. It is not created, which is how the tests make dangling links.
    void link(const std::string& path, const std::string& target) {
        fs::create_directories((upper_ / path.substr(1)).parent_path());
        fs::create_symlink(target, upper_ / path.substr(1));
    }
    void reset() {
        fs::remove_all(upper_);
        fs::create_directories(upper_);
    }

    // Each call starts a new driver process, so a changed layout is read afresh. The steps are
    // STEP KEY pairs, answered in order in one output.
    platform::ProcessResult ask(const std::vector<std::string>& steps,
                                std::optional<std::string> user = std::nullopt) {
        std::vector<std::string> argv = {test::driver_path("state_driver")};
        argv.insert(argv.end(), steps.begin(), steps.end());
        test::SandboxOptions options;
        options.user = std::move(user);
        return test::run_in_sandbox(upper_, argv, options);
    }

    // Must be declared before upper_, whose initialiser uses it.
    TempDir dir_{"tovu-state"};
    fs::path upper_ = dir_ / "upper";
};

TEST_F(Host, RedevoCountsOnlyAsALinkToAnExistingFile) {
    struct Case {
        const char* what;
        std::function<void()> lay_out;
        const char* answer;
    } cases[] = {
        {"nothing", [] {}, "False"},
        {"plain file", [&] { file("/usr/local/bin/redevo", "#!/bin/sh\n", fs::perms(0755)); },
         "False"},
        {"dangling link", [&] { link("/usr/local/bin/redevo", "/opt/redevo/gone.py"); }, "False"},
        // Neither the target's kind nor its permissions matter.
        {"link to a file",
         [&] {
             link("/usr/local/bin/redevo", "/opt/tarn-ix/redevo.py");
             file("/opt/tarn-ix/redevo.py", "x", fs::perms(0600));
         },
         "True"},
    };
    for (const Case& c : cases) {
        reset();
        os_release("ID=debian\n");
        c.lay_out();
        const auto result = ask({"is_installed", "redevo"});
        EXPECT_EQ(result.exit_status, 0) << c.what << result.err;
        EXPECT_EQ(result.out, std::string("answer: ") + c.answer + "\n") << c.what;
    }
}

// The link test follows links, so a plain file passes and a dangling link fails. The script is
// looked up in the distribution's folder and not through the link, so it can pass while the link
// fails. Only the owner's execute bit counts: mode 0744 passes, 0655 fails although group and
// others may execute.
TEST_F(Host, SkrivoNeedsTheLinkAndAnOwnerExecutableScriptAndSaysSo) {
    const std::string script = DEBIAN_LIBS + "/skrivo.py";
    struct Case {
        const char* what;
        std::function<void()> lay_out;
        std::string output;
    } cases[] = {
        {"plain file and executable script",
         [&] {
             file("/usr/local/bin/skrivo", "#!/bin/sh\n", fs::perms(0755));
             file(script, "print()\n", fs::perms(0744));
         },
         skrivo_check(true, true, true, true) + "answer: True\n"},
        {"group and other execute bits only",
         [&] {
             link("/usr/local/bin/skrivo", script);
             file(script, "print()\n", fs::perms(0655));
         },
         skrivo_check(true, true, false, false) + "answer: False\n"},
        {"script missing", [&] { file("/usr/local/bin/skrivo", "#!/bin/sh\n", fs::perms(0755)); },
         skrivo_check(true, false, false, false) + "answer: False\n"},
        {"dangling link",
         [&] {
             link("/usr/local/bin/skrivo", "/nowhere/skrivo.py");
             file(script, "print()\n", fs::perms(0755));
         },
         skrivo_check(false, true, true, false) + "answer: False\n"},
    };
    for (const Case& c : cases) {
        reset();
        os_release("ID=debian\n");
        c.lay_out();
        const auto result = ask({"is_installed", "skrivo"});
        EXPECT_EQ(result.exit_status, 0) << c.what << result.err;
        EXPECT_EQ(result.out, c.output) << c.what;
    }
}

TEST_F(Host, SkrivoLooksInTheFolderOfTheDistribution) {
    const std::string script = fedora_libs() + "/skrivo.py";
    os_release("NAME=\"Fedora Linux\"\nID=fedora\n");
    link("/usr/local/bin/skrivo", script);
    file(script, "print()\n", fs::perms(0755));
    auto result = ask({"is_installed", "skrivo"});
    EXPECT_EQ(result.out, skrivo_check(true, true, true, true) + "answer: True\n") << result.err;

    // A distribution without a shared-library folder: not installed, and still the lines.
    os_release("ID=plan9\n");
    result = ask({"is_installed", "skrivo"});
    EXPECT_EQ(result.out, skrivo_check(true, false, false, false) + "answer: False\n")
        << result.err;
}

// The file is readable only by its owner, so the driver runs as nobody. Even the redevo check
// needs the distribution, and here the error is not turned into "not installed": it leaves the
// registry and the driver ends with status 3.
TEST_F(Host, AnUnreadableOsReleaseReachesTheCaller) {
    os_release("ID=debian\n", fs::perms(0600));
    const auto result = ask({"is_installed", "redevo"}, "nobody");
    EXPECT_EQ(result.exit_status, 3) << result.err;
    EXPECT_EQ(result.out.rfind("failure: ", 0), 0u) << result.out;
}

TEST_F(Host, OtherAppsStopAtTheFirstInstalledOne) {
    os_release("ID=debian\n");
    // One file serves both projects: it is the existing target redevo's link needs and the entry
    // skrivo's own check looks for.
    link("/usr/local/bin/redevo", "/usr/local/bin/skrivo");
    file("/usr/local/bin/skrivo", "#!/bin/sh\n", fs::perms(0755));
    file(DEBIAN_LIBS + "/skrivo.py", "print()\n", fs::perms(0755));
    const auto result = ask({"other_apps", "skrivo", "other_apps", "redevo", "other_apps", "foo"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    // "foo" stops at redevo, so the skrivo lines come only for the exclusion of redevo.
    EXPECT_EQ(result.out, "answer: True\n" + skrivo_check(true, true, true, true) +
                              "answer: True\nanswer: True\n");

    reset();
    os_release("ID=debian\n");
    EXPECT_EQ(ask({"other_apps", "redevo"}).out,
              skrivo_check(false, false, false, false) + "answer: False\n");
}

// The version is read without any link in /usr/local/bin, so it does not depend on the project
// counting as installed. Each project has its own module name, and changing os-release alone
// switches the folder. A missing module gives "Unknown" without a message.
TEST_F(Host, InstalledVersionComesFromTheConfigurationModule) {
    file(DEBIAN_LIBS + "/ti_app_config.py", "APP_NAME = \"Tarn-Ix\"\r\nVERSION = \"v. 2.4.1\"\r\n");
    file(DEBIAN_LIBS + "/skriv_app_config.py", "VERSION = 'v. 1.3.0'\n");
    file(fedora_libs() + "/ti_app_config.py", "VERSION = \"v. 2.0.0\"\n");

    os_release("ID=debian\n");
    auto result = ask({"installed_version", "redevo", "installed_version", "skrivo"});
    EXPECT_EQ(result.out, "answer: v. 2.4.1\nanswer: v. 1.3.0\n") << result.err;

    // On Fedora only the redevo module is there.
    os_release("ID=fedora\n");
    result = ask({"installed_version", "redevo", "installed_version", "skrivo"});
    EXPECT_EQ(result.out, "answer: v. 2.0.0\nanswer: Unknown\n") << result.err;
}

TEST_F(Host, AVersionThatCannotBeReadIsUnknownWithOneLineNamingTheKey) {
    const std::string module = DEBIAN_LIBS + "/ti_app_config.py";
    struct Case {
        const char* what;
        std::function<void()> lay_out;
        std::optional<std::string> user;
        std::string line_start;  // empty: no line
    } cases[] = {
        {"unreadable for nobody",
         [&] { file(module, "VERSION = \"v. 2.4.1\"\n", fs::perms(0600)); }, "nobody",
         "Error getting version for redevo: "},
        {"a folder", [&] { folder(module); }, std::nullopt, "Error getting version for redevo: "},
        {"not UTF-8", [&] { file(module, "VERSION = \"v. 2.4.1\xff\"\n"); }, std::nullopt,
         "Error getting version for redevo: "},
        {"dangling link", [&] { link(module, "/nowhere/ti_app_config.py"); }, std::nullopt, ""},
        {"no qualifying line", [&] { file(module, "NAME = 1\n"); }, std::nullopt, ""},
        {"distribution unknown", [&] { os_release("ID=plan9\n"); }, std::nullopt,
         "Error getting version for redevo: 'Unknown System'\n"},
        {"no os-release", [&] { no_os_release(); }, std::nullopt,
         "Error getting version for redevo: 'File not found'\n"},
    };
    for (const Case& c : cases) {
        reset();
        os_release("ID=debian\n");
        // Runs after the default os-release is written, so that a case can replace or hide it.
        c.lay_out();
        const auto result = ask({"installed_version", "redevo"}, c.user);
        EXPECT_EQ(result.exit_status, 0) << c.what << result.err;
        const std::string answer = "answer: Unknown\n";
        // Stops here on short output; otherwise the subtraction below would wrap around and substr
        // would throw.
        ASSERT_GE(result.out.size(), answer.size()) << c.what;
        EXPECT_EQ(result.out.substr(result.out.size() - answer.size()), answer) << c.what;
        const std::string console = result.out.substr(0, result.out.size() - answer.size());
        if (c.line_start.empty()) {
            EXPECT_EQ(console, "") << c.what;
        } else {
            EXPECT_EQ(console.rfind(c.line_start, 0), 0u) << c.what << ": " << console;
            // The first newline being the last character means exactly one line. With an empty
            // console both sides would wrap to the same value, so it is the check above that
            // catches a missing message.
            EXPECT_EQ(console.find('\n'), console.size() - 1) << c.what << ": " << console;
        }
    }
}

}  // namespace
}  // namespace tovu
