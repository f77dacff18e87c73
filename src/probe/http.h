#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef void CURL;

namespace tovu::http {

// One libcurl easy handle, cleaned up when the object goes.
class CurlHandle {
  public:
    CurlHandle();
    ~CurlHandle();
    CurlHandle(const CurlHandle&) = delete;
    CurlHandle& operator=(const CurlHandle&) = delete;
    CURL* get() const { return handle_; }

  private:
    CURL* handle_;
};

// Receives the body of the final answer piece by piece; answering false ends the
// transfer at once, which counts as a completed exchange.
using BodySink = std::function<bool(std::string_view piece)>;

struct GetOptions {
    // Seconds that each single wait may take (connecting with the TLS handshake, and
    // every read). Nothing: no limit.
    std::optional<double> limit;
    // Also caps the whole exchange at four times the limit, so that a server trickling a
    // byte at a time cannot hold a probe for ever. Off for archive downloads, which may
    // rightly take long on a slow line while data keeps arriving.
    bool cap_exchange = true;
    // Ends the exchange as soon as the headers of a 2xx final answer are in; the body
    // is never read.
    bool stop_after_headers = false;
    // A final status of 400 or above is a failure, and its body is not read.
    bool fail_on_error_status = false;
};

struct Response {
    // Status of the last answer received; 0 when none came.
    long status = 0;
    // What went wrong, in words; empty when the exchange completed (or was ended on
    // purpose by stop_after_headers or the sink).
    std::string failure;
    bool ok() const { return failure.empty(); }
};

// The CA file that certificates are checked against: the one SSL_CERT_FILE names when
// it is set, else the first of the distributions' bundles (`candidates`) that `exists`;
// nothing when there is none.
std::optional<std::string> choose_ca_file(const char* ssl_cert_file,
                                          const std::vector<std::string>& candidates,
                                          const std::function<bool(const std::string&)>& exists);

// The CA bundles of the distributions the installer supports, in the order looked at.
const std::vector<std::string>& distribution_ca_bundles();

// GETs `url` over http or https, following at most 30 redirects (to https addresses
// only), with certificates verified against the file that choose_ca_file picks. Never throws for
// network trouble (see Response::failure); throws platform::Interrupted when Ctrl+C arrives during
// the exchange, and passes on what the sink throws.
Response get(const std::string& url, const GetOptions& options, const BodySink& sink = {});

// The same for callers that set no limit of their own (the archive download): each wait
// is bounded by the process-wide default limit that the internet check sets, and by
// nothing before it has run. Error statuses (400 and above) are failures.
Response get_with_default_limit(const std::string& url, const BodySink& sink);

}  // namespace tovu::http
