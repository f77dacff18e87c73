// The uninstall scripts run for real as root in the sandbox, over an installed suite laid
// into the upper folder, in each state of the other application's link.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/uninstall_scripts.h"
#include "sandbox_root.h"

namespace tovu {
namespace {

using test::DEBIAN_DEST;
using test::in_upper;
using test::present;
using test::TempDir;
using test::write_file;

// Four states of the other application's link drive the test: both scripts run once per state, 2 x
// 4 = 8 sandbox runs, each over a freshly laid suite. Only `present` counts as installed.
// `plain_file` and `dangling` do leave an entry at the link's path, so a script that merely looked
// for the name would wrongly keep the shared resources.
enum class Link { present, absent, plain_file, dangling };

// Removed by the VPN manager's script and kept by the log viewer's, so the test puts this list
// into both `vpn_removed` and `log_viewer_kept`. redevo.py is also the target of the
// /usr/local/bin/redevo link.
const std::vector<std::string> VPN_EXECUTABLES = {
    "/usr/local/bin/redevo.py",    "/usr/local/bin/start_tun.py", "/usr/local/bin/crypt_enc.py",
    "/usr/local/bin/crypt_dec.py", "/usr/local/bin/match_hit.py", "/usr/local/bin/tun_ctl.py"};

// The first two entries are folders. The test asks for the folders themselves, so a script that
// only emptied them would fail.
const std::vector<std::string> SHARED_RESOURCES = {
    "/usr/share/icons/tovu-icons",  "/usr/share/TK-Themes",        DEBIAN_DEST + "/base_tools.py",
    DEBIAN_DEST + "/path_guard.py", DEBIAN_DEST + "/forge_api.py", DEBIAN_DEST + "/__init__.py"};

// Everything both install scripts leave, plus the users' settings and logs.
void lay_installed_suite(const std::filesystem::path& upper) {
    // The test looks only at whether a path exists, so the content just names the file it belongs
    // to.
    const auto file = [&upper](const std::string& path) {
        write_file(in_upper(upper, path), "content of " + path + "\n");
    };
    for (const auto& path : VPN_EXECUTABLES) test::write_executable(in_upper(upper, path), "#!\n");
    // Four of these are in SHARED_RESOURCES. Of the rest, ti_app_config.py goes with the VPN
    // manager, skriv_app_config.py with the log viewer, and msg_dialog.py must outlive both
    // scripts.
    for (const std::string name :
         {"ti_app_config.py", "base_tools.py", "msg_dialog.py", "path_guard.py", "forge_api.py",
          "__init__.py", "skriv_app_config.py"}) {
        file(DEBIAN_DEST + "/" + name);
    }
    test::write_executable(in_upper(upper, DEBIAN_DEST + "/skrivo.py"), "#!\n");
    for (const std::string path :
         {"/usr/share/icons/tovu-icons/48/wg_vpn.png", "/usr/share/TK-Themes/water.tcl",
          "/usr/share/applications/Tarn-Ix.desktop",
          "/usr/share/polkit-1/actions/org.keyseal.policy",
          "/usr/share/locale/de/LC_MESSAGES/redevo.mo",
          "/usr/share/locale/de/LC_MESSAGES/skrivo.mo", "/usr/local/etc/ssl/tkey.pem"}) {
        file(path);
    }
    // The scripts are built for alice; bob has the same files, so a path that reaches beyond the
    // named user shows up as a missing file of his.
    for (const std::string user : {"alice", "bob"}) {
        file("/home/" + user + "/.config/rede_vo/settings.json");
        file("/home/" + user + "/.config/skrivo/settings.json");
        file("/home/" + user + "/.local/share/tovulogs/redevo.log");
        file("/home/" + user + "/.local/share/tovulogs/skrivo.log");
    }
}

void lay_link(const std::filesystem::path& upper, const std::string& link,
              const std::string& target, Link state) {
    const auto path = in_upper(upper, link);
    // create_symlink does not make missing parent folders. In the `absent` state the folder is
    // still made and stays without the link.
    std::filesystem::create_directories(path.parent_path());
    switch (state) {
        case Link::present:
            // The target is an absolute path that is not checked here. It is resolved when the
            // script runs, inside the sandbox, where it leads to the file laid by
            // lay_installed_suite.
            std::filesystem::create_symlink(target, path);
            break;
        case Link::plain_file:
            write_file(path, "not a link\n");
            break;
        case Link::dangling:
            // Nothing lays /opt/gone, so the link itself exists while following it fails.
            std::filesystem::create_symlink("/opt/gone/target.py", path);
            break;
        case Link::absent:
            break;
    }
}

const char* name_of(Link state) {
    switch (state) {
        case Link::present:
            return "present";
        case Link::absent:
            return "absent";
        case Link::plain_file:
            return "a plain file";
        case Link::dangling:
            return "a dangling link";
    }
    // Reached only by a value outside the enumerators. The switch has no default, which lets the
    // compiler warn when a new state is not named.
    return "";
}

void expect_all(const std::filesystem::path& upper, const std::vector<std::string>& paths,
                bool expected) {
    // EXPECT rather than ASSERT, so one run reports each wrong path by name.
    for (const auto& path : paths) EXPECT_EQ(present(upper, path), expected) << path;
}

// One application's uninstall script, with what it removes and keeps.
struct Uninstall {
    std::string name;
    std::string (*build)(const UninstallScriptValues&);
    std::string own_link, own_target;      // the application's link, present
    std::string other_link, other_target;  // the other application's link, in each state
    // The name as the script prints it, which differs from `name`: the log viewer's script entry
    // is called "log viewer", but the VPN script says "Skrivo still installed".
    std::string other_name;
    std::vector<std::string> removed;  // always
    std::vector<std::string> kept;     // always: another user's files, the other's own
    std::vector<std::string> shared;   // kept only while the other application's link works
};

TEST(UninstallRun, ScriptsKeepSharedResourcesOnlyWhileTheOtherApplicationsLinkWorks) {
    std::vector<std::string> vpn_removed = VPN_EXECUTABLES;
    vpn_removed.insert(
        vpn_removed.end(),
        {"/usr/local/bin/redevo", DEBIAN_DEST + "/ti_app_config.py",
         "/usr/share/applications/Tarn-Ix.desktop",
         "/usr/share/polkit-1/actions/org.keyseal.policy",
         "/usr/share/locale/de/LC_MESSAGES/redevo.mo", "/home/alice/.config/rede_vo",
         "/home/alice/.local/share/tovulogs/redevo.log", "/usr/local/etc/ssl/tkey.pem"});
    // Seen from the VPN script, the log viewer's two modules are shared as well: they stay while
    // its link works and go otherwise. The log viewer's own script removes them in each state.
    std::vector<std::string> log_viewer_shared = SHARED_RESOURCES;
    log_viewer_shared.insert(log_viewer_shared.end(),
                             {DEBIAN_DEST + "/skriv_app_config.py", DEBIAN_DEST + "/skrivo.py"});
    // The VPN manager's own files must survive the log viewer's script even when the VPN link is
    // absent, plain or dangling; the link's state decides only about the shared ones.
    std::vector<std::string> log_viewer_kept = {"/home/bob/.config/skrivo/settings.json",
                                                "/home/bob/.local/share/tovulogs/skrivo.log",
                                                "/home/alice/.config/rede_vo/settings.json",
                                                "/usr/local/etc/ssl/tkey.pem",
                                                "/usr/share/locale/de/LC_MESSAGES/redevo.mo",
                                                DEBIAN_DEST + "/ti_app_config.py",
                                                DEBIAN_DEST + "/msg_dialog.py"};
    log_viewer_kept.insert(log_viewer_kept.end(), VPN_EXECUTABLES.begin(), VPN_EXECUTABLES.end());

    const std::vector<Uninstall> scripts = {
        {"VPN manager",
         build_redevo_uninstall_script,
         "/usr/local/bin/redevo",
         "/usr/local/bin/redevo.py",
         "/usr/local/bin/skrivo",
         DEBIAN_DEST + "/skrivo.py",
         "Skrivo",
         vpn_removed,
         // Another user's files, the log viewer's own, and msg_dialog.py with its folder.
         {"/home/bob/.config/rede_vo/settings.json", "/home/bob/.local/share/tovulogs/redevo.log",
          "/home/alice/.config/skrivo/settings.json", "/usr/share/locale/de/LC_MESSAGES/skrivo.mo",
          DEBIAN_DEST + "/msg_dialog.py"},
         log_viewer_shared},
        {"log viewer",
         build_skrivo_uninstall_script,
         "/usr/local/bin/skrivo",
         DEBIAN_DEST + "/skrivo.py",
         "/usr/local/bin/redevo",
         "/usr/local/bin/redevo.py",
         "Tarn-Ix",
         {"/usr/local/bin/skrivo", "/usr/share/locale/de/LC_MESSAGES/skrivo.mo",
          "/home/alice/.config/skrivo", "/home/alice/.local/share/tovulogs/skrivo.log",
          DEBIAN_DEST + "/skriv_app_config.py", DEBIAN_DEST + "/skrivo.py"},
         log_viewer_kept,
         SHARED_RESOURCES},
    };
    for (const Uninstall& script : scripts) {
        for (Link other : {Link::present, Link::absent, Link::plain_file, Link::dangling}) {
            // A foreign file in the key folder keeps that folder; one case has one.
            const bool other_ssl_file =
                script.own_link == "/usr/local/bin/redevo" && other == Link::absent;
            SCOPED_TRACE(script.name + " script, other link " + name_of(other) +
                         (other_ssl_file ? ", other file in ssl" : ""));
            // A new folder per case, because the previous script has already deleted files from
            // its own.
            TempDir dir("engine-uninstall");
            const auto upper = dir / "upper";
            lay_installed_suite(upper);
            lay_link(upper, script.own_link, script.own_target, Link::present);
            lay_link(upper, script.other_link, script.other_target, other);
            if (other_ssl_file) write_file(in_upper(upper, "/usr/local/etc/ssl/other.pem"), "x");

            const auto result =
                test::run_bash_in_sandbox(upper, script.build({DEBIAN_DEST, "alice"}));
            // An ASSERT ends the whole test, so after a failed script the remaining combinations
            // do not run; their path checks would say little anyway.
            ASSERT_EQ(result.exit_status, 0) << result.out << result.err;

            expect_all(upper, script.removed, false);
            expect_all(upper, script.kept, true);
            // Only the VPN script deletes tkey.pem. Its folder must then go too, unless other.pem
            // is still in it.
            if (script.own_link == "/usr/local/bin/redevo") {
                EXPECT_EQ(present(upper, "/usr/local/etc/ssl"), other_ssl_file);
            }
            const bool keep_shared = other == Link::present;
            expect_all(upper, script.shared, keep_shared);
            // The message must match the decision: with the link present the VPN script prints
            // "Skrivo still installed, keeping shared resources", in the three other states the
            // "No other TOVU apps found" line.
            EXPECT_NE(
                result.out.find(
                    keep_shared ? script.other_name + " still installed, keeping shared resources"
                                : "No other TOVU apps found, removing shared resources"),
                std::string::npos);
        }
    }
}

}  // namespace
}  // namespace tovu
