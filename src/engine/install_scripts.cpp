/*
 * Builds, as plain text, the two bash scripts that install or update the suite's programs; nothing
 * is run here. The values that vary are first gathered into an InstallScriptValues, from the
 * configuration and, on Arch Linux, from the probes. The two builders then write them line by line
 * into a ScriptText and return its text. Small step functions hold the parts that both scripts
 * share. The copying steps rely on what the builder has written before them: the target folders
 * made, SHARED_DIR set and the shell still in the folder where the archives were unpacked.
 */
#include "engine/install_scripts.h"

#include "engine/script_text.h"
#include "probe/detector.h"

namespace tovu {
namespace {

constexpr std::string_view ARCH_LINUX = "Arch Linux";

// The spelling matters: pacman_test compares with "False", so a lower-case "false" would match
// nothing and the package would be left out.
std::string probe_text(bool answer) { return answer ? "True" : "False"; }

// "if [ "<value>" = "<expected>" ]; then"
std::string if_equal(std::string_view value, std::string_view expected) {
    return "if [ " + quoted(value) + " = " + quoted(expected) + " ]; then";
}

// The probe's answer is already fixed in the text, so the shell only compares two constants. A
// missing unzip gives if [ "False" = "False" ], and pacman runs; "True" skips it. --noconfirm is
// needed because nobody answers pacman's question.
void pacman_test(ScriptText& s, std::string_view probe, std::string_view package) {
    s.line(1, if_equal(probe, "False"));
    s.line(2, "pacman -S --noconfirm " + std::string(package));
    s.line(1, "fi");
}

// The Arch Linux block; the two scripts separate its tests differently.
void arch_block(ScriptText& s, const InstallScriptValues& v, bool four_blanks_after_unzip) {
    // The block is written for every distribution; the shell skips it unless the name is exactly
    // "Arch Linux". The "None" values elsewhere therefore never reach pacman.
    s.line(if_equal(v.distribution, ARCH_LINUX));
    pacman_test(s, v.unzip, "unzip");
    if (four_blanks_after_unzip) {
        s.blank_line();
    } else {
        s.empty_line();
    }
    pacman_test(s, v.wget, "wget");
    s.empty_line();
    pacman_test(s, v.requests, "python-requests");
    s.line("fi");
}

// 2>&1 sends the error stream through the pipe too, so that grep can drop apt's warning wherever
// it is written; other lines pass through.
std::string tk_line(const InstallScriptValues& v) {
    return v.tk_install_command + " 2>&1 | grep -v \"apt does not have a stable CLI interface\"";
}

// -O fixes the local name, so the unzip line that follows finds the archive whatever the URL ends
// in. The file name is not quoted and must be a plain word.
std::string wget_line(std::string_view url, std::string_view file) {
    return "wget -q " + quoted(url) + " -O " + std::string(file);
}

// Copies from a fixed list, so a new shared module must be added here to be installed. A listed
// file that the archive lacks is skipped by the -f test, whereas a failing cp ends the script
// through set -e.
void shared_library_step(ScriptText& s, const std::string& dest) {
    s.line("# Install shared libraries");
    s.line("echo \"Installing shared libraries...\"");
    s.line(
        "for file in base_tools.py msg_dialog.py path_guard.py forge_api.py __init__.py "
        "skriv_app_config.py; do");
    s.line(1, "if [ -f \"$SHARED_DIR/$file\" ]; then");
    s.line(2, "cp -f \"$SHARED_DIR/$file\" " + dest + "/");
    s.line(2, "echo \"Installed shared lib: $file\"");
    s.line(1, "fi");
    s.line("done");
}

// The mode is set on the copy in the destination because /usr/local/bin/skrivo is only a symlink
// to it, and running the link needs the target to be executable.
void skrivo_executable_step(ScriptText& s, const std::string& dest) {
    s.line("# Install Skrivo executable");
    s.line("if [ -f \"$SHARED_DIR/skrivo.py\" ]; then");
    s.line(1, "cp -f \"$SHARED_DIR/skrivo.py\" " + dest + "/");
    s.line(1, "chmod 755 " + dest + "/skrivo.py");
    s.line(1, "echo \"Installed skrivo.py (executable)\"");
    s.line("fi");
}

void shared_languages_step(ScriptText& s) {
    s.line("# Install language files if available");
    s.line("if [ -d \"$SHARED_DIR/languages/de\" ]; then");
    s.line(1, "echo \"Installing language files...\"");
    // The * stands outside the quotes so that the shell expands it. With no .mo file there, cp
    // fails, and without || true the set -e at the top would end the whole installation for it.
    s.line(1,
           "cp \"$SHARED_DIR/languages/de\"/*.mo /usr/share/locale/de/LC_MESSAGES/ 2>/dev/null "
           "|| true");
    s.line("fi");
}

}  // namespace

InstallScriptValues install_script_values(std::string_view distribution,
                                          const TovuToolsAppConfig& config,
                                          const ArchProbes& probes) {
    InstallScriptValues v;
    v.distribution = std::string(distribution);
    // Both lookups stand before the probes, so a name missing from the tables throws before the
    // host is asked anything.
    v.tk_install_command = config.TKINTER_INSTALL_COMMANDS.at(distribution);
    v.shared_libs_destination = config.SHARED_LIBS_DESTINATION.at(distribution);
    if (distribution == ARCH_LINUX) {
        // Separate statements keep the probes in their documented order. On Arch Linux all three
        // must be callable, since calling an empty std::function throws.
        v.unzip = probe_text(probes.unzip());
        v.wget = probe_text(probes.wget());
        v.requests = probe_text(probes.requests());
    } else {
        v.unzip = v.wget = v.requests = "None";
    }
    v.redevo_url = config.REDEVO_URL;
    v.shared_libs_url = config.SHARED_LIBS_URL;
    return v;
}

InstallScriptValues current_install_script_values() {
    // The probes are passed as functions, not as results, so on other distributions they are never
    // called.
    return install_script_values(
        Detector::get_os(), TovuToolsAppConfig::instance(),
        {&Detector::get_unzip, &Detector::get_wget, &Detector::get_requests});
}

std::string build_redevo_install_script(const InstallScriptValues& v) {
    const std::string& dest = v.shared_libs_destination;
    ScriptText s;
    // With set -e a failing command, such as a download, stops the script at once. Tests inside an
    // if do not count as failures, which is why optional files are guarded that way.
    s.line("#!/bin/bash").line("set -e");
    s.empty_line();

    s.line("echo \"=== Tarn-Ix Installation ===\"");
    // Has to come before the downloads, which use the wget and unzip that this block may install.
    arch_block(s, v, /*four_blanks_after_unzip=*/true);
    s.line(tk_line(v));
    s.line("# Create necessary directories");
    // The folders are made before any copying, as cp into a missing folder fails. -p accepts those
    // left by an earlier installation.
    s.line("mkdir -p " + dest);
    s.line("mkdir -p /usr/share/icons/tovu-icons");
    s.line("mkdir -p /usr/share/locale/de/LC_MESSAGES");
    s.line("mkdir -p /usr/share/applications");
    s.line("mkdir -p /usr/local/etc/ssl");
    s.line("mkdir -p /usr/share/polkit-1/actions");
    s.line("mkdir -p /usr/share/TK-Themes");
    s.empty_line();

    s.line("# Download and extract Tarn-Ix");
    // An aborted run may have left the folder behind; plain mkdir would then fail and, with set
    // -e, end the script, so it is removed first.
    s.line("cd /tmp").line("rm -rf redevo_install").line("mkdir redevo_install");
    s.line("cd redevo_install");
    s.empty_line();

    s.line("echo \"Downloading Tarn-Ix...\"");
    s.line(wget_line(v.redevo_url, "redevo.zip"));
    s.line("unzip -q redevo.zip");
    // find starts at ".", so the result is a relative path such as ./tarn-ix. Each use of
    // $REDEVO_DIR must stay ahead of the cd /tmp in the cleanup; the same holds for SHARED_DIR
    // below.
    s.line("REDEVO_DIR=$(find . -name \"tarn-ix\" -type d | head -1)");
    s.empty_line();

    s.line("echo \"Downloading shared libraries...\"");
    s.line(wget_line(v.shared_libs_url, "shared.zip"));
    s.line("unzip -q shared.zip");
    s.line("SHARED_DIR=$(find . -name \"shared_libs\" -type d | head -1)");
    s.empty_line();

    s.line("# Install Tarn-Ix files");
    s.line("echo \"Installing Tarn-Ix executables...\"");
    s.line(
        "for file in redevo.py start_tun.py crypt_enc.py crypt_dec.py match_hit.py tun_ctl.py; "
        "do");
    s.line(1, "if [ -f \"$REDEVO_DIR/$file\" ]; then");
    s.line(2, "cp -f \"$REDEVO_DIR/$file\" /usr/local/bin/");
    // The mode is set after the copy and on each run, so the programs are executable whatever mode
    // the archive gave them.
    s.line(2, "chmod 755 /usr/local/bin/$file");
    s.line(2, "echo \"Installed $file\"");
    s.line(1, "fi");
    s.line("done");
    s.empty_line();

    s.line("# Install config");
    s.line("if [ -f \"$REDEVO_DIR/ti_app_config.py\" ]; then");
    s.line(1, "cp -f \"$REDEVO_DIR/ti_app_config.py\" " + dest + "/");
    s.line(1, "echo \"Installed ti_app_config.py\"");
    s.line("fi");
    s.empty_line();

    shared_library_step(s, dest);
    s.empty_line();

    skrivo_executable_step(s, dest);
    s.empty_line();

    s.line("# Install icons");
    s.line("if [ -d \"$REDEVO_DIR/tovu-icons\" ]; then");
    s.line(1, "echo \"Installing icons...\"");
    s.line(1, "cp -rf \"$REDEVO_DIR/tovu-icons\"/* /usr/share/icons/tovu-icons/");
    s.line("fi");
    s.empty_line();

    s.line("# Install TK-Themes");
    s.line("if [ -d \"$REDEVO_DIR/TK-Themes\" ]; then");
    s.line(1, "echo \"Installing TK-Themes...\"");
    s.line(1, "cp -rf \"$REDEVO_DIR/TK-Themes\"/* /usr/share/TK-Themes/");
    s.line("fi");
    s.empty_line();

    s.line("# Install desktop file");
    s.line("if [ -f \"$REDEVO_DIR/Tarn-Ix.desktop\" ]; then");
    s.line(1, "cp -f \"$REDEVO_DIR/Tarn-Ix.desktop\" /usr/share/applications/");
    s.line(1, "echo \"Installed desktop file\"");
    s.line("fi");
    s.empty_line();

    s.line("# Install language files");
    s.line("if [ -d \"$REDEVO_DIR/languages/de\" ]; then");
    s.line(1, "echo \"Installing language files...\"");
    s.line(1,
           "cp -f \"$REDEVO_DIR/languages/de\"/*.mo /usr/share/locale/de/LC_MESSAGES/ "
           "2>/dev/null || true");
    s.line("fi");
    s.empty_line();

    s.line("# Install policy file");
    s.line("if [ -f \"$REDEVO_DIR/org.keyseal.policy\" ]; then");
    s.line(1, "cp -f \"$REDEVO_DIR/org.keyseal.policy\" /usr/share/polkit-1/actions/");
    s.line(1, "echo \"Installed policy file\"");
    s.line("fi");
    s.empty_line();

    s.line("# Create symlink for Redevo");
    // -f replaces a link from an earlier installation; without it ln would fail on every update.
    s.line("ln -sf /usr/local/bin/redevo.py /usr/local/bin/redevo");
    s.line("# Create symlink for Skrivo");
    s.line("ln -sf " + dest + "/skrivo.py /usr/local/bin/skrivo");
    s.line("echo \"Created Redevo and Skrivo symlink\"");
    s.empty_line();

    // Runs after the program's own language files are copied, so where both archives hold a .mo of
    // the same name, the shared one stays.
    shared_languages_step(s);
    s.line("echo \"Created symlink\"");
    s.empty_line();

    s.line("# Create SSL key if not exists");
    // An existing key is kept on an update, since genrsa would overwrite it with a new one. The
    // chmod is inside the test too and touches only a key made here.
    s.line("if [ ! -f /usr/local/etc/ssl/tkey.pem ]; then");
    s.line(1, "echo \"Creating SSL key...\"");
    s.line(1, "openssl genrsa -out /usr/local/etc/ssl/tkey.pem 4096");
    s.line(1, "chmod 600 /usr/local/etc/ssl/tkey.pem");
    s.line("fi");
    s.empty_line();

    // The shell leaves the work folder before deleting it; the relative name is then resolved in
    // /tmp.
    s.line("# Cleanup").line("cd /tmp").line("rm -rf redevo_install");
    s.empty_line();

    s.line("echo \"Tarn-Ix installation completed!\"");
    return s.str();
}

// Differs from the other builder in fetching the shared archive always and the larger program's
// archive only when the themes are missing. It uses its own work folder, so the two scripts do not
// delete each other's files.
std::string build_skrivo_install_script(const InstallScriptValues& v) {
    const std::string& dest = v.shared_libs_destination;
    ScriptText s;
    s.line("#!/bin/bash").line("set -e");
    s.line(tk_line(v));
    s.line("echo \"=== Skrivo Installation ===\"");
    arch_block(s, v, /*four_blanks_after_unzip=*/false);
    s.line("# Create necessary directories");
    s.line("mkdir -p " + dest);
    s.line("mkdir -p /usr/share/icons/tovu-icons");
    s.line("mkdir -p /usr/share/locale/de/LC_MESSAGES");
    s.line("mkdir -p /usr/share/applications");
    s.line("mkdir -p /usr/share/TK-Themes");
    s.empty_line();

    s.line("# Download and extract shared libraries (contains Skrivo)");
    s.line("cd /tmp").line("rm -rf skrivo_install").line("mkdir skrivo_install");
    s.line("cd skrivo_install");
    s.empty_line();

    s.line("echo \"Downloading Skrivo and shared libraries...\"");
    s.line(wget_line(v.shared_libs_url, "shared.zip"));
    s.line("unzip -q shared.zip");
    s.line("SHARED_DIR=$(find . -name \"shared_libs\" -type d | head -1)");
    s.empty_line();

    // The theme fallback: the theme and icons come only from the VPN manager's archive.
    s.line("# Check if TK-Themes exists, if not download Tarn-Ix for themes");
    // The mkdir -p above has already made this folder, so in practice the ls -A test decides:
    // empty output means no themes yet. After an installation that brought themes, the branch and
    // its download are skipped.
    s.line(
        "if [ ! -d \"/usr/share/TK-Themes\" ] || [ -z \"$(ls -A /usr/share/TK-Themes "
        "2>/dev/null)\" ]; then");
    s.line(1, "echo \"TK-Themes not found, downloading from Tarn-Ix...\"");
    s.line(1, wget_line(v.redevo_url, "redevo.zip"));
    s.line(1, "unzip -q redevo.zip");
    s.line(1, "REDEVO_DIR=$(find . -name \"Tarn-Ix\" -type d | head -1)");
    s.blank_line();
    s.line(1, "if [ -d \"$REDEVO_DIR/TK-Themes\" ]; then");
    s.line(2, "echo \"Installing TK-Themes...\"");
    s.line(2, "cp -rf \"$REDEVO_DIR/TK-Themes\"/* /usr/share/TK-Themes/");
    s.line(1, "fi");
    s.blank_line();
    s.line(1, "# Also install icons from Tarn-Ix if not present");
    // Icons are looked at only inside the theme branch, so missing icons alone start no download.
    // The braces matter: && and || rank equally in bash, so without them an empty icon folder
    // would make the test true even when the archive has no icons, and the cp would fail.
    s.line(1,
           "if [ -d \"$REDEVO_DIR/tovu-icons\" ] && { [ ! -d \"/usr/share/icons/tovu-icons\" ] "
           "|| [ -z \"$(ls -A /usr/share/icons/tovu-icons 2>/dev/null)\" ]; }; then");
    s.line(2, "echo \"Installing icons from Tarn-Ix...\"");
    s.line(2, "cp -rf \"$REDEVO_DIR/tovu-icons\"/* /usr/share/icons/tovu-icons/");
    s.line(1, "fi");
    s.line("fi");
    s.empty_line();

    // From here on the steps stand outside the theme branch and run whether or not the second
    // archive was fetched.
    shared_library_step(s, dest);
    s.empty_line();

    skrivo_executable_step(s, dest);
    s.empty_line();
    s.empty_line();

    s.line("# Create symlink for Skrivo");
    s.line("ln -sf " + dest + "/skrivo.py /usr/local/bin/skrivo");
    s.line("echo \"Created Skrivo symlink\"");
    s.empty_line();

    shared_languages_step(s);
    s.empty_line();

    s.line("# Cleanup").line("cd /tmp").line("rm -rf skrivo_install");
    s.empty_line();

    s.line("echo \"Skrivo installation completed!\"");
    return s.str();
}

}  // namespace tovu
