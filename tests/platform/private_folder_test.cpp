/*
 * Checks how a run's identity is written down and read back, how it is decided that such a run is
 * over, and which leftover folders are then removed. The first two tests work on literal values.
 * The last one builds folders in a temporary directory, with forked processes as owners, sweeps
 * once and compares what is gone with what is kept. It gives one folder to another user, so it
 * needs the right to chown.
 */
#include "platform/private_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_env.h"

namespace tovu::platform {
namespace {

namespace fs = std::filesystem;

TEST(PrivateFolder, OwnerRecordsAndStatLines) {
    const ProcessIdentity owner{1234, 987654, "0b3c-11", "pid:[4026531836]"};
    EXPECT_EQ(parse_owner_record(format_owner_record(owner)), owner);
    // A record has exactly four words, with a positive pid and a numeric start time; each text
    // breaks one of these rules.
    for (const char* broken : {"", "1234", "1234 x b n", "0 1 b n", "-5 1 b n", "1 2 b n extra"})
        EXPECT_FALSE(parse_owner_record(broken).has_value()) << broken;

    // The command name may hold blanks and ")"; the start time is field 22.
    const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 424242 20 21\n";
    // The state "S" is field 3 and the numbers 1 to 18 are fields 4 to 21, which puts 424242 at
    // field 22.
    EXPECT_EQ(start_ticks_of_stat_line("77 (app)" + tail), 424242u);
    // Fields must be counted from the last ")": counted from the first one, field 22 would be 16.
    EXPECT_EQ(start_ticks_of_stat_line("77 (a) b) S (c)" + tail), 424242u);
    EXPECT_FALSE(start_ticks_of_stat_line("77 (app) S 1 2").has_value());
    EXPECT_FALSE(start_ticks_of_stat_line("no parenthesis").has_value());
}

TEST(PrivateFolder, OwnerIsGoneOnlyWhenItsRunHasSurelyEnded) {
    const ProcessIdentity self{10, 500, "boot-a", "pid:[1]"};
    const ProcessIdentity owner{20, 400, "boot-a", "pid:[1]"};
    ProcessIdentity other_boot = owner, other_namespace = owner;
    other_boot.boot_id = "boot-b";
    other_namespace.pid_namespace = "pid:[2]";
    struct Case {
        const char* what;
        ProcessIdentity owner;
        std::optional<std::uint64_t> start_now;
        bool gone;
    };
    // The third value is the start time now found under the owner's pid. After a restart an equal
    // 400 proves nothing, as ticks count from boot. In another pid namespace a missing process
    // proves nothing either, so the folder stays.
    const std::vector<Case> cases = {
        {"still running", owner, 400, false},
        {"no such process", owner, std::nullopt, true},
        {"pid reused by a later process", owner, 450, true},
        {"machine restarted", other_boot, 400, true},
        {"another pid namespace", other_namespace, std::nullopt, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(owner_is_gone(c.owner, self, c.start_now), c.gone) << c.what;
}

// A pid that no process holds any more.
pid_t ended_pid() {
    // The wait matters: until it is reaped, an ended child remains a zombie that still holds its
    // pid.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

TEST(PrivateFolder, OnlyOurOwnEndedRunsFoldersAreRemoved) {
    test::TempDir tmp("tovu-stale");
    const auto self = own_identity();
    ASSERT_TRUE(self.has_value());
    ProcessIdentity ended = *self, reused = *self;
    ended.pid = ended_pid();
    reused.start_ticks = self->start_ticks + 1;  // our pid, but not our start time

    // Writes a folder as a run would leave it: mode 0700, the owner record inside.
    const auto folder = [&](const std::string& name, const std::optional<ProcessIdentity>& owner,
                            mode_t mode = 0700) {
        test::write_file(tmp / name / "tovu-icons/32/a.png", "png");
        if (owner) test::write_file(tmp / name / OWNER_FILE, format_owner_record(*owner));
        ::chmod((tmp / name).c_str(), mode);
    };
    const pid_t live = ::fork();
    if (live == 0) {
        ::pause();
        ::_exit(0);
    }
    // The child shares our boot and pid namespace, so only pid and start time differ.
    ProcessIdentity live_owner = *self;
    live_owner.pid = live;
    // The child's own start time, as a later run would find it.
    live_owner.start_ticks =
        *start_ticks_of_stat_line(test::read_file("/proc/" + std::to_string(live) + "/stat"));

    folder("tovu-bundle-Ended1", ended);
    folder("tovu-bundle-Reused", reused);
    folder("tovu-bundle-Living", live_owner);
    folder("tovu-bundle-NoOwnr", std::nullopt);
    // Its owner has ended, so only the mode, 0755 instead of 0700, can keep this folder.
    folder("tovu-bundle-Opened", ended, 0755);
    folder("tovu-bundle-Others", ended);
    ASSERT_EQ(::chown((tmp / "tovu-bundle-Others").c_str(), 65534, 65534), 0);
    // Seven characters follow the prefix here, where the removable folders have six.
    folder("tovu-bundle-toolong", ended);
    folder("target", ended);
    fs::create_symlink(tmp / "target", tmp / "tovu-bundle-Linked");
    folder("tovu-bundle-Ended2", ended);
    // Removal must delete this link itself, never follow it into /etc.
    ASSERT_EQ(::symlink("/etc", (tmp / "tovu-bundle-Ended2/tovu-icons/etc-link").c_str()), 0);
    // Without a record for two minutes: its run was killed between making and recording it.
    // A record that cannot be read keeps a folder whatever its age.
    folder("tovu-bundle-Unrecd", std::nullopt);
    folder("tovu-bundle-Garbld", std::nullopt);
    test::write_file(tmp / "tovu-bundle-Garbld" / OWNER_FILE, "unknown\n");
    // Set last, because creating entries in a folder renews its modification time.
    for (const char* old_folder : {"tovu-bundle-Unrecd", "tovu-bundle-Garbld"}) {
        const timespec two_minutes_ago[2] = {{::time(nullptr) - 120, 0},
                                             {::time(nullptr) - 120, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (tmp / old_folder).c_str(), two_minutes_ago, 0), 0);
    }

    const int parent = ::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY);
    remove_stale_private_folders(parent);
    ::close(parent);
    ::kill(live, SIGKILL);
    ::waitpid(live, nullptr, 0);

    // symlink_status does not follow links, so even a dangling link left behind would be noticed.
    for (const char* gone :
         {"tovu-bundle-Ended1", "tovu-bundle-Reused", "tovu-bundle-Ended2", "tovu-bundle-Unrecd"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / gone))) << gone;
    for (const char* kept :
         {"tovu-bundle-Living", "tovu-bundle-NoOwnr", "tovu-bundle-Opened", "tovu-bundle-Others",
          "tovu-bundle-toolong", "tovu-bundle-Garbld", "target/tovu-icons/32/a.png"})
        EXPECT_TRUE(fs::exists(tmp / kept)) << kept;
    EXPECT_TRUE(fs::is_symlink(tmp / "tovu-bundle-Linked"));
    EXPECT_TRUE(fs::exists("/etc/passwd"));
}

}  // namespace
}  // namespace tovu::platform
