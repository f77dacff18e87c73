#include "platform/forked_helper.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace tovu::platform {
namespace {

using Jobs = std::vector<ForkedHelper::Job>;

ForkedHelper::Job answer(std::string text) {
    return [text] { return text; };
}

// The process `pid` is no child of ours any more: it has ended and been reaped.
bool reaped(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD; }

TEST(ForkedHelper, AnswersComeByNumberAndSkippedOnesAreDropped) {
    const std::string large(300000, 'x');  // more than a pipe holds
    {
        ForkedHelper helper(Jobs{answer("first"), answer(large), answer(""), answer("last")});
        ASSERT_GT(helper.pid(), 0);
        EXPECT_EQ(helper.take(0), "first");
        EXPECT_EQ(helper.take(2), "");  // job 1's answer is read past and dropped
        EXPECT_EQ(helper.take(1), std::nullopt);
        EXPECT_EQ(helper.take(0), std::nullopt);
        EXPECT_EQ(helper.take(3), "last");
        EXPECT_EQ(helper.take(4), std::nullopt);  // there is no job 4
    }
    ForkedHelper helper(Jobs{answer("a"), answer(large)});
    const pid_t pid = helper.pid();
    EXPECT_EQ(helper.take(1), large);
    // Reaped once its last answer was read.
    EXPECT_EQ(helper.pid(), -1);
    EXPECT_TRUE(reaped(pid));
}

TEST(ForkedHelper, AJobThatThrowsEndsTheHelperAndTheRestIsLeftToTheCaller) {
    ForkedHelper helper(Jobs{answer("one"),
                             []() -> std::string { throw std::runtime_error("job failed"); },
                             answer("three")});
    const pid_t pid = helper.pid();
    EXPECT_EQ(helper.take(0), "one");
    EXPECT_EQ(helper.take(1), std::nullopt);
    EXPECT_EQ(helper.take(2), std::nullopt);
    // Reaped as soon as it was seen to be gone.
    EXPECT_TRUE(reaped(pid));
}

TEST(ForkedHelper, JobsNobodyTookAreEndedWithTheHelper) {
    // The second job never ends by itself: without the helper being ended, the scope's end
    // would wait for it for ever.
    pid_t pid = -1;
    {
        ForkedHelper helper(Jobs{answer("taken"), [] {
                                     ::pause();
                                     return std::string();
                                 }});
        pid = helper.pid();
        EXPECT_EQ(helper.take(0), "taken");
    }
    EXPECT_TRUE(reaped(pid));
    {
        ForkedHelper never_asked(Jobs{answer("unread")});
        pid = never_asked.pid();
    }
    EXPECT_TRUE(reaped(pid));
}

TEST(ForkedHelper, TheHelperHasNullInputOnlyItsPipeAndDefaultSignals) {
    // A descriptor of ours without close-on-exec, and a handler of ours, as the program has
    // its bundle folder's removal on SIGTERM.
    const int ours = ::open("/dev/zero", O_RDONLY);
    ASSERT_GE(ours, 0);
    struct sigaction handler {
    }, before{};
    handler.sa_handler = [](int) {};
    ASSERT_EQ(::sigaction(SIGTERM, &handler, &before), 0);

    ForkedHelper helper(Jobs{[] {
        std::string seen = std::filesystem::read_symlink("/proc/self/fd/0").string();
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            (void)entry;
            ++count;
        }
        struct sigaction now {};
        ::sigaction(SIGTERM, nullptr, &now);
        return seen + " " + std::to_string(count) + " " +
               (now.sa_handler == SIG_DFL ? "default" : "ours");
    }});
    ::sigaction(SIGTERM, &before, nullptr);
    ::close(ours);
    // 0 to 2, the answers' pipe, and the listing's own descriptor.
    EXPECT_EQ(helper.take(0), "/dev/null 5 default");
}

TEST(ForkedHelper, WithoutJobsNothingStarts) {
    ForkedHelper helper(Jobs{});
    EXPECT_EQ(helper.pid(), -1);
    EXPECT_EQ(helper.take(0), std::nullopt);
}

}  // namespace
}  // namespace tovu::platform
