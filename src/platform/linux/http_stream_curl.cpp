// Streamed HTTP answers over libcurl's multi interface: the transfer moves
// only while the caller waits for its next piece, so a caller that polls
// keeps control of its own limits and cancellation.
#include <array>
#include <cctype>
#include <mutex>
#include <utility>

#include <curl/curl.h>

#include "platform/http.h"

namespace savrun::platform {

namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return text;
}

class CurlStream final : public HttpStream {
public:
    CurlStream() = default;
    ~CurlStream() override {
        if (multi_ && easy_) curl_multi_remove_handle(multi_, easy_);
        if (easy_) curl_easy_cleanup(easy_);
        if (multi_) curl_multi_cleanup(multi_);
        if (headers_) curl_slist_free_all(headers_);
    }

    std::expected<void, HttpFailure> start(const HttpRequest& request, const HttpStreamSettings& settings) {
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        multi_ = curl_multi_init();
        easy_ = curl_easy_init();
        if (!multi_ || !easy_) return std::unexpected(HttpFailure{HttpFailureStage::send, "No se pudo preparar la conexión"});
        body_ = request.body.value_or(std::string());
        for (const auto& header : request.headers) append_header(header.name + ": " + header.value);
        append_header("Expect:");

        curl_easy_setopt(easy_, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
        curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_.data());
        curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlStream::on_body);
        curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlStream::on_header);
        curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
        if (!settings.use_proxy) {
            curl_easy_setopt(easy_, CURLOPT_PROXY, "");
            curl_easy_setopt(easy_, CURLOPT_NOPROXY, "*");
        }
        if (request.method == "GET") {
            curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
        } else {
            curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, request.method.c_str());
            curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
            curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body_.c_str());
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
            curl_multi_poll(multi_, nullptr, 0, static_cast<int>(left.count()), nullptr);
        }
        if (!pending_.empty()) return std::exchange(pending_, std::string());
        if (failure_) return std::unexpected(*failure_);
        return std::string();
    }

    const std::optional<HttpStreamHead>& head() const override { return head_; }
    bool finished() const override { return done_ && !failure_ && pending_.empty(); }

private:
    void append_header(const std::string& line) {
        if (auto* grown = curl_slist_append(headers_, line.c_str())) headers_ = grown;
    }

    void collect_done() {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            done_ = true;
            if (message->data.result != CURLE_OK) fail_with(message->data.result);
        }
    }

    void fail_with(CURLcode code) {
        done_ = true;
        if (failure_) return;
        std::string text = curl_easy_strerror(code);
        if (error_[0] != '\0') text += std::string(": ") + error_.data();
        failure_ = HttpFailure{head_ ? HttpFailureStage::read_body : HttpFailureStage::send, std::move(text)};
    }

    static size_t on_body(char* data, size_t size, size_t count, void* user) {
        static_cast<CurlStream*>(user)->pending_.append(data, size * count);
        return size * count;
    }

    static size_t on_header(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<CurlStream*>(user);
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
            if (status >= 200) self->head_ = HttpStreamHead{static_cast<std::uint16_t>(status), std::move(self->reading_)};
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

    CURLM* multi_ = nullptr;
    CURL* easy_ = nullptr;
    curl_slist* headers_ = nullptr;
    std::string body_;
    std::array<char, CURL_ERROR_SIZE> error_{};
    std::vector<HttpHeader> reading_;
    std::optional<HttpStreamHead> head_;
    std::string pending_;
    bool done_ = false;
    std::optional<HttpFailure> failure_;
};

}  // namespace

std::expected<std::unique_ptr<HttpStream>, HttpFailure> open_http_stream(const HttpRequest& request,
                                                                         const HttpStreamSettings& settings) {
    auto stream = std::make_unique<CurlStream>();
    if (auto started = stream->start(request, settings); !started) return std::unexpected(started.error());
    return stream;
}

}  // namespace savrun::platform
