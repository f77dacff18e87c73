// The order of the readiness check's three probes, seen from outside: the internet check's
// connection waits in a listener's queue, the repository check's connection is taken by a
// listener that notes whether the internet check's is already queued, and a stand-in python3
// notes its call after that.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ui/tk_fixture.h"

namespace tovu::test {
namespace {

// A loopback listener on `port` whose connections wait in its queue until taken.
class Listener {
  public:
    explicit Listener(int port) {
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 8) != 0) {
            throw std::runtime_error("cannot listen on port " + std::to_string(port));
        }
    }
    ~Listener() { ::close(fd_); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Whether a connection waits in the queue, after waiting up to `ms` for one.
    bool pending(int ms) const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, ms) == 1;
    }
    int fd() const { return fd_; }

  private:
    int fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
};

void append_line(const std::filesystem::path& file, const std::string& line) {
    std::ofstream(file, std::ios::app) << line << '\n';
}

std::vector<std::string> lines_of(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class ReadinessOrderTest : public MainWindowTest {
  protected:
    void TearDown() override {
        if (saved_path_) ::setenv("PATH", saved_path_->c_str(), 1);
        MainWindowTest::TearDown();
    }
    // Puts a python3 that notes each call in `log` first on PATH.
    void python_stand_in(const std::filesystem::path& log) {
        write_file(bin_ / "python3", "#!/bin/sh\necho \"python3 $*\" >> '" + log.string() +
                                         "'\necho 'Python 3.11.2'\n");
        std::filesystem::permissions(bin_ / "python3", std::filesystem::perms(0755));
        saved_path_ = std::getenv("PATH");
        ::setenv("PATH", (bin_.path().string() + ":" + *saved_path_).c_str(), 1);
    }

  private:
    TempDir bin_{"tovu-readiness-bin"};
    std::optional<std::string> saved_path_;
};

// Internet, then repository, then Python: any other order leaves another log.
TEST_F(ReadinessOrderTest, InternetThenRepositoryThenPython) {
    TempDir dir("tovu-readiness");
    const auto log = dir / "probes.log";
    python_stand_in(log);
    Listener internet(TOVU_DEMO_INTERNET_PORT);
    Listener repository(TOVU_DEMO_REPOSITORY_PORT);
    std::thread repository_side([&] {
        if (!repository.pending(60000)) return;
        const int connection = ::accept(repository.fd(), nullptr, nullptr);
        // Noted before the connection closes, so before the check can go on.
        append_line(log, std::string("repository, internet check before it: ") +
                             (internet.pending(0) ? "yes" : "no"));
        ::close(connection);
    });

    build();
    gui().check_ready_status();
    repository_side.join();

    EXPECT_EQ(lines_of(log), (std::vector<std::string>{
                                 "repository, internet check before it: yes",
                                 "python3 --version",
                             }));
    // The internet check got through, the repository check did not.
    EXPECT_EQ(cget(*gui().header_status_label, "-fg"), "#f39c12");
}

}  // namespace
}  // namespace tovu::test
