// The user name that goes into the uninstall scripts' rm -rf paths.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <set>
#include <string>

#include "engine/user_name.h"

namespace tovu {
namespace {

using Environment = std::map<std::string, std::string>;

// `ours`: the names that the user database gives our real user id; nothing: every name.
std::optional<std::string> choose(const Environment& environment,
                                  const std::optional<std::string>& database = std::nullopt,
                                  const std::optional<std::set<std::string>>& ours = std::nullopt) {
    // Replaces the three sources that choose_user_name consults, so the cases do not depend on who
    // runs the tests. An unset variable yields nullptr and an empty one "", which are separate
    // cases. The returned pointers lead into the caller's map, which outlives the call.
    return choose_user_name(
        [&environment](const char* name) -> const char* {
            const auto found = environment.find(name);
            return found == environment.end() ? nullptr : found->second.c_str();
        },
        database, [&ours](const std::string& name) { return !ours || ours->contains(name); });
}

// No `ours` is passed, so each name counts as the user's and only the order and the characters
// decide.
TEST(UserName, FirstPortableCandidateWins) {
    struct Case {
        std::string what;
        Environment environment;
        std::optional<std::string> database;
        std::optional<std::string> expected;
    };
    // An empty `{}` in the third column means that the database has no name. In "database after
    // the variables", "a b" fails for its blank and "/" for its slash, so "carol" is chosen; when
    // the database's name has a blank too, there is no name at all.
    const std::vector<Case> cases = {
        {"LOGNAME first", {{"LOGNAME", "alice"}, {"USER", "bob"}}, "carol", "alice"},
        {"order LNAME before USERNAME", {{"LNAME", "dave"}, {"USERNAME", "erin"}}, {}, "dave"},
        {"USERNAME last", {{"USERNAME", "erin"}}, {}, "erin"},
        {"empty is skipped", {{"LOGNAME", ""}, {"USER", "bob"}}, {}, "bob"},
        {"blank", {{"LOGNAME", "al ice"}, {"USER", "bob"}}, {}, "bob"},
        {"slash", {{"LOGNAME", "../../etc"}, {"USER", "bob"}}, {}, "bob"},
        {"dot dot", {{"LOGNAME", ".."}, {"USER", "bob"}}, {}, "bob"},
        {"dot", {{"LOGNAME", "."}, {"USER", "bob"}}, {}, "bob"},
        {"single quote", {{"LOGNAME", "o'brien"}, {"USER", "bob"}}, {}, "bob"},
        {"double quote", {{"LOGNAME", "a\"b"}, {"USER", "bob"}}, {}, "bob"},
        {"command substitution", {{"LOGNAME", "$(reboot)"}, {"USER", "bob"}}, {}, "bob"},
        {"line feed", {{"LOGNAME", "a\nrm"}, {"USER", "bob"}}, {}, "bob"},
        {"non-ASCII", {{"LOGNAME", "j\xc3\xbcrgen"}, {"USER", "bob"}}, {}, "bob"},
        {"leading dash", {{"LOGNAME", "-rf"}, {"USER", "bob"}}, {}, "bob"},
        {"all portable characters", {{"LOGNAME", "first.last_2-x"}}, {}, "first.last_2-x"},
        {"database after the variables", {{"LOGNAME", "a b"}, {"USER", "/"}}, "carol", "carol"},
        {"database unportable too", {{"LOGNAME", "a b"}}, "car ol", std::nullopt},
        {"nothing at all", {}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(choose(c.environment, c.database), c.expected);
    }
}

// A name from the caller's environment counts only when it is ours: LOGNAME=bob must not
// lead a root script into bob's home.
TEST(UserName, OnlyANameOfTheRealUserCounts) {
    struct Case {
        std::string what;
        Environment environment;
        std::optional<std::string> database;
        std::optional<std::string> expected;
    };
    // Two names for one user id: either is accepted, and alice2 from LOGNAME wins over the
    // database's alice.
    const std::set<std::string> ours = {"alice", "alice2"};
    // The last row shows that the database's answer is held to the same check: bob is refused
    // there too, and the result is empty.
    const std::vector<Case> cases = {
        {"another user's name is passed over",
         {{"LOGNAME", "bob"}, {"USER", "alice"}},
         {},
         "alice"},
        {"every variable foreign: the database",
         {{"LOGNAME", "bob"}, {"USER", "root"}, {"LNAME", "carol"}, {"USERNAME", "dave"}},
         "alice",
         "alice"},
        {"another name of the same user id", {{"LOGNAME", "alice2"}}, "alice", "alice2"},
        {"nothing of ours", {{"LOGNAME", "bob"}}, "bob", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(choose(c.environment, c.database, ours), c.expected);
    }
    // The real check against this process's user database entry.
    const passwd* me = ::getpwuid(::getuid());
    // getpwuid returns null for a user id without an entry, and pw_name is read next.
    ASSERT_NE(me, nullptr);
    EXPECT_TRUE(names_real_user(me->pw_name));
    // Picks a name that belongs to someone else whoever runs the test: root is compared with
    // nobody, any other user with root.
    EXPECT_FALSE(names_real_user(::getuid() == 0 ? "nobody" : "root"));
    // A name that the database does not know must give false, not an error.
    EXPECT_FALSE(names_real_user("tovu-no-such-user"));
}

}  // namespace
}  // namespace tovu
