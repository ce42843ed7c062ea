#include "mcp/mcp_http.h"
#include "mcp/mcp_http_internal.h"

#include <optional>

#include "base/json_depth.h"
#include "base/text.h"
#include "base/url.h"
#include "base/utf8.h"
#include "mcp/server_checks.h"

namespace savrun::mcp {

namespace {

using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"savrun","version":"1"}}})";
constexpr std::string_view kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
constexpr std::string_view kToolsList = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";
// Deep enough for any tool schema, shallow enough to stop a hostile nest.
constexpr std::size_t kReplyDepth = 256;

base::AppError too_large() {
    return base::AppError("MCP_RESPONSE_TOO_LARGE", "El servidor respondió con demasiados datos");
}

std::chrono::milliseconds left_until(Clock::time_point deadline) {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

std::optional<std::string_view> first_header(const std::vector<platform::HttpHeader>& headers,
                                             std::string_view lower_name) {
    for (const auto& header : headers)
        if (header.name == lower_name) return header.value;
    return std::nullopt;
}

bool same_origin(const base::WebUrl& a, const base::WebUrl& b) {
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

}  // namespace

std::string url_origin(const base::WebUrl& url) {
    std::string origin = url.scheme + "://" + url.host;
    if (url.port) origin += ":" + std::to_string(*url.port);
    return origin;
}

namespace {

bool is_auth_header(std::string_view name) {
    for (std::string_view known : {"authorization", "x-api-key", "x-consumer-api-key"}) {
        if (name.size() == known.size() &&
            std::equal(name.begin(), name.end(), known.begin(),
                       [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
            return true;
    }
    return false;
}

// Waits for the final head of one hop.
std::expected<HttpAnswer, std::string> await_head(std::unique_ptr<platform::HttpStream> stream,
                                                  Clock::time_point deadline) {
    std::string first;
    while (!stream->head()) {
        auto left = left_until(deadline);
        if (left.count() == 0) return std::unexpected("Se agotó el tiempo de espera de la respuesta");
        auto piece = stream->next(left);
        // A failure after the head belongs to the body, which is read later.
        if (!piece) {
            if (stream->head()) break;
            return std::unexpected(piece.error().text);
        }
        first += *piece;
        if (!stream->head() && stream->finished()) return std::unexpected("La conexión terminó sin respuesta");
    }
    auto head = *stream->head();
    return HttpAnswer{std::move(stream), std::move(head), std::move(first), deadline};
}

// The object of a reply whose "id" is the integer `id` (2.0 and "2" are not).
bool has_id(const ordered_json& value, std::int64_t id) {
    if (!value.is_object()) return false;
    auto it = value.find("id");
    if (it == value.end()) return false;
    if (it->is_number_integer()) return it->get<std::int64_t>() == id;
    return false;
}

ordered_json result_of(const ordered_json& reply) {
    auto it = reply.find("result");
    return it == reply.end() ? ordered_json(nullptr) : *it;
}

std::optional<ordered_json> parse_one(std::string_view text) {
    return base::parse_json_within_depth<ordered_json>(text, kReplyDepth);
}

platform::HttpRequest post(std::string url, std::string_view body) {
    return platform::HttpRequest{"POST", std::move(url), {{"Content-Type", "application/json"}}, std::string(body)};
}

void add_auth(platform::HttpRequest& request, const McpServer& server, const McpSecrets& secrets) {
    auto it = secrets.find("Authorization");
    if (it != secrets.end()) request.headers.push_back({canonical_auth_header(server.auth_header), it->second});
}

// A session id counts only when every byte is visible ASCII or a tab.
std::optional<std::string> session_id(const platform::HttpStreamHead& head) {
    auto value = first_header(head.headers, "mcp-session-id");
    if (!value) return std::nullopt;
    for (unsigned char c : *value)
        if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
    return std::string(*value);
}

bool succeeded(const platform::HttpStreamHead& head) { return head.status >= 200 && head.status <= 299; }

base::AppError http_failed(std::string code, std::string_view before, int status, std::string_view after) {
    auto text = base::http_status_text(status);
    return base::AppError(std::move(code), std::string(before) + text + std::string(after)).param_http_status(status);
}

// Decodes a byte stream as UTF-8 piece by piece: a character split between
// pieces waits for its rest, invalid sequences become U+FFFD.
class Utf8Pieces {
public:
    std::string decode(std::string_view piece) {
        carry_ += piece;
        std::size_t complete = carry_.size();
        // Keep back a lead byte whose sequence has not fully arrived.
        for (std::size_t back = 1; back <= 3 && back <= carry_.size(); ++back) {
            auto byte = static_cast<unsigned char>(carry_[carry_.size() - back]);
            if ((byte & 0xC0) == 0x80) continue;
            std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
            if (length > back) complete = carry_.size() - back;
            break;
        }
        std::string text = base::utf8_lossy(std::string_view(carry_).substr(0, complete));
        carry_.erase(0, complete);
        return text;
    }

private:
    std::string carry_;
};

std::string_view after_prefix_trimmed(std::string_view line, std::string_view prefix) {
    return base::trim_unicode_whitespace(line.substr(prefix.size()));
}

// Looks through the complete "data:" lines of an event stream that arrived
// since the last call for the reply with id 2.
class ReplyScan {
public:
    explicit ReplyScan(std::int64_t id) : id_(id) {}

    std::optional<ordered_json> scan(const std::string& body) {
        for (;;) {
            auto end = body.find('\n', done_);
            if (end == std::string::npos) return std::nullopt;
            std::string_view line = std::string_view(body).substr(done_, end - done_);
            done_ = end + 1;
            if (line.ends_with('\r')) line.remove_suffix(1);
            if (!line.starts_with("data:")) continue;
            auto value = parse_one(base::utf8_lossy(after_prefix_trimmed(line, "data:")));
            if (value && has_id(*value, id_)) return value;
        }
    }

private:
    std::int64_t id_;
    std::size_t done_ = 0;
};

base::AppError read_failed(std::string text) { return base::AppError("MCP_RESPONSE_READ_FAILED", std::move(text)); }

std::optional<std::size_t> declared_length(const platform::HttpStreamHead& head) {
    auto value = first_header(head.headers, "content-length");
    if (!value || value->empty()) return std::nullopt;
    std::size_t length = 0;
    for (char c : *value) {
        if (c < '0' || c > '9') return std::nullopt;
        // Anything this long is far above every limit.
        if (length > SIZE_MAX / 100) return SIZE_MAX;
        length = length * 10 + static_cast<std::size_t>(c - '0');
    }
    return length;
}

bool is_event_stream(const platform::HttpStreamHead& head) {
    return first_header(head.headers, "content-type")
        .transform([](std::string_view type) { return type.starts_with("text/event-stream"); })
        .value_or(false);
}

// A reply body of "http": read to its end, except that an event stream is
// searched as it arrives and left once the reply with `id` is there (a
// server may keep it open). Answers that reply's "result".
Result<ordered_json> read_reply(HttpAnswer& answer, std::int64_t id) {
    auto declared = declared_length(answer.head);
    if (declared && *declared > kMcpBodyLimit) return std::unexpected(too_large());
    const bool events = is_event_stream(answer.head);
    std::string body = std::move(answer.first);
    ReplyScan scan(id);
    for (;;) {
        if (body.size() > kMcpBodyLimit) return std::unexpected(too_large());
        if (events) {
            if (auto reply = scan.scan(body)) return result_of(*reply);
        }
        if (answer.stream->finished()) break;
        auto left = left_until(answer.deadline);
        if (left.count() == 0) return std::unexpected(read_failed("Se agotó el tiempo de espera de la respuesta"));
        auto piece = TRY(answer.stream->next(left), [&](auto&& e) { return read_failed(e.text); });
        body += piece;
    }
    for (const auto& value : parse_reply_values(base::utf8_lossy(body)))
        if (has_id(value, id)) return result_of(value);
    return std::unexpected(base::AppError("MCP_TOOLS_MISSING", "Respuesta sin la lista de herramientas"));
}

}  // namespace

McpHttp::McpHttp(platform::HttpClientSettings settings) {
    settings.timeout = kMcpRequestLimit;
    client_ = platform::make_http_client(settings);
}

Result<std::shared_ptr<platform::HttpClient>> McpHttp::client() const {
    if (!client_) return std::unexpected(base::AppError("MCP_HTTP_CLIENT_FAILED", "No se pudo preparar el cliente HTTP"));
    return client_;
}

std::expected<HttpAnswer, std::string> send_following(platform::HttpClient& client, platform::HttpRequest request,
                                                      std::string_view auth_header, const FollowRule& rule) {
    const auto deadline = Clock::now() + kMcpRequestLimit;
    for (int redirects = 0;; ++redirects) {
        platform::HttpStreamSettings settings;
        settings.total_timeout = std::max(left_until(deadline), std::chrono::milliseconds(1));
        settings.connect_timeout = std::min(*settings.total_timeout, rule.connect_timeout);
        settings.max_redirects = 0;
        auto stream = TRY(client.open_stream(request, settings), [&](auto&& e) { return e.text; });
        auto answer = await_head(std::move(stream), deadline);
        if (!answer) return answer;
        const auto status = answer->head.status;
        auto location = first_header(answer->head.headers, "location");
        if (status < 300 || status > 399 || status == 304 || !location) return answer;
        auto from = base::parse_web_url(request.url);
        auto to = from ? base::resolve_web_url(*from, *location) : std::nullopt;
        // A redirect that may not be followed is the answer itself.
        if (!to || (from->scheme == "https" && to->scheme == "http") || rule.max_redirects == 0 ||
            (rule.may_follow && !rule.may_follow(*to)))
            return answer;
        if (redirects == rule.max_redirects) return std::unexpected("Demasiadas redirecciones");
        if (!same_origin(*from, *to)) {
            std::erase_if(request.headers, [&](const platform::HttpHeader& h) {
                return is_auth_header(h.name) || (!auth_header.empty() && h.name == auth_header);
            });
        }
        to->fragment.reset();
        request.url = base::web_url_text(*to);
        // As browsers do: 303 always, 301 and 302 after a POST, turn into a GET.
        if (status == 303 || ((status == 301 || status == 302) && request.method == "POST")) {
            request.method = "GET";
            request.body.reset();
            std::erase_if(request.headers, [](const platform::HttpHeader& h) { return h.name == "Content-Type"; });
        }
    }
}

Result<std::string> read_body_limited(HttpAnswer& answer, std::size_t limit) {
    auto declared = declared_length(answer.head);
    if (declared && *declared > limit) return std::unexpected(too_large());
    std::string body = std::move(answer.first);
    for (;;) {
        if (body.size() > limit) return std::unexpected(too_large());
        if (answer.stream->finished()) return body;
        auto left = left_until(answer.deadline);
        if (left.count() == 0) return std::unexpected(read_failed("Se agotó el tiempo de espera de la respuesta"));
        auto piece = TRY(answer.stream->next(left), [&](auto&& e) { return read_failed(e.text); });
        body += piece;
    }
}

std::vector<ordered_json> parse_reply_values(std::string_view text) {
    std::vector<ordered_json> values;
    if (auto whole = parse_one(base::trim_unicode_whitespace(text))) {
        if (whole->is_array()) {
            for (auto& element : *whole) values.push_back(std::move(element));
        } else {
            values.push_back(std::move(*whole));
        }
        return values;
    }
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (line.ends_with('\r') && end != std::string_view::npos) line.remove_suffix(1);
        if (line.starts_with("data:")) {
            if (auto value = parse_one(after_prefix_trimmed(line, "data:"))) values.push_back(std::move(*value));
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return values;
}

Result<ordered_json> test_over_http(platform::HttpClient& client, const McpServer& server, const McpSecrets& secrets) {
    const std::string auth_name = canonical_auth_header(server.auth_header);
    auto request = [&](std::string_view body, const std::optional<std::string>& session) {
        auto r = post(server.url, body);
        r.headers.push_back({"Accept", "application/json, text/event-stream"});
        add_auth(r, server, secrets);
        if (session) r.headers.push_back({"Mcp-Session-Id", *session});
        return r;
    };

    auto init = TRY(send_following(client, request(kInitialize, std::nullopt), auth_name), [&](auto&& e) { return base::AppError("MCP_CONNECT_FAILED", "No se pudo conectar: " + e); });
    if (!succeeded(init.head))
        return std::unexpected(http_failed("MCP_INIT_HTTP_FAILED", "El servidor respondió ", init.head.status, " al iniciar"));
    const auto session = session_id(init.head);
    // Read and set aside; an event stream is left once its reply came.
    if (is_event_stream(init.head)) {
        static_cast<void>(read_reply(init, 1));
    } else {
        static_cast<void>(read_body_limited(init, kMcpBodyLimit));
    }
    init.stream.reset();

    // The notification's outcome plays no part.
    if (auto note = send_following(client, request(kInitialized, session), auth_name))
        static_cast<void>(read_body_limited(*note, kMcpBodyLimit));

    auto tools = TRY(send_following(client, request(kToolsList, session), auth_name), [&](auto&& e) { return base::AppError("MCP_TOOLS_REQUEST_FAILED", e); });
    if (!succeeded(tools.head))
        return std::unexpected(http_failed("MCP_TOOLS_HTTP_FAILED", "El servidor respondió ", tools.head.status,
                                           " al pedir las herramientas"));
    return read_reply(tools, 2);
}

Result<ordered_json> test_over_sse(platform::HttpClient& client, const McpServer& server, const McpSecrets& secrets) {
    const std::string auth_name = canonical_auth_header(server.auth_header);
    platform::HttpRequest get{"GET", server.url, {{"Accept", "text/event-stream"}}, std::nullopt};
    add_auth(get, server, secrets);
    auto stream = send_following(client, get, auth_name);
    if (!stream) return std::unexpected(base::AppError("MCP_CONNECT_FAILED", "No se pudo conectar: " + stream.error()));
    if (!succeeded(stream->head))
        return std::unexpected(http_failed("MCP_SSE_HTTP_FAILED", "El servidor respondió ", stream->head.status, ""));
    const auto base_url = base::parse_web_url(server.url);
    if (!base_url)
        return std::unexpected(base::AppError("MCP_INVALID_URL", "La dirección del servidor no es válida: " + server.url));

    auto send = [&](const std::string& endpoint, std::string_view body) -> Result<void> {
        auto r = post(endpoint, body);
        add_auth(r, server, secrets);
        TRY(send_following(client, std::move(r), auth_name), [&](auto&& e) { return base::AppError("MCP_SSE_SEND_FAILED", e); });
        return {};
    };

    std::optional<std::string> endpoint;
    bool initialized = false;
    std::string buffer;
    std::size_t received = 0;
    Utf8Pieces decoder;
    // An event: its name and its data lines joined with "\n".
    auto handle = [&](std::string_view event) -> Result<std::optional<ordered_json>> {
        std::optional<std::string_view> name;
        std::string data;
        bool any_data = false;
        std::size_t start = 0;
        while (start < event.size()) {
            auto end = std::min(event.find('\n', start), event.size());
            std::string_view line = event.substr(start, end - start);
            if (line.ends_with('\r')) line.remove_suffix(1);
            if (!name && line.starts_with("event:")) name = after_prefix_trimmed(line, "event:");
            if (line.starts_with("data:")) {
                if (any_data) data += '\n';
                data += after_prefix_trimmed(line, "data:");
                any_data = true;
            }
            start = end + 1;
        }
        if (name.value_or("message") == "endpoint") {
            auto resolved = base::resolve_web_url(*base_url, data);
            if (!resolved)
                return std::unexpected(base::AppError("MCP_INVALID_ENDPOINT", "La dirección del punto de envío no es válida: " + data));
            // The key would travel in the clear.
            if (base_url->scheme == "https" && resolved->scheme == "http")
                return std::unexpected(base::AppError(
                    "MCP_INVALID_ENDPOINT", "El punto de envío baja de https a http: " + base::web_url_text(*resolved)));
            // The posts carry the server's secret: only to where the stream
            // itself came from, as the MCP SDK's own SSE client insists.
            if (!same_origin(*base_url, *resolved))
                return std::unexpected(base::AppError(
                    "MCP_INVALID_ENDPOINT", "El punto de envío está en " + url_origin(*resolved) +
                                                ", otro origen que el del flujo (" + url_origin(*base_url) + ")"));
            resolved->fragment.reset();
            auto url = base::web_url_text(*resolved);
            TRY(send(url, kInitialize));
            endpoint = std::move(url);
            return std::nullopt;
        }
        if (!endpoint) return std::nullopt;
        auto value = parse_one(data);
        if (!value) return std::nullopt;
        if (has_id(*value, 1) && !initialized) {
            TRY(send(*endpoint, kInitialized));
            TRY(send(*endpoint, kToolsList));
            initialized = true;
        } else if (has_id(*value, 2)) {
            return result_of(*value);
        }
        return std::nullopt;
    };

    std::string piece = std::move(stream->first);
    for (;;) {
        received += piece.size();
        if (received > kMcpBodyLimit) return std::unexpected(too_large());
        buffer += decoder.decode(piece);
        for (auto end = buffer.find("\n\n"); end != std::string::npos; end = buffer.find("\n\n")) {
            std::string event = buffer.substr(0, end + 2);
            buffer.erase(0, end + 2);
            auto answer = TRY(handle(event));
            if (answer) return std::move(*answer);
        }
        if (stream->stream->finished())
            return std::unexpected(
                base::AppError("MCP_CONNECTION_CLOSED", "El servidor cerró la conexión sin responder"));
        auto left = left_until(stream->deadline);
        if (left.count() == 0)
            return std::unexpected(base::AppError("MCP_STREAM_READ_FAILED", "Se agotó el tiempo de espera del flujo"));
        auto next = TRY(stream->stream->next(left), [&](auto&& e) { return base::AppError("MCP_STREAM_READ_FAILED", e.text); });
        piece = std::move(next);
    }
}

}  // namespace savrun::mcp
