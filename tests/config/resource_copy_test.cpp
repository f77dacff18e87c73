// The start-up resource copy, run in the sandbox by a victim user (uid 4242) in a working
// folder that another user (nobody) may have prepared, with the unpacked bundle on a
// tmpfs of its own as on a desktop (TMPDIR on tmpfs, the working folder elsewhere).
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace tovu {
namespace {

namespace fs = std::filesystem;

const std::string DRIVER = test::driver_path("config_driver");

// The bundle: a file of each group, a large one, a link to a file and a link to a folder,
// and a pipe. The victim's home holds a .bashrc for the attacks to aim at.
const std::string PROLOGUE = R"(set -e
B=/srv/bundle S=/srv/shared W=/srv/work
as_victim() { setpriv --reuid=4242 --regid=4242 --clear-groups -- "$@"; }
as_attacker() { setpriv --reuid=65534 --regid=65534 --clear-groups -- "$@"; }
mkdir -p $B /home/victim /srv/evil && mount -t tmpfs tmpfs $B
mkdir -p $B/locale/de/LC_MESSAGES $B/TK-Themes/theme/light $B/tovu-icons/32
printf 'theme\n' > $B/TK-Themes/water.tcl
printf 'licence\n' > $B/TK-Themes/LICENSE
printf 'catalogue\n' > $B/locale/de/LC_MESSAGES/tovutoolsinstaller.mo
printf 'icon\n' > $B/tovu-icons/32/info.png
head -c 300000 /dev/urandom > $B/TK-Themes/theme/light/big.png
chmod 0600 $B/TK-Themes/LICENSE && chmod 0755 $B/TK-Themes/water.tcl
touch -d '2001-02-03 04:05:06' $B/TK-Themes/water.tcl
ln -s water.tcl $B/TK-Themes/alias.tcl && ln -s 32 $B/tovu-icons/linked && mkfifo $B/TK-Themes/pipe
chown -R 4242:4242 $B /home/victim
printf 'victim settings\n' > /home/victim/.bashrc && chown 4242:4242 /home/victim/.bashrc
mkdir -m 1777 $S && mkdir $W && chown 4242:4242 $W && chmod 0755 $W
)";

platform::ProcessResult run_copy(const test::TempDir& upper, const std::string& prepare,
                                 const std::string& folder, const std::string& report = "") {
    const std::string script = PROLOGUE + prepare + "\nset +e\ncd " + folder +
                               " && as_victim \"$DRIVER\" copy $B " + folder + "\n" + report;
    test::SandboxOptions options;
    options.setenv = {"DRIVER=" + DRIVER};
    return test::run_bash_in_sandbox(upper.path(), script, options);
}

// The copied files against the bundle (content, mode, modification time, type, owner),
// and what became of the entries that stood in the working folder before.
TEST(ResourceCopy, AcrossFileSystemsItReplacesWhateverStandsAtAFileName) {
    test::TempDir upper("tovu-upper");
    const std::string prepare = R"(
cd $W
as_victim mkdir -p TK-Themes locale/de/LC_MESSAGES tovu-icons/32
as_victim sh -c 'printf old > TK-Themes/water.tcl && chmod 0444 TK-Themes/water.tcl'
as_victim ln -s /home/victim/.bashrc TK-Themes/LICENSE
as_victim ln -s /srv/nowhere locale/de/LC_MESSAGES/tovutoolsinstaller.mo
as_victim mkfifo tovu-icons/32/info.png
as_victim sh -c 'printf mine > TK-Themes/mine.txt'
as_victim sh -c 'printf "an older theme script, longer than the new one\n" > TK-Themes/alias.tcl'
as_victim mkdir -p TK-Themes/theme/light
as_victim sh -c 'printf old-big > TK-Themes/theme/light/big.png'
as_victim ln TK-Themes/theme/light/big.png /home/victim/second-name
)";
    const std::string report = R"(
for f in TK-Themes/water.tcl TK-Themes/LICENSE TK-Themes/alias.tcl TK-Themes/theme/light/big.png \
         locale/de/LC_MESSAGES/tovutoolsinstaller.mo tovu-icons/32/info.png; do
    src=$B/$f; [ $f = TK-Themes/alias.tcl ] && src=$B/TK-Themes/water.tcl
    cmp -s $src $W/$f && same=same || same=different
    echo "$f $(stat -c '%a %F %u' $W/$f) $same"
done
stat -c '%Y' $W/TK-Themes/water.tcl
cat /home/victim/.bashrc $W/TK-Themes/mine.txt; echo
names=$(stat -c %h /home/victim/second-name)
grep -qx old-big /home/victim/second-name && echo "second name kept, $names" || echo "written through"
echo $(ls -A $W/TK-Themes) / $(ls -A $W/tovu-icons)
)";
    const auto result = run_copy(upper, prepare, "$W", report);
    EXPECT_EQ(result.out,
              "OK\n"
              "TK-Themes/water.tcl 755 regular file 4242 same\n"
              "TK-Themes/LICENSE 600 regular file 4242 same\n"
              "TK-Themes/alias.tcl 755 regular file 4242 same\n"
              "TK-Themes/theme/light/big.png 644 regular file 4242 same\n"
              "locale/de/LC_MESSAGES/tovutoolsinstaller.mo 644 regular file 4242 same\n"
              "tovu-icons/32/info.png 644 regular file 4242 same\n"
              "981173106\n"
              "victim settings\nmine\n"
              // A file with a second name is replaced, not written into.
              "second name kept, 1\n"
              "LICENSE alias.tcl mine.txt theme water.tcl / 32\n")
        << result.err;
}

// Each way that another user could change what the program loads, and the plain failure
// to write, ends the copy with a line that names the path and the reason; the victim's
// .bashrc never changes.
TEST(ResourceCopy, RefusesAWorkingFolderThatOthersControl) {
    struct Case {
        std::string what;
        std::string prepare;
        std::string folder;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"theme folder made by another user", "as_attacker mkdir -m 0777 $S/TK-Themes", "$S",
         "refusing /srv/shared/TK-Themes: it belongs to another user"},
        {"another user's link to the victim's .bashrc in their theme folder",
         "as_attacker mkdir -m 0777 $S/TK-Themes\n"
         "as_attacker ln -s /home/victim/.bashrc $S/TK-Themes/LICENSE",
         "$S", "refusing /srv/shared/TK-Themes: it belongs to another user"},
        {"theme folder is another user's link", "as_attacker ln -s /srv/evil $S/TK-Themes", "$S",
         "refusing /srv/shared/TK-Themes: it is a symbolic link"},
        {"catalogue planted in another user's locale folder",
         "as_attacker mkdir -p -m 0777 $S/locale/de_DE.UTF-8/LC_MESSAGES\n"
         "as_attacker sh -c \"printf x > $S/locale/de_DE.UTF-8/LC_MESSAGES/tovutoolsinstaller.mo\"",
         "$S", "refusing /srv/shared/locale: it belongs to another user"},
        {"icon folder of ours that the group may write",
         "as_victim mkdir -m 0775 $S/tovu-icons && chmod 0775 $S/tovu-icons", "$S",
         "refusing /srv/shared/tovu-icons: group or others may write to it"},
        {"another user's folder below ours that the copy does not use",
         "as_victim mkdir -p $S/locale\nmkdir $S/locale/de_DE.UTF-8 && chown 65534 "
         "$S/locale/de_DE.UTF-8",
         "$S", "refusing /srv/shared/locale/de_DE.UTF-8: it belongs to another user"},
        {"a link to a folder below ours",
         "as_victim mkdir -p $S/tovu-icons\n"
         "as_victim ln -s /srv/evil $S/tovu-icons/32",
         "$S", "refusing /srv/shared/tovu-icons/32: it is a symbolic link"},
        // The path names a link that another user put in the shared folder.
        {"working folder reached through another user's link",
         "as_attacker ln -s /srv/work $S/work", "$S/work",
         "refusing /srv/shared/work: it is a symbolic link"},
        {"working folder writable by all without the sticky bit", "chmod 0777 $S", "$S",
         "refusing /srv/shared: others may write to it and it has no sticky bit"},
        // Whoever may rename the working folder can swap it for theirs after the copy.
        {"working folder inside a folder writable by all without the sticky bit",
         "mkdir -m 0777 /srv/open && chmod 0777 /srv/open && as_victim mkdir /srv/open/work",
         "/srv/open/work", "refusing /srv/open: others may write to it and it has no sticky bit"},
        {"working folder inside another user's folder",
         "mkdir /srv/theirs && chown 65534 /srv/theirs && mkdir /srv/theirs/work && chown 4242 "
         "/srv/theirs/work",
         "/srv/theirs/work", "refusing /srv/theirs: it belongs to another user"},
        {"working folder of another user that we may write to",
         "mkdir -m 0775 /srv/group && chown 65534:4242 /srv/group && chmod 0775 /srv/group",
         "/srv/group", "refusing /srv/group: it belongs to another user"},
        {"read-only catalogue folder with an older copy", R"(cd $W
as_victim mkdir -p locale/de/LC_MESSAGES
as_victim sh -c 'printf old > locale/de/LC_MESSAGES/tovutoolsinstaller.mo'
chmod 0444 locale/de/LC_MESSAGES/* && chmod 0555 locale/de/LC_MESSAGES)",
         "$W",
         "cannot write /srv/work/locale/de/LC_MESSAGES/tovutoolsinstaller.mo: Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir upper("tovu-upper");
        const auto result =
            run_copy(upper, c.prepare, c.folder, "echo \"status $?\"; cat /home/victim/.bashrc");
        EXPECT_EQ(result.out, "FAILED: " + c.failure + "\nstatus 1\nvictim settings\n")
            << result.err;
        // Nothing of the bundle went into a folder that the victim does not own.
        EXPECT_FALSE(fs::exists(upper / "srv/evil/water.tcl"));
        EXPECT_FALSE(fs::exists(upper / "srv/shared/TK-Themes/water.tcl") &&
                     c.failure.find("TK-Themes") != std::string::npos);
    }
}

// Folders that only their group may write to are the user's own on desktops that give each
// user a group of their own and the umask 002, and a team's shared folder is such a folder too:
// the copy goes ahead in them, and in a working folder below them.
TEST(ResourceCopy, AcceptsFoldersThatOnlyTheirGroupMayWrite) {
    struct Case {
        std::string what;
        std::string prepare;
        std::string folder;
        std::string group_writable;  // a folder on the way, and its mode
        std::string mode;
    };
    const std::vector<Case> cases = {
        {"home and working folder made with the umask 002",
         "chmod 0775 /home/victim\numask 002\nas_victim mkdir -p /home/victim/projects/work",
         "/home/victim/projects/work", "/home/victim/projects", "775"},
        {"working folder inside root's folder that the user's group may write",
         "mkdir /srv/team && chgrp 4242 /srv/team && chmod 2775 /srv/team\n"
         "as_victim mkdir /srv/team/work",
         "/srv/team/work", "/srv/team", "2775"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir upper("tovu-upper");
        const auto result = run_copy(upper, c.prepare, c.folder,
                                     "echo \"status $?\"; stat -c %a " + c.group_writable +
                                         "; cat " + c.folder + "/TK-Themes/water.tcl");
        EXPECT_EQ(result.out, "OK\nstatus 0\n" + c.mode + "\ntheme\n") << result.err;
    }
}

// Many desktops give each user a group of their own and the umask 002: the folders the copy
// makes must still be writable by the user alone, or the next start refuses them.
TEST(ResourceCopy, FoldersItMakesAreTheUsersAloneWhateverTheUmask) {
    test::TempDir upper("tovu-upper");
    const auto result = run_copy(upper, "umask 002", "$W",
                                 "find $W -mindepth 1 -type d -printf '%m %P\\n' | LC_ALL=C sort");
    EXPECT_EQ(result.out,
              "OK\n"
              "755 TK-Themes\n"
              "755 TK-Themes/theme\n"
              "755 TK-Themes/theme/light\n"
              "755 locale\n"
              "755 locale/de\n"
              "755 locale/de/LC_MESSAGES\n"
              "755 tovu-icons\n"
              "755 tovu-icons/32\n")
        << result.err;
}

}  // namespace
}  // namespace tovu
