// Reading /proc as another user's installer does: the lines that tell a root script of this
// installer, its parent and start, and the holder of a lock.
#include "engine/root_script_proc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovu {
namespace {

using namespace std::string_literals;

// Feeds literal /proc text to the parsers and compares what they return, so no root process or
// held lock is needed. Input that is missing a field or holds a malformed one must give no value,
// so that a caller cannot take a wrong uid, process or time for a real one. For the Uid line this
// means that 12a is rejected as a whole and not read as 12, and that a Gid line does not stand in
// for it.
TEST(RootScriptProc, RealUidIsTheFirstNumberOfTheUidLine) {
    const std::vector<std::pair<std::string, std::optional<uid_t>>> cases = {
        {"Name:\tbash\nUmask:\t0022\nState:\tS (sleeping)\nUid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\n",
         0},
        // pkexec at its password dialog: set-user-ID root, but still the user's.
        {"Name:\tpkexec\nUid:\t1000\t0\t0\t0\n", 1000},
        {"Name:\tx\nUid:\t\n", std::nullopt},
        {"Name:\tx\nUid:\t12a\t0\n", std::nullopt},
        {"Name:\tx\nGid:\t0\t0\t0\t0\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [status, uid] : cases) EXPECT_EQ(real_uid_of_status(status), uid) << status;
}

// A match needs exactly two arguments: a program whose file name is bash, and an absolute path
// ending in tovutools-, six characters and .sh. The false cases each break one of these rules; a
// slash among the six characters, for instance, would make them part of a folder name.
TEST(RootScriptProc, OnlyBashWithAScriptFileOfThisInstallerIsARootScript) {
    struct Case {
        std::string cmdline;  // as /proc shows it, NUL after each argument
        bool root_script;
    };
    // The s suffix keeps the NULs inside the literals. Without it the string would end at the
    // first NUL and hold only the program name.
    const std::vector<Case> cases = {
        {"/usr/bin/bash\0/tmp/tovutools-a1B2c3.sh\0"s, true},
        {"/bin/bash\0/home/u/tmp/tovutools-ZZZZZZ.sh\0"s, true},
        {"bash\0/tmp/tovutools-a1B2c3.sh\0"s, true},
        {"/usr/bin/bash\0/tmp/tovutools-a1B2c3.sh\0-x\0"s, false},
        {"/usr/bin/bash\0-c\0/tmp/tovutools-a1B2c3.sh\0"s, false},
        {"/usr/bin/bash\0tmp/tovutools-a1B2c3.sh\0"s, false},
        {"/usr/bin/bash\0/tmp/tmpa1B2c3.sh\0"s, false},
        {"/usr/bin/bash\0/tmp/tovutools-a1B2c.sh\0"s, false},
        {"/usr/bin/bash\0/tmp/tovutools-a1B2c3.sh.x\0"s, false},
        {"/usr/bin/bash\0/tmp/tovutools-a1/2c3.sh\0"s, false},
        {"/usr/bin/dash\0/tmp/tovutools-a1B2c3.sh\0"s, false},
        {"/usr/bin/mybash\0/tmp/tovutools-a1B2c3.sh\0"s, false},
        {"/usr/bin/bash\0"s, false},
        {""s, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_root_script_argv(split_cmdline(c.cmdline)), c.root_script) << c.cmdline;
    }
    // Each NUL ends one argument, so an empty argument in the middle is kept and the last NUL adds
    // none.
    EXPECT_EQ(split_cmdline("a\0\0b\0"s), (std::vector<std::string>{"a", "", "b"}));
}

TEST(RootScriptProc, StatGivesParentAndStartPastAnyCommandName) {
    // Fills fields 5 to 21 of a stat line. The parent is field 4, so the number that follows this
    // text is field 22, the start time in clock ticks.
    const std::string tail = " 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 ";
    struct Case {
        std::string stat;
        std::optional<pid_t> parent;
        unsigned long long start = 0;
    };
    const std::vector<Case> cases = {
        {"4242 (bash) S 4200" + tail + "987654 1 2 3\n", 4200, 987654},
        // A command name may hold spaces and parentheses: the last ')' ends it.
        {"4242 (a) b) (c) S 17" + tail + "55 0\n", 17, 55},
        {"4242 (bash) S 4200 1 2\n", std::nullopt},
        {"4242 bash S 4200" + tail + "987654\n", std::nullopt},
        {"4242 (bash) S x" + tail + "987654\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stat);
        const auto stat = parse_process_stat(c.stat);
        // Both sides must agree before the parent is dereferenced below; an ASSERT leaves the test
        // here if they do not.
        ASSERT_EQ(stat.has_value(), c.parent.has_value());
        if (!stat) continue;
        EXPECT_EQ(stat->parent, *c.parent);
        EXPECT_EQ(stat->start_ticks, c.start);
    }
    EXPECT_EQ(boot_time_of("cpu  1 2 3\nintr 5\nbtime 1765900000\nprocesses 9\n"), 1765900000);
    // The key has to match as a whole word: btimex is not btime.
    EXPECT_EQ(boot_time_of("cpu  1 2 3\nbtimex 5\n"), std::nullopt);
}

// The device is written in hex and the inode in decimal, so 08:1f:4242 is major 8, minor 31, inode
// 4242. Inode 1311 occurs on two devices and shows that the inode alone does not decide. For 4242
// the waiter 900 is listed before the holder 813 and must be passed over.
TEST(RootScriptProc, LockHolderIsFoundByDeviceAndInodeNotByWaiters) {
    const std::string locks =
        "1: POSIX  ADVISORY  WRITE 700 fd:01:1311 0 EOF\n"
        "2: FLOCK  ADVISORY  WRITE 812 08:1f:1311 0 EOF\n"
        "2: -> FLOCK  ADVISORY  WRITE 900 08:1f:4242 0 EOF\n"
        "3: FLOCK  ADVISORY  WRITE 813 08:1f:4242 0 EOF\n";
    struct Case {
        unsigned major, minor;
        unsigned long long inode;
        std::optional<pid_t> holder;
    };
    // The last two cases ask for beginnings of real entries, minor 1 against 1f and inode 424
    // against 4242, which must not match.
    const std::vector<Case> cases = {
        {8, 31, 4242, 813},  // the device in hex: 08:1f
        {8, 31, 1311, 812},         {253, 1, 1311, 700},
        {8, 1, 4242, std::nullopt}, {8, 31, 424, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lock_holder_of(locks, c.major, c.minor, c.inode), c.holder)
            << c.major << ":" << c.minor << ":" << c.inode;
    }
    // With only a waiter listed there is no holder to report.
    EXPECT_EQ(lock_holder_of("2: -> FLOCK  ADVISORY  WRITE 900 08:1f:4242 0 EOF\n", 8, 31, 4242),
              std::nullopt);
}

}  // namespace
}  // namespace tovu
