#include "mcp/oauth_http.h"

#include <mutex>
#include <utility>

#include "base/json_depth.h"
#include "mcp/mcp_http_internal.h"

namespace savrun::mcp {

namespace {

using base::AppError;

// Deeper than any metadata or token answer needs.
constexpr std::size_t kOAuthJsonDepth = 64;

// The test network's settings; guarded by its own mutex, taken alone.
struct TestNetwork {
    std::mutex mutex;
    std::vector<std::string> connect_to;
    std::optional<std::filesystem::path> trust_only_ca_file;
};

TestNetwork& test_network() {
    static TestNetwork network;
    return network;
}

bool is_scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

// A text that starts with a scheme of its own ("file:", "data:", "ftp:").
bool has_other_scheme(std::string_view text) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const char first = text[0];
    if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return false;
    for (char c : text.substr(0, colon))
        if (!is_scheme_char(c)) return false;
    return true;
}

// As browsers read an address: blanks and control characters around it go,
// tabs and line breaks inside it too.
std::string cleaned(std::string_view text) {
    auto is_edge = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && is_edge(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_edge(text.back())) text.remove_suffix(1);
    std::string out;
    for (char c : text)
        if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
    return out;
}

}  // namespace

Result<base::WebUrl> validate_oauth_url(std::string_view text) {
    const std::string clean = cleaned(text);
    auto url = base::parse_web_url(clean);
    if (!url) {
        if (has_other_scheme(clean) && !clean.starts_with("http:") && !clean.starts_with("https:"))
            return std::unexpected(AppError("MCP_OAUTH_HTTPS_REQUIRED", "El servidor debe usar https: " + std::string(text)));
        return std::unexpected(AppError("MCP_OAUTH_INVALID_URL", "URL inválida: " + std::string(text)));
    }
    const bool loopback = url->host == "127.0.0.1" || url->host == "localhost";
    if (url->scheme == "https" || (url->scheme == "http" && loopback)) return std::move(*url);
    return std::unexpected(AppError("MCP_OAUTH_HTTPS_REQUIRED", "El servidor debe usar https: " + std::string(text)));
}

Result<HttpAnswer> oauth_send(platform::HttpRequest request, bool follow, std::string_view failure_code,
                              std::string_view failure_prefix) {
    platform::HttpClientSettings settings;
    settings.timeout = kMcpRequestLimit;
    {
        auto& network = test_network();
        std::lock_guard lock(network.mutex);
        settings.connect_to = network.connect_to;
        settings.trust_only_ca_file = network.trust_only_ca_file;
    }
    auto client = platform::make_http_client(settings);
    if (!client) return std::unexpected(AppError("MCP_OAUTH_HTTP_CLIENT_FAILED", "No se pudo preparar el cliente HTTP"));
    FollowRule rule;
    rule.connect_timeout = kOAuthConnectLimit;
    rule.max_redirects = follow ? kMcpMaxRedirects : 0;
    rule.may_follow = [](const base::WebUrl& to) { return validate_oauth_url(base::web_url_text(to)).has_value(); };
    auto answer = TRY(send_following(*client, std::move(request), {}, rule), [&](auto&& e) { return AppError(std::string(failure_code), std::string(failure_prefix) + e); });
    return std::move(answer);
}

std::optional<nlohmann::json> parse_oauth_json(std::string_view body) {
    return base::parse_json_within_depth<nlohmann::json>(body, kOAuthJsonDepth);
}

std::string oauth_failure_detail(const nlohmann::json& answer) {
    if (answer.is_object()) {
        for (const char* member : {"error_description", "error"}) {
            auto it = answer.find(member);
            if (it != answer.end() && it->is_string()) return it->get<std::string>();
        }
    }
    return "sin detalle";
}

namespace detail {

void set_oauth_test_network(std::vector<std::string> connect_to, std::optional<std::filesystem::path> ca_file) {
    auto& network = test_network();
    std::lock_guard lock(network.mutex);
    network.connect_to = std::move(connect_to);
    network.trust_only_ca_file = std::move(ca_file);
}

}  // namespace detail

}  // namespace savrun::mcp
