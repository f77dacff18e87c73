/*
 * Checks the values that TovuToolsAppConfig::build derives from a repository base address, the
 * current working folder and a Python version callback. Each test passes a lambda that returns a
 * fixed version, so the expected paths do not depend on the Python installed on the host. The
 * addresses, project records and per-distribution tables are then compared with literals written
 * out here, so a deliberate change to the config needs the same change in this code.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "config/manager.h"
#include "support/test_env.h"

namespace tovu {
namespace {

namespace fs = std::filesystem;

TEST(Config, BuiltFromTheWorkingFolderAndTheRepositoryBase) {
    test::TempDir dir;
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    // Counts the version lookups. Seven distributions have the version in their destination
    // (Fedora, Arch Linux, Manjaro, Garuda Linux, EndeavourOS and the two SUSE ones); the four
    // that use apt share a fixed path and need no lookup.
    int probes = 0;
    const auto c = TovuToolsAppConfig::build("https://git.example", [&] {
        ++probes;
        return std::optional<std::string>("3.12");
    });
    // The working folder belongs to the whole process, so it is put back as soon as the config is
    // built; later tests would otherwise start in this test's temporary folder.
    fs::current_path(before);

    EXPECT_EQ(c.WORK_DIR, dir.path().string());
    EXPECT_EQ(c.ICONS_DIR, (dir / "tovu-icons").string());
    EXPECT_EQ(c.THEMES_DIR, (dir / "TK-Themes").string());
    EXPECT_EQ(c.REDEVO_URL, "https://git.example/vorlek/Tarn-Ix/archive/main.zip");
    EXPECT_EQ(c.SHARED_LIBS_URL, "https://git.example/vorlek/shared_libs/archive/main.zip");
    EXPECT_EQ(c.REDEVO_API_URL, "https://git.example/api/v1/repos/vorlek/Tarn-Ix/releases");
    EXPECT_EQ(c.SHARED_LIBS_API_URL,
              "https://git.example/api/v1/repos/vorlek/shared_libs/releases");
    // One probe for each destination that embeds the version.
    EXPECT_EQ(probes, 7);
}

TEST(Config, ProjectsInCatalogueOrderWithEveryField) {
    const auto c =
        TovuToolsAppConfig::build("https://h", [] { return std::optional<std::string>("3.9"); });
    // Gathers all eleven compared fields in one tuple, so a single EXPECT_EQ covers a record. A
    // field added to ProjectRecord goes unchecked until it is added here too.
    const auto fields = [](const ProjectRecord& r) {
        return std::make_tuple(r.name, r.description, r.download_url, r.api_url, r.icon_key,
                               r.main_executable, r.symlink_name, r.config_file, r.desktop_file,
                               r.policy_file, r.requires_ssl);
    };
    // Listed in the order the catalogue must keep, because the loop below compares by index. Both
    // Skrivo addresses name the shared_libs repository, and its policy file is absent (nullopt)
    // rather than an empty string.
    const std::vector<std::pair<std::string, ProjectRecord>> expected = {
        {"redevo",
         {"Tarn-Ix", "WireGuard VPN Manager with GUI", "https://h/vorlek/Tarn-Ix/archive/main.zip",
          "https://h/api/v1/repos/vorlek/Tarn-Ix/releases", "icon_vpn", "redevo.py", "redevo",
          "ti_app_config.py", "Tarn-Ix.desktop", "org.keyseal.policy", true}},
        {"skrivo",
         {"Skrivo", "System Log Viewer with GUI", "https://h/vorlek/shared_libs/archive/main.zip",
          "https://h/api/v1/repos/vorlek/shared_libs/releases", "icon_log", "skrivo.py", "skrivo",
          "skriv_app_config.py", "Skrivo.desktop", std::nullopt, false}},
    };
    // Must stop the test on a mismatch: the loop indexes entries() up to expected.size() and would
    // read past the end of a shorter catalogue.
    ASSERT_EQ(c.PROJECTS.entries().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(c.PROJECTS.entries()[i].first, expected[i].first);
        EXPECT_EQ(fields(c.PROJECTS.entries()[i].second), fields(expected[i].second));
        // Compares addresses, not contents: find has to return a pointer to the stored record
        // itself, not to a copy.
        EXPECT_EQ(c.PROJECTS.find(expected[i].first), &c.PROJECTS.entries()[i].second);
    }
    // An unknown key gives a null pointer here, whereas at() on the distribution tables throws.
    EXPECT_EQ(c.PROJECTS.find("other"), nullptr);
}

TEST(Config, DistributionTablesCoverExactlyTheDetectedNames) {
    const auto c =
        TovuToolsAppConfig::build("https://h", [] { return std::optional<std::string>("3.12"); });
    // The order counts as well as the pairs, since the loop compares by index: swapping two rows
    // of OS_DETECTION fails the test.
    const std::vector<std::pair<std::string, std::string>> detection = {
        {"mint", "Linux Mint"},
        {"pop", "Pop!_OS"},
        {"manjaro", "Manjaro"},
        {"garuda", "Garuda Linux"},
        {"endeavouros", "EndeavourOS"},
        {"fedora", "Fedora"},
        {"tumbleweed", "SUSE Tumbleweed"},
        {"leap", "SUSE Leap"},
        {"arch", "Arch Linux"},
        {"ubuntu", "Ubuntu"},
        {"debian", "Debian"}};
    ASSERT_EQ(TovuToolsAppConfig::OS_DETECTION().size(), detection.size());
    for (std::size_t i = 0; i < detection.size(); ++i) {
        EXPECT_EQ(TovuToolsAppConfig::OS_DETECTION()[i].keyword, detection[i].first);
        EXPECT_EQ(TovuToolsAppConfig::OS_DETECTION()[i].distribution, detection[i].second);
    }
    const std::string lib64 = "/usr/lib64/python3.12/site-packages/shared_libs";
    const std::string debian = "/usr/lib/python3/dist-packages/shared_libs";
    const std::vector<std::tuple<std::string, std::string, std::string>> expected = {
        {"Ubuntu", "apt install -y python3-tk", debian},
        {"Debian", "apt install -y python3-tk", debian},
        {"Linux Mint", "apt install -y python3-tk", debian},
        {"Pop!_OS", "apt install -y python3-tk", debian},
        {"Fedora", "dnf install -y python3-tkinter", lib64},
        {"Arch Linux", "pacman -S --noconfirm tk", lib64},
        {"Manjaro", "pacman -S --noconfirm tk", lib64},
        {"Garuda Linux", "pacman -S --noconfirm tk", lib64},
        {"EndeavourOS", "pacman -S --noconfirm tk", lib64},
        {"SUSE Tumbleweed", "zypper install -y python3-tk", lib64},
        {"SUSE Leap", "zypper install -y python3-tk", lib64},
    };
    // Equal sizes together with a successful lookup of all eleven names leave no room for an extra
    // distribution in either table. The names match those in `detection`, so a new distribution
    // needs a row in both lists.
    EXPECT_EQ(c.TKINTER_INSTALL_COMMANDS.entries().size(), expected.size());
    EXPECT_EQ(c.SHARED_LIBS_DESTINATION.entries().size(), expected.size());
    for (const auto& [name, command, dest] : expected) {
        EXPECT_EQ(c.TKINTER_INSTALL_COMMANDS.at(name), command) << name;
        EXPECT_EQ(c.SHARED_LIBS_DESTINATION.at(name), dest) << name;
    }
    for (const char* missing : {"Unknown System", "File not found"}) {
        try {
            c.SHARED_LIBS_DESTINATION.at(missing);
            // Reached only when at() did not throw; it records the failure and leaves the test.
            FAIL() << missing;
        } catch (const MissingDistribution& e) {
            // The message is just the name in single quotes, for example 'Unknown System'.
            EXPECT_EQ(std::string(e.what()), "'" + std::string(missing) + "'");
        }
    }
}

TEST(Config, DestinationsFollowTheHostPython) {
    for (const auto& [version, folder] :
         std::vector<std::pair<std::optional<std::string>, std::string>>{
             {"3.9", "/usr/lib64/python3.9/site-packages/shared_libs"},
             {std::nullopt, "/usr/lib64/pythonNone/site-packages/shared_libs"}}) {
        // The init capture copies the version into the lambda; C++17 does not allow a structured
        // binding to be captured by its plain name. With nullopt the path gets the word None,
        // giving python3.9 in the first round and pythonNone in the second.
        const auto c = TovuToolsAppConfig::build("https://h", [v = version] { return v; });
        EXPECT_EQ(c.SHARED_LIBS_DESTINATION.at("Fedora"), folder);
        EXPECT_EQ(c.SHARED_LIBS_DESTINATION.at("Debian"),
                  "/usr/lib/python3/dist-packages/shared_libs");
    }
}

}  // namespace
}  // namespace tovu
