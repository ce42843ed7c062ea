// The HTTP client over libcurl. Every request gets its own easy handle; the
// handles share one connection cache, DNS cache and TLS session cache, so
// concurrent requests pool their connections.
#include <array>
#include <cctype>
#include <mutex>

#include <curl/curl.h>

#include "platform/http.h"

namespace savrun::platform {

namespace {

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim_header_text(std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return text;
}

// What one transfer collects while libcurl runs it.
struct Exchange {
    HttpResponse response;
    bool head_complete = false;
    CURL* easy = nullptr;
    const HttpPieceSink* stream = nullptr;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    if (exchange->stream && exchange->stream->on_piece) {
        const auto& piece_to = exchange->stream->on_piece;
        long status = 0;
        curl_easy_getinfo(exchange->easy, CURLINFO_RESPONSE_CODE, &status);
        // Any other count than the one given breaks the transfer off.
        if (!piece_to(static_cast<std::uint16_t>(status), exchange->response.headers, std::string_view(data, size * count)))
            return 0;
        return size * count;
    }
    exchange->response.body.append(data, size * count);
    return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new head (after an interim 1xx answer) replaces the previous one.
        exchange->response.headers.clear();
        exchange->head_complete = false;
        return line.size();
    }
    auto content = trim_header_text(line);
    if (content.empty()) {
        exchange->head_complete = true;
        return line.size();
    }
    auto colon = content.find(':');
    if (colon == std::string_view::npos) return line.size();
    exchange->response.headers.push_back({lower_ascii(trim_header_text(content.substr(0, colon))),
                                          std::string(trim_header_text(content.substr(colon + 1)))});
    return line.size();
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

class CurlClient final : public HttpClient {
public:
    explicit CurlClient(HttpClientSettings settings) : settings_(std::move(settings)) {
        init_curl_once();
        share_ = curl_share_init();
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &CurlClient::lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &CurlClient::unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }

    ~CurlClient() override { curl_share_cleanup(share_); }

    HttpResult send(const HttpRequest& request) override { return perform(request, nullptr); }

    HttpResult send_streamed(const HttpRequest& request, const HttpPieceSink& stream) override {
        return perform(request, &stream);
    }

private:
    HttpResult perform(const HttpRequest& request, const HttpPieceSink* stream) {
        CURL* easy = curl_easy_init();
        if (!easy) return std::unexpected(HttpFailure{HttpFailureStage::send, "No se pudo preparar la conexión"});
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> guard(easy, &curl_easy_cleanup);

        Exchange exchange;
        exchange.easy = easy;
        exchange.stream = stream;
        std::array<char, CURL_ERROR_SIZE> error_buffer{};
        std::vector<std::string> header_lines;
        for (const auto& header : request.headers) header_lines.push_back(header.name + ": " + header.value);
        // No "Expect: 100-continue" round trip before larger bodies.
        header_lines.emplace_back("Expect:");
        Slist headers = make_slist(header_lines);
        Slist connect_to = make_slist(settings_.connect_to);

        curl_easy_setopt(easy, CURLOPT_SHARE, share_);
        curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>((stream && stream->timeout ? *stream->timeout : settings_.timeout).count()));
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer.data());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
        if (connect_to) curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect_to.get());
        if (settings_.trust_only_ca_file) {
            curl_easy_setopt(easy, CURLOPT_CAINFO, settings_.trust_only_ca_file->c_str());
            curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
        }
        // The proxy environment applies, but never to this machine's own services.
        if (is_loopback_host(url_host(request.url))) curl_easy_setopt(easy, CURLOPT_PROXY, "");

        if (request.method == "GET") {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        } else {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        if (request.body) {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data());
        } else if (request.method == "POST") {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
        }

        CURLcode code = curl_easy_perform(easy);
        if (code != CURLE_OK) {
            std::string text = curl_easy_strerror(code);
            if (error_buffer[0] != '\0') text += std::string(": ") + error_buffer.data();
            auto stage = exchange.head_complete ? HttpFailureStage::read_body : HttpFailureStage::send;
            return std::unexpected(HttpFailure{stage, std::move(text)});
        }
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        exchange.response.status = static_cast<std::uint16_t>(status);
        return std::move(exchange.response);
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<CurlClient*>(user)->locks_[static_cast<size_t>(data) % kLockSlots].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<CurlClient*>(user)->locks_[static_cast<size_t>(data) % kLockSlots].unlock();
    }

    static constexpr size_t kLockSlots = CURL_LOCK_DATA_LAST;
    HttpClientSettings settings_;
    CURLSH* share_ = nullptr;
    // One lock per kind of shared data; libcurl takes them itself, one at a time.
    std::array<std::mutex, kLockSlots> locks_;
};

}  // namespace

std::shared_ptr<HttpClient> make_http_client(const HttpClientSettings& settings) {
    return std::make_shared<CurlClient>(settings);
}

}  // namespace savrun::platform
