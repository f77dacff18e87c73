#include "probe/http.h"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>

#include "config/manager.h"
#include "platform/interrupt.h"
#include "platform/waiting.h"
#include "probe/network.h"

namespace tovu::http {
namespace {

constexpr long MAX_REDIRECTS = 30;
// Longest limit handed to libcurl, so that the milliseconds fit its options.
constexpr double LONGEST_LIMIT_SECONDS = 1e6;
// Longest pause between two looks at the exchange (Ctrl+C, stalled waits, the window).
constexpr int SLICE_MS = platform::WAIT_SLICE_MS;

// The TLS library is started before libcurl, without its configuration file: what a host's
// openssl.cnf (or OPENSSL_CONF) asks for, such as a crypto policy's protocols and ciphers, or
// providers to load, never changes the exchanges. Only the first start-up counts, so libcurl's
// own later one loads nothing either.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
        curl_global_init(CURL_GLOBAL_DEFAULT);
    });
}

using Clock = std::chrono::steady_clock;

// What the callbacks of one exchange share.
struct Exchange {
    CURL* handle = nullptr;
    const GetOptions* options = nullptr;
    const BodySink* sink = nullptr;
    bool ended_on_purpose = false;
    // The per-wait limit once a connection stands: libcurl's own low-speed check averages
    // over several seconds, so a stall right after a burst of data would outlast it.
    std::optional<Clock::duration> longest_wait;
    std::optional<Clock::time_point> last_activity;
    bool stalled = false;
    // An exception from the sink, carried past libcurl's C frames and thrown again.
    std::exception_ptr sink_failure;

    void note_activity() { last_activity = Clock::now(); }
};

bool is_success(long status) { return status >= 200 && status < 300; }

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    exchange->note_activity();
    const size_t length = size * count;
    const std::string_view line(data, length);
    // The empty line that ends the headers of one answer (a redirect, an interim 1xx or
    // the final one).
    if (exchange->options->stop_after_headers && (line == "\r\n" || line == "\n")) {
        long status = 0;
        curl_easy_getinfo(exchange->handle, CURLINFO_RESPONSE_CODE, &status);
        if (is_success(status)) {
            exchange->ended_on_purpose = true;
            return 0;
        }
    }
    return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    exchange->note_activity();
    const size_t length = size * count;
    if (exchange->sink == nullptr || !*exchange->sink) return length;
    try {
        if ((*exchange->sink)(std::string_view(data, length))) return length;
        exchange->ended_on_purpose = true;
    } catch (...) {
        exchange->sink_failure = std::current_exception();
    }
    return 0;
}

// Called once a connection stands (TLS handshake done), before the request goes out.
int on_connected(void* user, char*, char*, int, int) {
    static_cast<Exchange*>(user)->note_activity();
    return CURL_PREREQFUNC_OK;
}

// Called at every slice of the exchange: a Ctrl+C ends it, and so does a wait for data
// that lasts longer than the limit.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    if (platform::interrupt_pending()) return 1;
    auto* exchange = static_cast<Exchange*>(user);
    if (exchange->longest_wait && exchange->last_activity &&
        Clock::now() - *exchange->last_activity > *exchange->longest_wait) {
        exchange->stalled = true;
        return 1;
    }
    return 0;
}

void apply_limit(CURL* handle, double limit, bool cap_exchange) {
    const double seconds = std::min(limit, LONGEST_LIMIT_SECONDS);
    const long wait_ms = std::max(1L, std::lround(seconds * 1000.0));
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, wait_ms);
    // Less than one byte per second over the limit counts as a stalled read.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, std::max(1L, std::lround(std::ceil(seconds))));
    // A server that trickles stays above that speed, so the exchange as a whole is capped.
    if (cap_exchange) curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 4 * wait_ms);
}

// A CA file read once: the TLS library would otherwise parse the whole bundle (about 150
// certificates) at every connection.
class TrustedChain {
  public:
    explicit TrustedChain(const std::string& path) : store_(X509_STORE_new()) {
        if (store_ == nullptr) throw std::bad_alloc();
        usable_ = add_certificates(path) > 0;
        ERR_clear_error();
    }
    ~TrustedChain() { X509_STORE_free(store_); }
    TrustedChain(const TrustedChain&) = delete;
    TrustedChain& operator=(const TrustedChain&) = delete;
    X509_STORE* get() { return usable_ ? store_ : nullptr; }

  private:
    // Adds the file's certificates and counts them; those that do not parse are skipped.
    int add_certificates(const std::string& path) {
        const std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(path.c_str(), "r"),
                                                             BIO_free);
        if (!file) return 0;
        int added = 0;
        while (true) {
            const auto before = BIO_tell(file.get());
            X509* certificate = PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr);
            if (certificate != nullptr) {
                if (X509_STORE_add_cert(store_, certificate) == 1) ++added;
                X509_free(certificate);
                continue;
            }
            // The end of the file, or a block that does not parse: go on after it, as long as
            // the reading moved on.
            const bool at_end = ERR_GET_REASON(ERR_peek_last_error()) == PEM_R_NO_START_LINE;
            ERR_clear_error();
            if (at_end || BIO_tell(file.get()) <= before) return added;
        }
    }

    X509_STORE* store_;
    bool usable_ = false;
};

// The parsed chain of `path`, read again when the file changes. Chains are kept to the end
// of the run, since a connection of another thread may still be checking against one.
X509_STORE* trusted_chain(const std::string& path) {
    static std::mutex mutex;
    static auto* const chains = new std::map<std::string, std::unique_ptr<TrustedChain>>();
    struct stat st {};
    std::string key = path;
    if (::stat(path.c_str(), &st) == 0) {
        key += '\0' + std::to_string(st.st_size) + ':' + std::to_string(st.st_mtim.tv_sec) + '.' +
               std::to_string(st.st_mtim.tv_nsec);
    }
    const std::lock_guard lock(mutex);
    auto& chain = (*chains)[key];
    if (!chain) chain = std::make_unique<TrustedChain>(path);
    return chain->get();
}

// Hands the TLS context of a new connection the parsed chain in place of any store libcurl
// made; without one (no CA file, or none readable) the connection fails before the handshake.
CURLcode use_trusted_chain(CURL*, void* tls_context, void* chain) {
    if (chain == nullptr) return CURLE_SSL_CACERT_BADFILE;
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(tls_context), static_cast<X509_STORE*>(chain));
    return CURLE_OK;
}

// Runs the exchange in short slices instead of curl_easy_perform, which would call the
// progress callback only about once a second while nothing arrives.
CURLM* shared_multi() {
    static CURLM* const multi = [] {
        CURLM* m = curl_multi_init();
        if (m == nullptr) throw std::bad_alloc();
        return m;
    }();
    return multi;
}

CURLcode perform(CURL* handle) {
    CURLM* multi = shared_multi();
    curl_multi_add_handle(multi, handle);
    CURLcode result = CURLE_FAILED_INIT;
    int running = 1;
    while (curl_multi_perform(multi, &running) == CURLM_OK && running > 0) {
        curl_multi_poll(multi, nullptr, 0, SLICE_MS, nullptr);
        platform::while_waiting();
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE) result = message->data.result;
    }
    curl_multi_remove_handle(multi, handle);
    return result;
}

std::string seconds_text(double seconds) {
    std::ostringstream text;
    text << seconds;
    return text.str();
}

std::string user_agent() {
    return std::string(TovuToolsAppConfig::APP_NAME) + "/" +
           std::string(TovuToolsAppConfig::VERSION);
}

}  // namespace

std::optional<std::string> choose_ca_file(const char* ssl_cert_file,
                                          const std::vector<std::string>& candidates,
                                          const std::function<bool(const std::string&)>& exists) {
    // The start-up names the bundle's CA file here.
    if (ssl_cert_file != nullptr && *ssl_cert_file != '\0') return std::string(ssl_cert_file);
    for (const auto& path : candidates) {
        if (exists(path)) return path;
    }
    return std::nullopt;
}

const std::vector<std::string>& distribution_ca_bundles() {
    static const std::vector<std::string> bundles = {
        "/etc/ssl/certs/ca-certificates.crt",  // Debian and its kin, Arch and its kin
        "/etc/pki/tls/certs/ca-bundle.crt",    // Fedora
        "/etc/ssl/ca-bundle.pem",              // SUSE
    };
    return bundles;
}

CurlHandle::CurlHandle() {
    global_init();
    handle_ = curl_easy_init();
    if (handle_ == nullptr) throw std::bad_alloc();
}

CurlHandle::~CurlHandle() { curl_easy_cleanup(handle_); }

Response get(const std::string& url, const GetOptions& options, const BodySink& sink) {
    Response response;
    if (options.limit && !(*options.limit > 0.0)) {
        response.failure = "invalid time limit";
        return response;
    }

    CurlHandle curl;
    CURL* handle = curl.get();
    Exchange exchange;
    exchange.handle = handle;
    exchange.options = &options;
    exchange.sink = &sink;
    char error_text[CURL_ERROR_SIZE] = {};
    const std::string agent = user_agent();

    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect never leaves TLS.
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, MAX_REDIRECTS);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // Each exchange has a connection of its own, closed at its end: a probe asks the
    // server anew and never rides on an earlier connection.
    curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
    // The TLS library is given no default store (no compiled-in or SSL_CERT_DIR folder):
    // without a CA file every peer fails.
    const auto ca_file =
        choose_ca_file(std::getenv("SSL_CERT_FILE"), distribution_ca_bundles(),
                       [](const std::string& path) { return ::access(path.c_str(), R_OK) == 0; });
    // The chain goes in through the callback, so libcurl is given no file to read itself.
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, use_trusted_chain);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, ca_file ? trusted_chain(*ca_file) : nullptr);
    if (options.fail_on_error_status) curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
    if (options.limit) {
        apply_limit(handle, *options.limit, options.cap_exchange);
        exchange.longest_wait = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(std::min(*options.limit, LONGEST_LIMIT_SECONDS)));
    }

    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, on_connected);
    curl_easy_setopt(handle, CURLOPT_PREREQDATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &exchange);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);

    const CURLcode code = perform(handle);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);

    if (exchange.sink_failure) std::rethrow_exception(exchange.sink_failure);
    if (code == CURLE_ABORTED_BY_CALLBACK && platform::interrupt_pending()) {
        platform::throw_if_interrupted();
    }
    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && exchange.ended_on_purpose)) {
        return response;
    }
    if (code == CURLE_ABORTED_BY_CALLBACK && exchange.stalled) {
        response.failure = std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) +
                           ": nothing received for " + seconds_text(*options.limit) + " seconds";
        return response;
    }
    response.failure = curl_easy_strerror(code);
    if (error_text[0] != '\0') response.failure += std::string(": ") + error_text;
    return response;
}

Response get_with_default_limit(const std::string& url, const BodySink& sink) {
    GetOptions options;
    options.limit = default_network_timeout();
    options.fail_on_error_status = true;
    options.cap_exchange = false;
    return get(url, options, sink);
}

}  // namespace tovu::http
