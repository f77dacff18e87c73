// The install scripts run for real as root in the sandbox against the repository server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/install_scripts.h"
#include "sandbox_root.h"

namespace tovu {
namespace {

using test::DEBIAN_DEST;
using test::fixtures_dir;
using test::in_upper;
using test::mode_of;
using test::present;
using test::read_file;
using test::RepoServer;
using test::TempDir;

// The server's own base URL goes into the values, so a script built from them downloads from that
// instance. The server therefore has to be started before the script is built and stay alive while
// it runs.
InstallScriptValues debian_values(const RepoServer& server) {
    const TovuToolsAppConfig config = TovuToolsAppConfig::build(
        server.base_url(), [] { return std::optional<std::string>("3.11"); });
    return install_script_values("Debian", config, {});
}

// `ti_app_config.py` is left out on purpose: it belongs to the VPN manager, whose test checks it
// separately, while the log viewer test requires it to be absent.
const std::vector<std::string> SHARED_LIBRARY_FILES = {
    "base_tools.py", "msg_dialog.py",       "path_guard.py", "forge_api.py",
    "__init__.py",   "skriv_app_config.py", "skrivo.py"};

std::string fixture(const std::string& path) { return read_file(fixtures_dir() / "repos" / path); }

// Takes the absolute path as the sandbox sees it; `in_upper` turns it into the place under `upper`
// where the test can read it from outside.
std::string installed(const std::filesystem::path& upper, const std::string& path) {
    return read_file(in_upper(upper, path));
}

// The ASSERT inside returns from this helper only. A missing file skips the remaining checks here,
// but the calling test carries on.
void expect_shared_library_and_log_viewer(const std::filesystem::path& upper) {
    for (const std::string& file : SHARED_LIBRARY_FILES) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(present(upper, DEBIAN_DEST + "/" + file));
        EXPECT_EQ(installed(upper, DEBIAN_DEST + "/" + file), fixture("shared_libs/" + file));
    }
    EXPECT_EQ(mode_of(upper, DEBIAN_DEST + "/skrivo.py"), 0755);
    // Compares the link's stored text without following it, because the absolute target is meant
    // for the sandbox's root, not the host's. If the path is no symlink, `read_symlink` throws and
    // the test fails.
    EXPECT_EQ(std::filesystem::read_symlink(in_upper(upper, "/usr/local/bin/skrivo")),
              DEBIAN_DEST + "/skrivo.py");
    EXPECT_TRUE(present(upper, "/usr/share/locale/de/LC_MESSAGES/skrivo.mo"));
}

TEST(InstallRun, VpnManagerInstallLaysDownTheSuiteAndKeepsItsKey) {
    TempDir dir("engine-install");
    const auto upper = dir / "upper";
    test::prepare_debian_root(upper);
    RepoServer server;
    // Built once and run twice on the same root, so the second run differs from the first only in
    // what it finds installed.
    const std::string script = build_redevo_install_script(debian_values(server));

    const auto first = test::run_bash_in_sandbox(upper, script);
    ASSERT_EQ(first.exit_status, 0) << first.out << first.err;
    EXPECT_NE(first.out.find("apt stand-in: install -y python3-tk"), std::string::npos);

    for (const std::string file : {"redevo.py", "start_tun.py", "crypt_enc.py", "crypt_dec.py",
                                   "match_hit.py", "tun_ctl.py"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(mode_of(upper, "/usr/local/bin/" + file), 0755);
        EXPECT_EQ(installed(upper, "/usr/local/bin/" + file), fixture("Tarn-Ix/" + file));
    }
    EXPECT_EQ(installed(upper, DEBIAN_DEST + "/ti_app_config.py"),
              fixture("Tarn-Ix/ti_app_config.py"));
    expect_shared_library_and_log_viewer(upper);
    for (const std::string path :
         {"/usr/share/icons/tovu-icons/32/download.png",
          "/usr/share/icons/tovu-icons/48/wg_vpn.png", "/usr/share/TK-Themes/water.tcl",
          "/usr/share/TK-Themes/theme/light.tcl", "/usr/share/applications/Tarn-Ix.desktop",
          "/usr/share/polkit-1/actions/org.keyseal.policy",
          "/usr/share/locale/de/LC_MESSAGES/redevo.mo"}) {
        EXPECT_TRUE(present(upper, path)) << path;
    }
    EXPECT_EQ(std::filesystem::read_symlink(in_upper(upper, "/usr/local/bin/redevo")),
              "/usr/local/bin/redevo.py");
    // A successful run has to clean up its own work folder.
    EXPECT_FALSE(present(upper, "/tmp/redevo_install"));

    const std::string key_path = "/usr/local/etc/ssl/tkey.pem";
    EXPECT_EQ(mode_of(upper, key_path), 0600);
    // Runs openssl outside the sandbox on the key file itself. A file it cannot parse gives no
    // "4096 bit" text, so this checks both that the key is readable and that it has the right
    // size.
    const auto key_text = platform::run_process(
        {"openssl", "pkey", "-in", in_upper(upper, key_path).string(), "-noout", "-text"});
    EXPECT_NE(key_text.out.find("4096 bit"), std::string::npos) << key_text.err;
    // Kept before the second run overwrites the files, for the byte comparison afterwards.
    const std::string key = installed(upper, key_path);

    // An update: everything again, the key of the first run kept.
    const auto second = test::run_bash_in_sandbox(upper, script);
    ASSERT_EQ(second.exit_status, 0) << second.out << second.err;
    // The missing message shows the creation step was skipped; the next check shows the key's
    // bytes are unchanged.
    EXPECT_EQ(second.out.find("Creating SSL key"), std::string::npos);
    EXPECT_EQ(installed(upper, key_path), key);
    EXPECT_EQ(mode_of(upper, key_path), 0600);
    expect_shared_library_and_log_viewer(upper);
    EXPECT_EQ(mode_of(upper, "/usr/local/bin/redevo.py"), 0755);
    EXPECT_FALSE(present(upper, "/tmp/redevo_install"));
}

// The theme fallback: the VPN manager's archive is fetched only when the theme folder is
// empty, and its theme and icons are taken only from a top folder named "Tarn-Ix".
TEST(InstallRun, LogViewerInstallAndItsThemeFallback) {
    struct Case {
        std::string what;
        bool top_folder_tarn_ix;  // else the server's default, "tarn-ix"
        bool theme_present;
        // Separate expectations, because a download need not lead to a copy: the first case
        // fetches the archive and takes nothing from it.
        bool fallback_downloads, theme_copied, icons_copied;
    };
    // In the third case a single theme file is enough to prevent the download, so the icon folder
    // stays empty too: empty icons alone do not trigger the fallback.
    const std::vector<Case> cases = {
        {"fresh root, default top folder", false, false, true, false, false},
        {"fresh root, top folder Tarn-Ix", true, false, true, true, true},
        {"theme present, icon folder empty", true, true, false, false, false},
    };
    const std::string shared_zip = "GET /vorlek/shared_libs/archive/main.zip 200";
    const std::string redevo_zip = "GET /vorlek/Tarn-Ix/archive/main.zip 200";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh root and server, so neither installed files nor logged requests
        // carry over.
        TempDir dir("engine-install");
        const auto upper = dir / "upper";
        test::prepare_debian_root(upper);
        const std::string own_theme = "# the theme already installed\n";
        // Has to be written before the script runs, since it is what makes the theme folder
        // non-empty.
        if (c.theme_present)
            test::write_file(in_upper(upper, "/usr/share/TK-Themes/water.tcl"), own_theme);
        RepoServer::Options options;
        if (c.top_folder_tarn_ix) options.extra_args = {"--top-folder", "Tarn-Ix=Tarn-Ix"};
        RepoServer server(options);

        const auto result =
            test::run_bash_in_sandbox(upper, build_skrivo_install_script(debian_values(server)));
        ASSERT_EQ(result.exit_status, 0) << result.out << result.err;

        const std::vector<std::string> expected_requests =
            c.fallback_downloads ? std::vector<std::string>{shared_zip, redevo_zip}
                                 : std::vector<std::string>{shared_zip};
        // Compares the whole log, so an extra, missing, failed or reordered request fails the
        // case.
        EXPECT_EQ(server.request_log(), expected_requests);
        expect_shared_library_and_log_viewer(upper);
        // With the theme already present this file must be absent as well: the script does not top
        // up a partly filled folder.
        EXPECT_EQ(present(upper, "/usr/share/TK-Themes/theme/light.tcl"), c.theme_copied);
        EXPECT_EQ(present(upper, "/usr/share/icons/tovu-icons/48/wg_vpn.png"), c.icons_copied);
        if (c.theme_present) {
            EXPECT_EQ(installed(upper, "/usr/share/TK-Themes/water.tcl"), own_theme);
        } else if (!c.theme_copied) {
            // `is_empty` throws on a missing path, so this also requires the folder itself to
            // exist.
            EXPECT_TRUE(std::filesystem::is_empty(in_upper(upper, "/usr/share/TK-Themes")));
        }
        if (!c.icons_copied) {
            EXPECT_TRUE(std::filesystem::is_empty(in_upper(upper, "/usr/share/icons/tovu-icons")));
        }
        // Only the log viewer: nothing of the VPN manager's own.
        for (const std::string& path : std::vector<std::string>{
                 "/usr/local/bin/redevo", "/usr/local/bin/redevo.py",
                 DEBIAN_DEST + "/ti_app_config.py", "/usr/share/applications/Tarn-Ix.desktop",
                 "/usr/local/etc/ssl", "/usr/share/locale/de/LC_MESSAGES/redevo.mo",
                 "/tmp/skrivo_install"}) {
            // The absent `/usr/local/etc/ssl` means no key was made. In the second case this also
            // shows that only theme and icons were taken from the fetched archive.
            EXPECT_FALSE(present(upper, path)) << path;
        }
    }
}

}  // namespace
}  // namespace tovu
