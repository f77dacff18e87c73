/*
 * Checks whether a host accepts a TCP connection and whether a repository address answers over
 * HTTP, and reads the newest version from a JSON list of releases. The connection check works on a
 * bare socket, while the other two go through http::get. It also records its time limit for the
 * whole process, which default_network_timeout hands to later transfers that set none, so it has
 * to run before them for that limit to apply. In the release query, failures travel as text inside
 * ReleaseAnswer, and api_down prints them.
 */
#include "probe/network.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <iostream>
#include <nlohmann/json.hpp>

#include "config/build_profile.h"
#include "platform/interrupt.h"
#include "platform/waiting.h"
#include "probe/http.h"
#include "probe/release_query.h"
#include "probe/utf8.h"

namespace tovu {
namespace {

using Clock = std::chrono::steady_clock;

// Longest single poll, so that a Ctrl+C is noticed soon during a slow connect and the
// window stays alive meanwhile.
constexpr int SLICE_MS = platform::WAIT_SLICE_MS;
// Keeps the conversion to clock ticks in range: 1e6 seconds is 1e15 nanoseconds, which fits 64
// bits, while a limit such as 1e300 would not.
constexpr double LONGEST_LIMIT_SECONDS = 1e6;

std::optional<double>& process_default_limit() {
    static std::optional<double> limit;
    return limit;
}

bool usable_limit(double seconds) { return std::isfinite(seconds) && seconds > 0.0; }

// Owns one descriptor and closes it on every way out of connects_within, an interrupt's exception
// included. Copying is barred because two owners would close the same number twice.
class Socket {
  public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

std::optional<sockaddr_in> ipv4_address(const std::string& host, int port) {
    // Checked before the cast to 16 bits below, which would turn 65536 into port 0.
    if (port < 0 || port > 65535) return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    // Only the first address found is tried. The AF_INET hint makes it a sockaddr_in, so the
    // copied size is right, and the copy outlives the freed list.
    sockaddr_in address{};
    std::copy_n(reinterpret_cast<const char*>(found->ai_addr), sizeof address,
                reinterpret_cast<char*>(&address));
    ::freeaddrinfo(found);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

// Opens a TCP connection and closes it at once; nothing is sent.
bool connects_within(const std::string& host, int port, double limit) {
    const std::optional<sockaddr_in> address = ipv4_address(host, port);
    if (!address) return false;
    // Non-blocking, so connect returns at once with EINPROGRESS and the waiting happens in the
    // loop below, where it can be timed and interrupted.
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) return false;
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) ==
        0) {
        return true;
    }
    if (errno != EINPROGRESS) return false;

    // The deadline is fixed once, so that neither short polls nor signals lengthen the total wait.
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(limit));
    while (true) {
        platform::throw_if_interrupted();
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return false;
        pollfd waiting{socket.get(), POLLOUT, 0};
        const int ready =
            ::poll(&waiting, 1, static_cast<int>(std::min<long long>(left, SLICE_MS)));
        if (ready < 0 && errno != EINTR) return false;
        // Either the slice ran out or a signal cut the poll short; the top of the loop then looks
        // at the interrupt and the time left.
        if (ready <= 0) {
            platform::while_waiting();
            continue;
        }
        // The socket also becomes ready when the attempt fails, so its pending error tells the two
        // apart: 0 means connected, ECONNREFUSED a refusal.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
        return error == 0;
    }
}

bool is_success(long status) { return status >= 200 && status < 300; }

// An empty answer (null, false, zero, an empty text, array or object) means "no release",
// not a failure.
bool is_empty_value(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return true;
        case nlohmann::json::value_t::boolean:
            return !value.get<bool>();
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
        case nlohmann::json::value_t::number_float:
            return value.get<double>() == 0.0;
        case nlohmann::json::value_t::string:
            return value.get_ref<const std::string&>().empty();
        case nlohmann::json::value_t::array:
        case nlohmann::json::value_t::object:
            return value.empty();
        default:
            return false;
    }
}

// Without an error text this means that no release is named; with one, that the query failed.
ReleaseAnswer unknown(std::optional<std::string> error = std::nullopt) {
    return ReleaseAnswer{"Unknown", std::move(error)};
}

}  // namespace

std::optional<double> default_network_timeout() { return process_default_limit(); }

bool NetworkChecker::check_internet_connection(std::optional<std::string> host,
                                               std::optional<int> port, double timeout) {
    // An unusable limit (zero, negative, infinite or NaN) leaves the process-wide default as it
    // was.
    if (!usable_limit(timeout)) return false;
    const double limit = std::min(timeout, LONGEST_LIMIT_SECONDS);
    // Stays in force for later network operations that set no limit of their own.
    process_default_limit() = limit;
    return connects_within(host.value_or(std::string(build_profile().internet_host)),
                           port.value_or(build_profile().internet_port), limit);
}

bool NetworkChecker::check_repository_access(std::optional<std::string> url, double timeout) {
    http::GetOptions options;
    options.limit = timeout;
    options.stop_after_headers = true;
    options.fail_on_error_status = true;
    const http::Response response =
        http::get(url.value_or(std::string(build_profile().repository_base)), options);
    // A final status such as 304 is no failure to http::get, which rejects only 400 and above
    // here, so the 2xx range is checked as well.
    return response.ok() && is_success(response.status);
}

ReleaseAnswer parse_release_list(std::string_view body) {
    if (!is_valid_utf8(body)) return unknown("the answer is not valid UTF-8");
    // The JSON reader ends its input at a NUL byte and would not look at what follows.
    if (body.find('\0') != std::string_view::npos) {
        return unknown("the answer is not valid JSON: it holds a NUL byte");
    }
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
        return unknown(std::string("the answer is not valid JSON: ") + e.what());
    }
    // This also makes the first element below sure to exist, since an empty array ends here.
    if (is_empty_value(value)) return unknown();
    if (!value.is_array()) {
        return unknown(std::string("expected a list of releases, got ") + value.type_name());
    }
    const nlohmann::json& newest = value.front();
    if (!newest.is_object()) {
        return unknown(std::string("the newest release is not an object but ") +
                       newest.type_name());
    }
    const auto tag = newest.find("tag_name");
    if (tag == newest.end()) return unknown();
    if (!tag->is_string()) {
        return unknown(std::string("tag_name is not a text but ") + tag->type_name());
    }
    const std::string& text = tag->get_ref<const std::string&>();
    // Every leading "v" is dropped: "v1.2.0" gives "1.2.0". For a text of nothing but "v" the
    // search finds no position, and the minimum with the size yields an empty text where substr
    // would otherwise throw.
    return ReleaseAnswer{text.substr(std::min(text.find_first_not_of('v'), text.size())),
                         std::nullopt};
}

ReleaseAnswer fetch_release_answer(const std::string& url, double limit) {
    std::string body;
    bool too_large = false;
    const http::BodySink keep = [&body, &too_large](std::string_view piece) {
        // Tested before appending, so the kept body never grows past the limit, whatever the size
        // of a piece.
        if (body.size() + piece.size() > RELEASE_BODY_LIMIT) {
            too_large = true;
            return false;
        }
        body.append(piece);
        return true;
    };
    http::GetOptions options;
    options.limit = limit;
    options.fail_on_error_status = true;
    const http::Response response = http::get(url, options, keep);
    // Has to come before the other checks: http::get counts a transfer ended by the sink as
    // completed, so the cut body would otherwise reach the parser.
    if (too_large) return unknown("the answer is larger than 1 MiB");
    if (!response.ok()) return unknown(response.failure);
    return parse_release_list(body);
}

std::string GiteaUpdate::api_down(const std::string& url) {
    const ReleaseAnswer answer = fetch_release_answer(url, RELEASE_QUERY_LIMIT_SECONDS);
    if (answer.error) std::cout << "API Error: " << *answer.error << std::endl;
    return answer.version;
}

}  // namespace tovu
