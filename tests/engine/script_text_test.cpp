// The generated scripts against golden files written by hand, byte for byte.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/install_scripts.h"
#include "engine/uninstall_scripts.h"
#include "support/test_env.h"

namespace tovu {
namespace {

using test::read_file;
using test::source_dir;

// Compares generated install and uninstall scripts with golden files, and checks the values they
// are built from. A distribution name, this config and the probes go through
// install_script_values, whose result a builder turns into the script text; the uninstall side
// takes a user name in place of the probes. The Python version and the probes' answers are fixed
// here, so the expected text does not depend on the Python or the tools of the machine running the
// tests.
TovuToolsAppConfig config_with_python_312() {
    return TovuToolsAppConfig::build("https://git.example.org",
                                     [] { return std::optional<std::string>("3.12"); });
}

std::string golden(const std::string& name) {
    return read_file(source_dir() / "tests/engine/golden" / name);
}

// Probes with fixed answers that note the order in which they were asked.
struct FakeProbes {
    // All answers default to true, for tests that expect no probe to be asked. In the initialiser
    // list the name in brackets is the parameter, not the member of the same name.
    explicit FakeProbes(bool unzip = true, bool wget = true, bool requests = true)
        : unzip(unzip), wget(wget), requests(requests) {}
    bool unzip, wget, requests;
    std::vector<std::string> asked;

    // The lambdas keep `this`, so the FakeProbes object must outlive the returned probes and stay
    // where it is. Each one notes its name first and then, through the comma operator, returns its
    // answer.
    ArchProbes probes() {
        return {[this] { return asked.push_back("unzip"), unzip; },
                [this] { return asked.push_back("wget"), wget; },
                [this] { return asked.push_back("requests"), requests; }};
    }
};

enum class Script { redevo, skrivo };

// Whatever is not redevo goes to the skrivo builder, so a further enumerator would need its own
// branch here.
std::string build_install(Script script, const InstallScriptValues& values) {
    return script == Script::redevo ? build_redevo_install_script(values)
                                    : build_skrivo_install_script(values);
}

TEST(InstallScriptText, MatchesTheGoldenFileOfEachFamily) {
    struct Case {
        Script script;
        std::string distribution;
        bool unzip, wget, requests;  // the Arch Linux probes' answers
        std::string golden;
    };
    // Between them the two Arch Linux rows have each probe answer once with true and once with
    // false: redevo runs without unzip, skrivo without wget and requests.
    const std::vector<Case> cases = {
        {Script::redevo, "Debian", true, true, true, "redevo_install_debian.sh"},
        {Script::redevo, "Fedora", true, true, true, "redevo_install_fedora.sh"},
        {Script::redevo, "SUSE Leap", true, true, true, "redevo_install_suse_leap.sh"},
        {Script::redevo, "Arch Linux", false, true, true, "redevo_install_arch.sh"},
        {Script::redevo, "Manjaro", false, false, false, "redevo_install_manjaro.sh"},
        {Script::skrivo, "Debian", true, true, true, "skrivo_install_debian.sh"},
        {Script::skrivo, "Fedora", true, true, true, "skrivo_install_fedora.sh"},
        {Script::skrivo, "SUSE Leap", true, true, true, "skrivo_install_suse_leap.sh"},
        {Script::skrivo, "Arch Linux", true, false, false, "skrivo_install_arch.sh"},
        {Script::skrivo, "Manjaro", false, false, false, "skrivo_install_manjaro.sh"},
    };
    const TovuToolsAppConfig config = config_with_python_312();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.golden);
        FakeProbes probes(c.unzip, c.wget, c.requests);
        const InstallScriptValues values =
            install_script_values(c.distribution, config, probes.probes());
        EXPECT_EQ(build_install(c.script, values), golden(c.golden));
    }
}

// The other members of a family differ from its golden file only in the name that the
// Arch Linux test compares, and ask no probe.
TEST(InstallScriptText, EveryDistributionOfAFamilyGetsTheFamilyScript) {
    const std::vector<std::pair<std::string, std::string>> members = {
        {"Ubuntu", "debian"},        {"Linux Mint", "debian"},   {"Pop!_OS", "debian"},
        {"Garuda Linux", "manjaro"}, {"EndeavourOS", "manjaro"}, {"SUSE Tumbleweed", "suse_leap"},
    };
    // The key is the family's part of the golden file name; the value is the distribution name
    // written inside that file.
    const std::map<std::string, std::string> family_name = {
        {"debian", "Debian"}, {"manjaro", "Manjaro"}, {"suse_leap", "SUSE Leap"}};
    const TovuToolsAppConfig config = config_with_python_312();
    for (const auto& [distribution, family] : members) {
        for (Script script : {Script::redevo, Script::skrivo}) {
            const std::string file = std::string(script == Script::redevo ? "redevo" : "skrivo") +
                                     "_install_" + family + ".sh";
            SCOPED_TRACE(distribution + " / " + file);
            std::string expected = golden(file);
            // For Ubuntu, the golden line `if [ "Debian" = "Arch Linux" ]` becomes `if [ "Ubuntu"
            // = "Arch Linux" ]`, and the rest of the file has to match as it is.
            const std::string from = "if [ \"" + family_name.at(family) + "\" = \"Arch Linux\" ]";
            const std::string to = "if [ \"" + distribution + "\" = \"Arch Linux\" ]";
            // This must come before the replacement, since replace throws when given npos as its
            // position. Only the first match is rewritten, so a second one in the golden file
            // would make the comparison fail.
            ASSERT_NE(expected.find(from), std::string::npos);
            expected.replace(expected.find(from), from.size(), to);

            FakeProbes probes;
            EXPECT_EQ(
                build_install(script, install_script_values(distribution, config, probes.probes())),
                expected);
            EXPECT_TRUE(probes.asked.empty());
        }
    }
}

// Only wget answers false, so its answer landing in another field would show. The answers reach
// the values as the words "True" and "False", and the config's 3.12 turns up in the folder name
// python3.12.
TEST(InstallScriptValuesTest, ArchLinuxAsksTheProbesInOrderAndWritesTheirAnswers) {
    FakeProbes probes(true, false, true);
    const InstallScriptValues v =
        install_script_values("Arch Linux", config_with_python_312(), probes.probes());
    EXPECT_EQ(probes.asked, (std::vector<std::string>{"unzip", "wget", "requests"}));
    EXPECT_EQ(v.unzip, "True");
    EXPECT_EQ(v.wget, "False");
    EXPECT_EQ(v.requests, "True");
    EXPECT_EQ(v.tk_install_command, "pacman -S --noconfirm tk");
    EXPECT_EQ(v.shared_libs_destination, "/usr/lib64/python3.12/site-packages/shared_libs");
}

// The lower-case "arch linux" shows that names are matched with their case. Install and uninstall
// values are tried separately, because each has to refuse the name by itself.
TEST(ScriptValues, DistributionOutsideTheTablesFailsWithItsNameInSingleQuotes) {
    const TovuToolsAppConfig config = config_with_python_312();
    for (const std::string name : {"Unknown System", "File not found", "arch linux"}) {
        SCOPED_TRACE(name);
        FakeProbes probes;
        try {
            install_script_values(name, config, probes.probes());
            ADD_FAILURE() << "install values built";
        } catch (const MissingDistribution& e) {
            EXPECT_EQ(std::string(e.what()), "'" + name + "'");
        }
        // The name is refused before any probe is asked.
        EXPECT_TRUE(probes.asked.empty());
        try {
            uninstall_script_values(name, config, "alice");
            ADD_FAILURE() << "uninstall values built";
        } catch (const MissingDistribution& e) {
            EXPECT_EQ(std::string(e.what()), "'" + name + "'");
        }
    }
}

// The user name is a fixed argument, so the text does not depend on who runs the test. Each
// uninstall script is checked for one distribution, redevo on Debian and skrivo on Fedora.
TEST(UninstallScriptText, MatchesTheGoldenFiles) {
    const TovuToolsAppConfig config = config_with_python_312();
    EXPECT_EQ(build_redevo_uninstall_script(uninstall_script_values("Debian", config, "alice")),
              golden("redevo_uninstall_debian.sh"));
    EXPECT_EQ(build_skrivo_uninstall_script(uninstall_script_values("Fedora", config, "alice")),
              golden("skrivo_uninstall_fedora.sh"));
}

}  // namespace
}  // namespace tovu
