/*
 * Checks the network probes against servers on the loopback address: whether a connection opens,
 * whether the repository answers over TLS with a certificate that verifies, and what the release
 * query makes of the answer. Most tests start a RepoServer, give it a JSON control text that sets
 * how it misbehaves, call a probe and compare the answer, the time taken or the server's request
 * log. The parser of the release list is also checked alone, without a server. SSL_CERT_FILE, the
 * default time limit and the SIGINT state belong to the whole process, so a test that depends on
 * one sets it first, and changes to the trusted certificates are undone afterwards.
 */
#include "probe/network.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "config/build_profile.h"
#include "platform/interrupt.h"
#include "probe/http.h"
#include "probe/release_query.h"
#include "support/test_env.h"

namespace tovu {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using test::RepoServer;
namespace fs = std::filesystem;

// The control texts below write this path out again as a route key. The two have to stay equal, or
// the server would not apply the route to the query.
const std::string RELEASES = "/api/v1/repos/vorlek/Tarn-Ix/releases";

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A loopback port with a listener whose accept queue is full: a new connection is
// neither accepted nor refused, it just waits.
class FullListener {
  public:
    // Port 0 lets the kernel choose a free port, and getsockname then reads the choice back into
    // `address`, which the filler needs to connect. On Linux a backlog of 0 still leaves room for
    // one finished connection. The filler takes that place and nothing ever accepts it, so the
    // next connection attempt gets no reply.
    FullListener() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(listener_, 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        ::connect(filler_, reinterpret_cast<sockaddr*>(&address), length);
    }
    ~FullListener() {
        ::close(filler_);
        ::close(listener_);
    }
    int port() const { return port_; }

  private:
    // Both sockets are opened by these initializers, before the constructor's body binds and
    // connects them.
    int listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int port_ = 0;
};

// A loopback port that nobody listens on.
int closed_port() {
    // Binding gives the socket a port number of its own, and it is closed without ever listening.
    // A connection to that number is refused at once, unlike one to FullListener, which waits.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// With port 0 the caller reads the real number from the server's port(). A test of built-in
// defaults passes the fixed port that the code under test will use.
RepoServer::Options plain_listener(int port = 0) {
    RepoServer::Options options;
    options.port = port;
    options.plain_listener = true;
    return options;
}

// The certificate is chosen when the server starts, so a test over several kinds needs a new
// server for each.
RepoServer::Options server_options(int port, std::string cert_kind = "good") {
    RepoServer::Options options;
    options.port = port;
    options.cert_kind = std::move(cert_kind);
    return options;
}

// Raises SIGINT in this process after `delay`, as a Ctrl+C on the terminal would.
class CtrlC {
  public:
    // The handler is installed before the thread starts. In the other order a short delay could
    // let SIGINT arrive while its default action still holds, which would end the whole test
    // program.
    explicit CtrlC(milliseconds delay) {
        platform::install_interrupt_handler();
        thread_ = std::thread([delay] {
            std::this_thread::sleep_for(delay);
            ::kill(::getpid(), SIGINT);
        });
    }
    // The join comes first, so the signal has been sent by the time take_interrupt runs, even when
    // the probe returned early. A thread that is still joinable when destroyed would also end the
    // program.
    ~CtrlC() {
        thread_.join();
        platform::take_interrupt();
    }

  private:
    std::thread thread_;
};

class NetworkTest : public testing::Test {
  protected:
    // Tests that change SSL_CERT_FILE call this again to put the test CA back, so it must
    // overwrite a value that is already there.
    static void SetUpTestSuite() {
        ::setenv("SSL_CERT_FILE", (test::test_certs_dir() / "ca.pem").c_str(), 1);
    }
};

TEST_F(NetworkTest, InternetCheckAnswersWhetherAConnectionOpens) {
    // The three outcomes of a connection attempt are each covered: accepted here, refused on the
    // closed port, and left waiting by the full listener, where only the time limit can end the
    // call.
    RepoServer listener(plain_listener());
    EXPECT_TRUE(NetworkChecker::check_internet_connection("127.0.0.1", listener.port(), 1.0));
    EXPECT_FALSE(NetworkChecker::check_internet_connection("127.0.0.1", closed_port(), 1.0));

    FullListener full;
    const auto start = Clock::now();
    EXPECT_FALSE(NetworkChecker::check_internet_connection("127.0.0.1", full.port(), 1.0));
    EXPECT_LT(seconds_since(start), 3.0);
}

TEST_F(NetworkTest, InternetCheckDefaultsAndTheProcessWideLimit) {
    // The call without arguments goes to the port in the build profile, so the listener has to sit
    // on exactly that one.
    RepoServer listener(plain_listener(build_profile().internet_port));
    EXPECT_TRUE(NetworkChecker::check_internet_connection());
    EXPECT_EQ(default_network_timeout(), 3.0);
    EXPECT_FALSE(NetworkChecker::check_internet_connection("127.0.0.1", closed_port(), 1.5));
    // The limit given to a check stays behind as the process-wide default, even though the check
    // itself failed. Later calls that name no limit of their own depend on it.
    EXPECT_EQ(default_network_timeout(), 1.5);
}

TEST_F(NetworkTest, TheDefaultLimitBoundsADownloadThatSetsNone) {
    RepoServer server;
    server.set_control(R"({"all": {"mode": "stall_body"}})");
    // Called only for its side effect of setting the default limit to 1 second; its answer is of
    // no interest here.
    NetworkChecker::check_internet_connection("127.0.0.1", closed_port(), 1.0);

    std::string body;
    const auto start = Clock::now();
    const http::Response response = http::get_with_default_limit(
        server.base_url() + "/vorlek/Tarn-Ix/archive/main.zip", [&body](std::string_view piece) {
            body.append(piece);
            return true;
        });
    EXPECT_FALSE(response.ok());
    // Pieces reach the callback as they arrive, so a download that fails later has already handed
    // over a part. A caller must look at ok() and not at whether it got data.
    EXPECT_FALSE(body.empty());
    EXPECT_LT(seconds_since(start), 3.0);

    // An empty control text ends the stall, so the next request gets the server's ordinary answer.
    server.set_control("{}");
    body.clear();
    const http::Response missing = http::get_with_default_limit(
        server.base_url() + "/vorlek/Nothing/archive/main.zip", [&body](std::string_view piece) {
            body.append(piece);
            return true;
        });
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(missing.status, 404);
    // The text of an error page never reaches the callback, so it cannot end up in a file meant
    // for the download.
    EXPECT_EQ(body, "");
}

TEST_F(NetworkTest, RepositoryCheckAcceptsOnlyAFinal2xx) {
    RepoServer server;
    struct Case {
        const char* what;
        // Each control text replaces the one before it on the same server. The redirect rows mix a
        // bare path with a full address, so both forms of Location have to be followed. The last
        // status alone decides: the same first step leads to true with 200 and to false with 404.
        const char* control;
        bool reachable;
    } cases[] = {
        {"plain 200", "{}", true},
        {"204", R"({"routes": {"/": {"status": 204, "body": ""}}})", true},
        {"redirects ending in 200",
         R"({"routes": {"/": {"location": "/step"}, "/step": {"location": "{base}/ok"},
                        "/ok": {"status": 200, "body": "fine"}}})",
         true},
        {"redirects ending in 404",
         R"({"routes": {"/": {"location": "/step"}, "/step": {"location": "{base}/gone"}}})",
         false},
        {"redirects ending in 500",
         R"({"routes": {"/": {"location": "/bad"}, "/bad": {"status": 500}}})", false},
        {"a 3xx that is no redirect", R"({"routes": {"/": {"status": 304, "body": ""}}})", false},
        {"connection closed", R"({"all": {"mode": "close"}})", false},
        // The body is never read, so a stall after the headers does not matter.
        {"200 whose body stalls", R"({"routes": {"/": {"mode": "stall_headers"}}})", true},
    };
    for (const Case& c : cases) {
        server.set_control(c.control);
        EXPECT_EQ(NetworkChecker::check_repository_access(server.base_url(), 2.0), c.reachable)
            << c.what;
    }
}

TEST_F(NetworkTest, RepositoryCheckDefaultsToTheRepositoryBase) {
    // The check without arguments has a fixed address, so the server must take that port instead
    // of a free one.
    RepoServer server(server_options(TOVU_DEMO_REPOSITORY_PORT));
    EXPECT_TRUE(NetworkChecker::check_repository_access());
    // The same call now has to fail, which shows that the first answer came from this server and
    // not from somewhere else.
    server.set_control(R"({"routes": {"/": {"status": 503}}})");
    EXPECT_FALSE(NetworkChecker::check_repository_access());
}

TEST_F(NetworkTest, RepositoryCheckGivesUpARedirectLoopAfter30) {
    RepoServer server;
    // The two routes point at each other, so the chain has no end of its own. The server answers
    // quickly enough for the count of redirects to stop it well before the 2 seconds do.
    server.set_control(R"({"routes": {"/": {"location": "/a"}, "/a": {"location": "/"}}})");
    EXPECT_FALSE(NetworkChecker::check_repository_access(server.base_url(), 2.0));
    // The first request and 30 redirects.
    EXPECT_EQ(server.request_log().size(), 31u);
}

// A redirect never leaves TLS: one to a plain http address fails without a connection to it.
TEST_F(NetworkTest, RedirectsFollowHttpsAddressesOnly) {
    RepoServer server;
    // This second server is the witness: its request log must stay empty.
    RepoServer plain(plain_listener());
    const std::string plain_url = "http://127.0.0.1:" + std::to_string(plain.port()) + "/";
    // The raw string is broken up to insert the address. "/" leads straight to plain http, while
    // "/step" gets there by way of "/", so the rule is also checked after a redirect that was
    // allowed.
    server.set_control(R"({"routes": {"/": {"location": ")" + plain_url +
                       R"("}, "/step": {"location": "/"}}})");
    EXPECT_FALSE(NetworkChecker::check_repository_access(server.base_url(), 2.0));
    std::string body;
    const http::Response download =
        http::get_with_default_limit(server.base_url() + "/step", [&body](std::string_view piece) {
            body.append(piece);
            return true;
        });
    EXPECT_FALSE(download.ok());
    EXPECT_EQ(body, "");
    EXPECT_EQ(plain.request_log(), std::vector<std::string>{});
    // One request for "/" from the repository check, then "/step" and "/" from the download. The
    // log counts both calls because it is not cleared between them.
    EXPECT_EQ(server.request_log().size(), 3u);
}

TEST_F(NetworkTest, RepositoryCheckVerifiesTheCertificate) {
    struct Case {
        const char* cert_kind;
        // The last row repeats the good certificate without the test CA, so the refusal there can
        // come only from the missing trust.
        bool trust_test_ca;
        bool reachable;
    } cases[] = {
        {"good", true, true},
        {"wrongname", true, false},
        {"expired", true, false},
        {"untrusted", true, false},
        // Without SSL_CERT_FILE only the system store counts, which lacks the test CA.
        {"good", false, false},
    };
    for (const Case& c : cases) {
        RepoServer server(server_options(0, c.cert_kind));
        if (!c.trust_test_ca) ::unsetenv("SSL_CERT_FILE");
        EXPECT_EQ(NetworkChecker::check_repository_access(server.base_url(), 2.0), c.reachable)
            << c.cert_kind << " trusted=" << c.trust_test_ca;
        // Runs after every row and restores the variable that the last one removes. The check
        // above is an EXPECT, which carries on after a failure, so this line is still reached.
        SetUpTestSuite();
    }
}

// The handshakes that servers on the way (the repository, its download host, a company's
// proxy) may insist on: TLS 1.3 alone, or TLS 1.2 with each family of ECDHE suites, over an
// RSA and a P-256 certificate.
TEST_F(NetworkTest, RepositoryCheckHandshakesWithTls12AndTls13Servers) {
    for (const char* cert_kind : {"good", "ecdsa"}) {
        for (const char* tls :
             {"any", "tls1.3", "tls1.2-aes-gcm", "tls1.2-chacha20", "tls1.2-aes-cbc"}) {
            RepoServer::Options options = server_options(0, cert_kind);
            // The version and suites are narrowed on the server's side only. The client keeps its
            // usual settings in all ten combinations, so a failure names a handshake that it
            // cannot do.
            options.extra_args = {"--tls", tls};
            RepoServer server(options);
            EXPECT_TRUE(NetworkChecker::check_repository_access(server.base_url(), 5.0))
                << cert_kind << " certificate, " << tls;
        }
    }
}

// A CA file with a block that does not parse (a damaged or unknown kind of certificate)
// still vouches with the certificates before and after it.
TEST_F(NetworkTest, ACertificateThatDoesNotParseCostsOnlyItself) {
    test::TempDir dir;
    // The BEGIN and END lines are in order and only the content is no certificate, so the reader
    // finds the block and fails on what is inside.
    const std::string damaged =
        "-----BEGIN CERTIFICATE-----\nTm90IGEgY2VydGlmaWNhdGU=\n"
        "-----END CERTIFICATE-----\n";
    const fs::path ca_file = dir / "ca-bundle.crt";
    // The test CA comes after the damaged block. A reader that stopped at the first error would
    // keep the other CA alone, and the check below would fail.
    test::write_file(ca_file, test::read_file(test::test_certs_dir() / "other_ca.pem") + damaged +
                                  test::read_file(test::test_certs_dir() / "ca.pem"));
    ::setenv("SSL_CERT_FILE", ca_file.c_str(), 1);
    RepoServer server(server_options(0));
    EXPECT_TRUE(NetworkChecker::check_repository_access(server.base_url(), 5.0));
    // The variable still names a file in `dir`, which goes at the end of this test, so it is set
    // back for the tests that follow.
    SetUpTestSuite();
}

// Without SSL_CERT_FILE, certificates are checked against the distribution's CA bundle,
// wherever the distribution keeps it. Run in the sandbox, whose root gets the test CA in one
// of those places and loses Debian's bundle as needed.
TEST(CaBundle, WithoutSslCertFileTheDistributionsBundleCounts) {
    // Runs outside the sandbox, while the driver inside connects to its base_url(), so the sandbox
    // has to be able to reach the loopback address of the host.
    RepoServer server;
    const std::string debian = "etc/ssl/certs/ca-certificates.crt";
    const std::string test_ca = test::read_file(test::test_certs_dir() / "ca.pem");
    struct Case {
        const char* what;
        // Paths without a leading slash, because they are joined to the upper folder. An absolute
        // path would replace that folder and name a file of the real system.
        std::vector<std::string> holding_test_ca;  // files in the root holding the test CA
        // Set for the other distributions' rows, so that Debian's bundle cannot be the one that is
        // found. The row with no bundle shows that nothing else vouches for the test CA.
        bool without_debians = false;              // Debian's bundle gone
        std::vector<std::string> env;
        const char* answer;
    } cases[] = {
        {"Debian, Ubuntu, Arch", {debian}, false, {}, "reachable\n"},
        {"Fedora", {"etc/pki/tls/certs/ca-bundle.crt"}, true, {}, "reachable\n"},
        {"SUSE", {"etc/ssl/ca-bundle.pem"}, true, {}, "reachable\n"},
        {"no bundle at all", {}, true, {}, "unreachable\n"},
        {"SSL_CERT_FILE comes first",
         {debian},
         false,
         {"SSL_CERT_FILE=/dev/null"},
         "unreachable\n"},
    };
    for (const Case& c : cases) {
        // A new folder for each row, so neither a bundle nor a whiteout is carried over to the
        // next.
        test::TempDir upper("tovu-ca-upper");
        for (const auto& path : c.holding_test_ca) test::write_file(upper / path, test_ca);
        if (c.without_debians) {
            fs::create_directories((upper / debian).parent_path());
            // An overlay whiteout: the file is gone inside.
            ASSERT_EQ(::mknod((upper / debian).c_str(), S_IFCHR | 0000, ::makedev(0, 0)), 0);
        }
        test::SandboxOptions options;
        // Switched off so that the files placed in the root and the row's own environment decide
        // the answer. In the last row Debian's bundle holds the test CA and the result is still
        // "unreachable": SSL_CERT_FILE takes the place of the bundle and does not add to it.
        options.trust_test_ca = false;
        options.setenv = c.env;
        const auto result = test::run_in_sandbox(
            upper.path(),
            {test::driver_path("probe_driver"), "repository_access", server.base_url()}, options);
        EXPECT_EQ(result.out, c.answer) << c.what << "\n" << result.err;
    }
}

TEST_F(NetworkTest, RepositoryCheckEndsAStalledHandshakeAtTheLimit) {
    RepoServer server;
    server.set_control(R"({"tls_stall": true})");
    const auto start = Clock::now();
    EXPECT_FALSE(NetworkChecker::check_repository_access(server.base_url(), 1.0));
    // The bound lies between the given limit of 1 second and the check's default of 5, so ignoring
    // the argument would show.
    EXPECT_LT(seconds_since(start), 3.0);
}

TEST_F(NetworkTest, CtrlCEndsAWaitingProbeAtOnce) {
    RepoServer server;
    server.set_control(R"({"tls_stall": true})");
    {
        // The block ends this object's life before the next probe starts, so the first signal is
        // over by then. The probe's limit is 30 seconds and the bound below is 5, so only the
        // interrupt can end the wait in time.
        CtrlC ctrl_c(milliseconds(300));
        const auto start = Clock::now();
        EXPECT_THROW(NetworkChecker::check_repository_access(server.base_url(), 30.0),
                     platform::Interrupted);
        EXPECT_LT(seconds_since(start), 5.0);
    }
    {
        // The second wait is for the connection itself; the first one was inside the TLS
        // handshake. Both places have to notice the signal.
        FullListener full;
        CtrlC ctrl_c(milliseconds(300));
        const auto start = Clock::now();
        EXPECT_THROW(NetworkChecker::check_internet_connection("127.0.0.1", full.port(), 30.0),
                     platform::Interrupted);
        EXPECT_LT(seconds_since(start), 5.0);
    }
}

TEST(ParseReleaseList, TakesTheTagOfTheFirstReleaseOrSaysUnknown) {
    struct Case {
        const char* body;
        const char* version;
        // The version alone cannot tell a repository without releases from a failed query, as both
        // say "Unknown". Every leading lowercase "v" is dropped and nothing else, so "vvv" leaves
        // an empty version, which is not "Unknown". A release without tag_name is no error, but
        // one whose tag_name is null or a number is.
        bool reported;  // with an "API Error: " line
    } cases[] = {
        {R"([{"tag_name": "v2.4.1"}])", "2.4.1", false},
        {R"([{"tag_name": "vvv2.4.1"}])", "2.4.1", false},
        {R"([{"tag_name": "V2.4.1"}])", "V2.4.1", false},
        {R"([{"tag_name": "2.4.1v"}])", "2.4.1v", false},
        {R"([{"tag_name": "vvv"}])", "", false},
        {R"([{"tag_name": ""}])", "", false},
        {R"([{"tag_name": "v1.0"}, {"tag_name": "v9.9"}])", "1.0", false},
        {R"([{"name": "no tag"}])", "Unknown", false},
        // Empty values mean "no release".
        {"[]", "Unknown", false},
        {"{}", "Unknown", false},
        {"null", "Unknown", false},
        {"false", "Unknown", false},
        {"0", "Unknown", false},
        {"0.0", "Unknown", false},
        {R"("")", "Unknown", false},
        // Anything else that is not a list of release objects is a failure.
        {R"([{"tag_name": null}])", "Unknown", true},
        {R"([{"tag_name": 7}])", "Unknown", true},
        {R"({"message": "Not found"})", "Unknown", true},
        {R"({"newest": {"tag_name": "v9.9"}})", "Unknown", true},
        {R"(["v1.0"])", "Unknown", true},
        {"[[]]", "Unknown", true},
        {"true", "Unknown", true},
        {R"("v1.0")", "Unknown", true},
        {"not json", "Unknown", true},
        {"", "Unknown", true},
        {R"([{"tag_name": "v1"}] trailing)", "Unknown", true},
        {"[{\"tag_name\": \"v1.\xff\"}]", "Unknown", true},
    };
    for (const Case& c : cases) {
        const ReleaseAnswer answer = parse_release_list(c.body);
        EXPECT_EQ(answer.version, c.version) << c.body;
        EXPECT_EQ(answer.error.has_value(), c.reported) << c.body;
    }
}

// A NUL byte ends the JSON reader's input: what follows it would go unread.
TEST(ParseReleaseList, AnAnswerHoldingANulByteIsNotJson) {
    // The length is given because a plain literal would end at the NUL byte, leaving a valid list
    // and a test that proves nothing. It is 20 bytes of list, 1 NUL and 9 bytes of " trailing".
    const std::string body("[{\"tag_name\": \"v1\"}]\0 trailing", 30);
    ASSERT_EQ(body.size(), 30u);
    const ReleaseAnswer answer = parse_release_list(body);
    EXPECT_EQ(answer.version, "Unknown");
    EXPECT_TRUE(answer.error.has_value());
}

TEST(ParseReleaseList, SurvivesDeepNesting) {
    // A reader that calls itself for each level could use up the stack on this, and that would end
    // the whole test program instead of failing one check. The first text is balanced and the
    // second never closes; both must come back as errors.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_TRUE(parse_release_list(deep).error.has_value());
    EXPECT_TRUE(parse_release_list(std::string(100000, '[')).error.has_value());
}

TEST_F(NetworkTest, ReleaseQueryAnswersAndReportsFailuresOnTheConsole) {
    RepoServer server;
    struct Case {
        const char* what;
        // The redirect row gives the redirect itself a body with v0.0.1. The expected 1.3.0 comes
        // from the target, so the body of a redirect must not be mixed into the answer.
        const char* control;
        std::string path;
        const char* version;
        bool reported;
    } cases[] = {
        {"the fixture list", "{}", RELEASES, "2.4.1", false},
        {"a redirect to another list",
         R"({"routes": {"/api/v1/repos/vorlek/Tarn-Ix/releases":
                        {"location": "{base}/api/v1/repos/vorlek/shared_libs/releases",
                         "body": "[{\"tag_name\": \"v0.0.1\"}]"}}})",
         RELEASES, "1.3.0", false},
        {"no releases", R"({"routes": {"/api/v1/repos/vorlek/Tarn-Ix/releases": {"json": []}}})",
         RELEASES, "Unknown", false},
        {"an empty object",
         R"({"routes": {"/api/v1/repos/vorlek/Tarn-Ix/releases": {"json": {}}}})", RELEASES,
         "Unknown", false},
        {"an object with members",
         R"({"routes": {"/api/v1/repos/vorlek/Tarn-Ix/releases": {"json": {"message": "x"}}}})",
         RELEASES, "Unknown", true},
        {"tag_name null",
         R"({"routes": {"/api/v1/repos/vorlek/Tarn-Ix/releases": {"json": [{"tag_name": null}]}}})",
         RELEASES, "Unknown", true},
        {"unknown repository (404)", "{}", "/api/v1/repos/vorlek/Nothing/releases", "Unknown",
         true},
        {"status 500", R"({"routes": {"/api/v1/repos/vorlek/Tarn-Ix/releases": {"status": 500}}})",
         RELEASES, "Unknown", true},
        {"not UTF-8",
         R"({"routes": {"/api/v1/repos/vorlek/Tarn-Ix/releases": {"body_base64": "//4A"}}})",
         RELEASES, "Unknown", true},
        {"not JSON", R"({"routes": {"/api/v1/repos/vorlek/Tarn-Ix/releases": {"body": "<html>"}}})",
         RELEASES, "Unknown", true},
        {"larger than 1 MiB",
         R"({"routes": {"/api/v1/repos/vorlek/Tarn-Ix/releases": {"mode": "huge", "size_mib": 3}}})",
         RELEASES, "Unknown", true},
        {"a redirect loop",
         R"({"routes": {"/api/v1/repos/vorlek/Tarn-Ix/releases": {"location": "/loop"},
                        "/loop": {"location": "/api/v1/repos/vorlek/Tarn-Ix/releases"}}})",
         RELEASES, "Unknown", true},
        {"connection closed", R"({"all": {"mode": "close"}})", RELEASES, "Unknown", true},
    };
    for (const Case& c : cases) {
        server.set_control(c.control);
        testing::internal::CaptureStdout();
        // api_down returns only the version and prints the error itself, so the console is the one
        // place where the two kinds of "Unknown" can be told apart.
        const std::string version = GiteaUpdate::api_down(server.base_url() + c.path);
        const std::string console = testing::internal::GetCapturedStdout();
        EXPECT_EQ(version, c.version) << c.what;
        if (c.reported) {
            EXPECT_EQ(console.rfind("API Error: ", 0), 0u) << c.what << ": " << console;
            // The first line break must also be the last character, so a failure takes exactly one
            // line whatever its text holds.
            EXPECT_EQ(console.find('\n'), console.size() - 1) << c.what << ": " << console;
        } else {
            EXPECT_EQ(console, "") << c.what;
        }
    }
}

TEST_F(NetworkTest, ReleaseQueryEndsStallsAtTheLimit) {
    RepoServer server;
    struct Case {
        const char* what;
        const char* control;
    } cases[] = {
        {"stalled handshake", R"({"tls_stall": true})"},
        {"stall after the headers", R"({"all": {"mode": "stall_headers"}})"},
        {"stall in the body", R"({"all": {"mode": "stall_body"}})"},
    };
    for (const Case& c : cases) {
        server.set_control(c.control);
        const auto start = Clock::now();
        // Called in place of api_down because it takes the limit as an argument and returns the
        // error instead of printing it. Each row stops at a later stage of the exchange, and the 1
        // second has to hold in all of them.
        const ReleaseAnswer answer = fetch_release_answer(server.base_url() + RELEASES, 1.0);
        EXPECT_EQ(answer.version, "Unknown") << c.what;
        EXPECT_TRUE(answer.error.has_value()) << c.what;
        EXPECT_LT(seconds_since(start), 3.0) << c.what;
    }
}

// A server that sends a byte every 100 ms never looks stalled; the exchange as a whole ends at
// four times the limit: 4 s for a limit of 1 s, measured to within -0.1 s and +1.5 s.
TEST_F(NetworkTest, ReleaseQueryEndsAnEndlessTrickleAtFourTimesTheLimit) {
    RepoServer server;
    // The gap of 100 ms is a tenth of the limit, so the wait for the next byte never runs out and
    // only the bound on the whole exchange can end it.
    server.set_control(R"({"all": {"mode": "trickle", "interval_ms": 100, "forever": true}})");
    const auto start = Clock::now();
    const ReleaseAnswer answer = fetch_release_answer(server.base_url() + RELEASES, 1.0);
    const double elapsed = seconds_since(start);
    EXPECT_EQ(answer.version, "Unknown");
    EXPECT_TRUE(answer.error.has_value());
    // The lower bound matters as much as the upper one: it fails if the 1 second were applied to
    // the whole exchange, which would cut off slow but working servers.
    EXPECT_GE(elapsed, 3.9);
    EXPECT_LE(elapsed, 5.5);
}

}  // namespace
}  // namespace tovu
