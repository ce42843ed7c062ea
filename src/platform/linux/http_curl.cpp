// The HTTP client over libcurl's multi interface. Every exchange gets its own
// easy handle, moved only while its caller waits for the next piece, so a
// caller that polls keeps control of its own limits and cancellation. The
// handles of one client share a connection cache, DNS cache and TLS session
// cache, so concurrent requests pool their connections.
//
// libcurl is loaded by the first exchange, not with the program: with its
// TLS, SSH, LDAP and RTMP libraries it is a dozen libraries (and GnuTLS's
// start-up work) that a start which asks nothing of the network would map
// and link for nothing.
#include <array>
#include <cctype>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <curl/curl.h>

#include "base/error.h"
#include "platform/http.h"
#include "platform/linux/shared_library.h"

namespace savrun::platform {

namespace {

// The libcurl functions called here. Each is a pointer of this namespace
// named as the function: the calls below (and those that curl's type-checking
// macros write) read as calls of the library and reach the loaded one.
#define SAVRUN_CURL_CALLS(X) \
    X(curl_easy_cleanup) \
    X(curl_easy_getinfo) \
    X(curl_easy_init) \
    X(curl_easy_setopt) \
    X(curl_easy_strerror) \
    X(curl_free) \
    X(curl_global_init) \
    X(curl_multi_add_handle) \
    X(curl_multi_cleanup) \
    X(curl_multi_info_read) \
    X(curl_multi_init) \
    X(curl_multi_perform) \
    X(curl_multi_poll) \
    X(curl_multi_remove_handle) \
    X(curl_share_cleanup) \
    X(curl_share_init) \
    X(curl_share_setopt) \
    X(curl_slist_append) \
    X(curl_slist_free_all) \
    X(curl_url) \
    X(curl_url_cleanup) \
    X(curl_url_get) \
    X(curl_url_set)

// Set once, by the first load; read only after it (see `curl_missing`).
SAVRUN_CURL_CALLS(SAVRUN_LIBRARY_POINTER)

// The library by its soname, which has named its interface since 7.16.
constexpr const char* kCurlLibrary = "libcurl.so.4";

std::optional<std::string> load_curl() {
    linux_library::Loading library(kCurlLibrary);
    if (!library.handle) return library.missing;
    SAVRUN_CURL_CALLS(SAVRUN_LIBRARY_LOOKUP)
    if (!library.missing && curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        library.missing = std::string(kCurlLibrary) + ": no se pudo iniciar";
    return library.missing;
}

// Why libcurl could not be loaded, or nothing once it is: the first
// exchange of any client loads it (once, for every thread).
const std::optional<std::string>& curl_missing() {
    static const std::optional<std::string> missing = load_curl();
    return missing;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return text;
}

std::string url_host(const std::string& url) {
    CURLU* parsed = curl_url();
    if (!parsed) return {};
    std::string host;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* part = nullptr;
        if (curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK && part) {
            host = part;
            curl_free(part);
        }
    }
    curl_url_cleanup(parsed);
    return host;
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

Slist make_slist(const std::vector<std::string>& items) {
    curl_slist* list = nullptr;
    for (const auto& item : items) {
        auto* grown = curl_slist_append(list, item.c_str());
        if (!grown) break;
        list = grown;
    }
    return Slist(list);
}

// The pool one client's exchanges share; kept alive by every open stream.
class SharedPool {
public:
    SharedPool() {
        share_ = curl_share_init();
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &SharedPool::lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &SharedPool::unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~SharedPool() { curl_share_cleanup(share_); }
    SharedPool(const SharedPool&) = delete;
    SharedPool& operator=(const SharedPool&) = delete;

    CURLSH* handle() const { return share_; }

private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<SharedPool*>(user)->locks_[static_cast<size_t>(data) % kLockSlots].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<SharedPool*>(user)->locks_[static_cast<size_t>(data) % kLockSlots].unlock();
    }

    static constexpr size_t kLockSlots = CURL_LOCK_DATA_LAST;
    CURLSH* share_ = nullptr;
    // One lock per kind of shared data; libcurl takes them itself, one at a time.
    std::array<std::mutex, kLockSlots> locks_;
};

class CurlExchange final : public HttpStream {
public:
    explicit CurlExchange(std::shared_ptr<const SharedPool> pool) : pool_(std::move(pool)) {}
    ~CurlExchange() override {
        if (multi_ && easy_) curl_multi_remove_handle(multi_, easy_);
        if (easy_) curl_easy_cleanup(easy_);
        if (multi_) curl_multi_cleanup(multi_);
    }

    std::expected<void, HttpFailure> start(const HttpRequest& request, const HttpClientSettings& client,
                                           const HttpStreamSettings& settings) {
        multi_ = curl_multi_init();
        easy_ = curl_easy_init();
        if (!multi_ || !easy_) return std::unexpected(HttpFailure{HttpFailureStage::send, "No se pudo preparar la conexión"});
        follows_ = settings.max_redirects > 0;
        body_ = request.body;
        std::vector<std::string> header_lines;
        for (const auto& header : request.headers) header_lines.push_back(header.name + ": " + header.value);
        // No "Expect: 100-continue" round trip before larger bodies.
        header_lines.emplace_back("Expect:");
        headers_ = make_slist(header_lines);
        connect_to_ = make_slist(client.connect_to);

        curl_easy_setopt(easy_, CURLOPT_SHARE, pool_->handle());
        curl_easy_setopt(easy_, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
        if (settings.total_timeout) curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.total_timeout->count()));
        if (follows_) {
            curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
            curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, static_cast<long>(settings.max_redirects));
            curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        }
        curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_.data());
        curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlExchange::on_body);
        curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlExchange::on_header);
        curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_.get());
        if (connect_to_) curl_easy_setopt(easy_, CURLOPT_CONNECT_TO, connect_to_.get());
        if (client.trust_only_ca_file) {
            curl_easy_setopt(easy_, CURLOPT_CAINFO, client.trust_only_ca_file->c_str());
            curl_easy_setopt(easy_, CURLOPT_CAPATH, nullptr);
        }
        // The proxy environment applies, but never to this machine's own services.
        if (!settings.use_proxy) {
            curl_easy_setopt(easy_, CURLOPT_PROXY, "");
            curl_easy_setopt(easy_, CURLOPT_NOPROXY, "*");
        } else if (is_loopback_host(url_host(request.url))) {
            curl_easy_setopt(easy_, CURLOPT_PROXY, "");
        }

        if (request.method == "GET") {
            curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
        } else {
            curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        if (body_) {
            curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_->size()));
            curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body_->data());
        } else if (request.method == "POST") {
            curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
            curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, "");
        }
        if (curl_multi_add_handle(multi_, easy_) != CURLM_OK)
            return std::unexpected(HttpFailure{HttpFailureStage::send, "No se pudo preparar la conexión"});
        return {};
    }

    std::expected<std::string, HttpFailure> next(std::chrono::milliseconds wait) override {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (pending_.empty() && !done_) {
            int running = 0;
            if (curl_multi_perform(multi_, &running) != CURLM_OK) fail_with(CURLE_RECV_ERROR);
            collect_done();
            if (!pending_.empty() || done_) break;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            // curl_multi_poll takes an int of milliseconds.
            const auto slice = std::min<std::chrono::milliseconds::rep>(left.count(), 60'000);
            curl_multi_poll(multi_, nullptr, 0, static_cast<int>(slice), nullptr);
        }
        if (!pending_.empty()) return std::exchange(pending_, std::string());
        if (failure_) return std::unexpected(*failure_);
        return std::string();
    }

    const std::optional<HttpStreamHead>& head() const override { return head_; }
    bool finished() const override { return done_ && !failure_ && pending_.empty(); }

private:
    void collect_done() {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            done_ = true;
            if (message->data.result != CURLE_OK) fail_with(message->data.result);
        }
    }

    static TransportFault fault_of(CURLcode code) {
        switch (code) {
            case CURLE_COULDNT_RESOLVE_HOST:
            case CURLE_COULDNT_RESOLVE_PROXY: return TransportFault::resolve;
            case CURLE_COULDNT_CONNECT: return TransportFault::connect;
            case CURLE_OPERATION_TIMEDOUT: return TransportFault::timeout;
            case CURLE_SSL_CONNECT_ERROR:
            case CURLE_PEER_FAILED_VERIFICATION:
            case CURLE_SSL_CERTPROBLEM:
            case CURLE_SSL_CIPHER:
            case CURLE_SSL_CACERT_BADFILE:
            case CURLE_SSL_ISSUER_ERROR:
            case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
            case CURLE_SSL_INVALIDCERTSTATUS: return TransportFault::tls;
            case CURLE_PARTIAL_FILE:
            case CURLE_GOT_NOTHING:
            case CURLE_SEND_ERROR:
            case CURLE_RECV_ERROR:
            case CURLE_HTTP2_STREAM: return TransportFault::cut;
            default: return TransportFault::other;
        }
    }

    // The one place a libcurl failure becomes text.
    void fail_with(CURLcode code) {
        done_ = true;
        if (failure_) return;
        std::string detail = curl_easy_strerror(code);
        if (error_[0] != '\0') detail += std::string(": ") + error_.data();
        failure_ = HttpFailure{head_ ? HttpFailureStage::read_body : HttpFailureStage::send,
                               transport_failure_text(fault_of(code), detail)};
    }

    // A redirect that libcurl is about to follow is not the answer.
    bool followed(long status) const {
        if (!follows_ || status < 300 || status > 399 || status == 304) return false;
        for (const auto& header : reading_)
            if (header.name == "location") return true;
        return false;
    }

    static size_t on_body(char* data, size_t size, size_t count, void* user) {
        static_cast<CurlExchange*>(user)->pending_.append(data, size * count);
        return size * count;
    }

    static size_t on_header(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<CurlExchange*>(user);
        std::string_view line(data, size * count);
        if (line.starts_with("HTTP/")) {
            self->reading_.clear();
            return line.size();
        }
        auto content = trim(line);
        if (content.empty()) {
            long status = 0;
            curl_easy_getinfo(self->easy_, CURLINFO_RESPONSE_CODE, &status);
            // An interim 1xx head is followed by the real one.
            if (status >= 200 && !self->followed(status)) {
                char* url = nullptr;
                curl_easy_getinfo(self->easy_, CURLINFO_EFFECTIVE_URL, &url);
                self->head_ = HttpStreamHead{static_cast<std::uint16_t>(status), std::move(self->reading_),
                                             url ? std::string(url) : std::string()};
            }
            self->reading_.clear();
            return line.size();
        }
        auto colon = content.find(':');
        if (colon == std::string_view::npos) return line.size();
        std::string name(trim(content.substr(0, colon)));
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        self->reading_.push_back({std::move(name), std::string(trim(content.substr(colon + 1)))});
        return line.size();
    }

    std::shared_ptr<const SharedPool> pool_;
    CURLM* multi_ = nullptr;
    CURL* easy_ = nullptr;
    Slist headers_;
    Slist connect_to_;
    std::optional<std::string> body_;
    bool follows_ = false;
    std::array<char, CURL_ERROR_SIZE> error_{};
    std::vector<HttpHeader> reading_;
    std::optional<HttpStreamHead> head_;
    std::string pending_;
    bool done_ = false;
    std::optional<HttpFailure> failure_;
};

class CurlClient final : public HttpClient {
public:
    explicit CurlClient(HttpClientSettings settings) : settings_(std::move(settings)) {}

    HttpResult send(const HttpRequest& request) override {
        HttpStreamSettings whole;
        whole.connect_timeout = settings_.timeout;
        whole.total_timeout = settings_.timeout;
        auto stream = TRY(open_stream(request, whole));
        HttpResponse response;
        // The total limit ends the exchange; each wait only bounds one poll.
        while (!(stream)->finished()) {
            auto piece = TRY((stream)->next(settings_.timeout));
            response.body += piece;
        }
        const auto& head = (stream)->head();
        if (head) {
            response.status = head->status;
            response.headers = head->headers;
        }
        return response;
    }

    std::expected<std::unique_ptr<HttpStream>, HttpFailure> open_stream(const HttpRequest& request,
                                                                      const HttpStreamSettings& settings) override {
        auto pool = TRY(shared_pool());
        auto exchange = std::make_unique<CurlExchange>(std::move(pool));
        TRY(exchange->start(request, settings_, settings));
        return exchange;
    }

private:
    // Made by the first exchange, which loads libcurl if nothing has yet.
    std::expected<std::shared_ptr<const SharedPool>, HttpFailure> shared_pool() {
        std::lock_guard lock(pool_mutex_);
        if (!pool_) {
            if (const auto& missing = curl_missing())
                return std::unexpected(HttpFailure{HttpFailureStage::send, *missing});
            pool_ = std::make_shared<const SharedPool>();
        }
        return pool_;
    }

    HttpClientSettings settings_;
    std::mutex pool_mutex_;
    std::shared_ptr<const SharedPool> pool_;
};

}  // namespace

std::shared_ptr<HttpClient> make_http_client(const HttpClientSettings& settings) {
    return std::make_shared<CurlClient>(settings);
}

}  // namespace savrun::platform
