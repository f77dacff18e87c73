#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tovu {

// Network probes; they never fail to their caller.
class NetworkChecker {
  public:
    // Defaults come from the build profile ("8.8.8.8", 53 in the product).
    static bool check_internet_connection(std::optional<std::string> host = std::nullopt,
                                          std::optional<int> port = std::nullopt,
                                          double timeout = 3.0);
    // Default url: the repository base address.
    static bool check_repository_access(std::optional<std::string> url = std::nullopt,
                                        double timeout = 5.0);
};

class GiteaUpdate {
  public:
    // The newest release's tag without leading "v"s, or "Unknown".
    static std::string api_down(const std::string& url);
};

// The process-wide default limit (seconds) for network waits that set none of their own;
// nothing until the first internet check.
std::optional<double> default_network_timeout();

// Interprets the body of a releases answer (pure part of api_down): the answer and, when
// the failure is reported, the text behind "API Error: ".
struct ReleaseAnswer {
    std::string version;
    std::optional<std::string> error;
};
ReleaseAnswer parse_release_list(std::string_view body);

}  // namespace tovu
