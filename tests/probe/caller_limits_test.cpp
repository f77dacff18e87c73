// The time limits the callers get without naming one: the release query's fixed 10 seconds and
// the repository check's default 5, each against a server that stops answering.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "probe/network.h"
#include "support/test_env.h"

namespace tovu {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class CallerLimits : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        ::setenv("SSL_CERT_FILE", (test::test_certs_dir() / "ca.pem").c_str(), 1);
    }
};

// The status refresh asks for the releases list with no limit of its own: a body that stops
// coming ends the query after 10 seconds, and the console says so.
TEST_F(CallerLimits, ReleaseQueryGivesUpAStalledListAfterTenSeconds) {
    test::RepoServer server;
    server.set_control(R"({"all": {"mode": "stall_body"}})");
    testing::internal::CaptureStdout();
    const auto start = Clock::now();
    const std::string version =
        GiteaUpdate::api_down(server.base_url() + "/api/v1/repos/vorlek/Tarn-Ix/releases");
    const double elapsed = seconds_since(start);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(version, "Unknown");
    EXPECT_EQ(console.rfind("API Error: ", 0), 0u) << console;
    EXPECT_NE(console.find("nothing received for 10 seconds"), std::string::npos) << console;
    EXPECT_LT(elapsed, 14.0);
}

// The readiness check and the install action use the repository check's default limit.
TEST_F(CallerLimits, RepositoryCheckByDefaultGivesUpAStalledServerAfterFiveSeconds) {
    test::RepoServer server;
    server.set_control(R"({"tls_stall": true})");
    const auto start = Clock::now();
    EXPECT_FALSE(NetworkChecker::check_repository_access(server.base_url()));
    const double elapsed = seconds_since(start);
    EXPECT_GE(elapsed, 4.9);
    EXPECT_LT(elapsed, 8.0);
}

}  // namespace
}  // namespace tovu
