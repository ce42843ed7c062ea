#include "mcp/jira_session.h"
#include "mcp/jira_session_internal.h"

#include <algorithm>

#include "base/json_depth.h"
#include "base/json_limits.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/account_hold.h"
#include "core/keyring_entry.h"
#include "mcp/oauth_tokens.h"
#include "mcp/oauth_state_internal.h"

#ifndef SAVRUN_JIRA_MCP_URL
#define SAVRUN_JIRA_MCP_URL "https://mcp.atlassian.com/v1/mcp/authv2"
#endif

namespace savrun::mcp {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using base::AppError;
using Clock = std::chrono::steady_clock;

// The JSON reader skips one at the start of a text.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::optional<ordered_json> parse_value(std::string_view text) {
    return base::parse_json_within_depth<ordered_json>(text, base::kMaxJsonDepth);
}

bool is_reply(const ordered_json& value, std::uint64_t id) {
    if (!value.is_object()) return false;
    auto it = value.find("id");
    if (it == value.end() || !it->is_number_integer()) return false;
    if (it->is_number_unsigned()) {
        if (it->get<std::uint64_t>() != id) return false;
    } else if (it->get<std::int64_t>() < 0 || static_cast<std::uint64_t>(it->get<std::int64_t>()) != id) {
        return false;
    }
    return value.contains("result") || value.contains("error");
}

// Every CR LF pair becomes LF, in one pass from the left.
std::string crlf_to_lf(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

std::string_view without_cr(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

std::string_view data_of(std::string_view line) {
    return base::trim_unicode_whitespace(line.substr(std::string_view("data:").size()));
}

// Whether the whole text could be one JSON object or array: anything else
// either fails to parse (the text is then read as an event stream) or is a
// lone scalar, which holds no reply and no "data:" line either.
bool may_be_one_structure(std::string_view text) {
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    auto first = std::find_if_not(text.begin(), text.end(), is_json_space);
    auto last = std::find_if_not(text.rbegin(), text.rend(), is_json_space);
    if (first == text.end()) return false;
    return (*first == '{' || *first == '[') && (*last == '}' || *last == ']');
}

// The reply among the candidates of the whole text parsed as one value;
// none inside when the text is no such value.
std::optional<std::optional<ordered_json>> reply_in_whole(std::string_view text, std::uint64_t id) {
    if (!may_be_one_structure(text)) return std::nullopt;
    auto whole = parse_value(base::utf8_lossy(text));
    if (!whole) return std::nullopt;
    if (whole->is_array()) {
        for (auto& element : *whole)
            if (is_reply(element, id)) return std::optional<ordered_json>(std::move(element));
        return std::optional<ordered_json>();
    }
    if (is_reply(*whole, id)) return std::optional<ordered_json>(std::move(*whole));
    return std::optional<ordered_json>();
}

AppError connection_failed() {
    return AppError("JIRA_CONNECTION_FAILED", "No se pudo confirmar la respuesta de Jira; comprueba la conexión");
}
AppError response_interrupted() { return AppError("JIRA_RESPONSE_INTERRUPTED", "Jira interrumpió su respuesta"); }
AppError response_too_big() { return AppError("JIRA_RESPONSE_TOO_BIG", "La respuesta de Jira excede el límite"); }

std::chrono::milliseconds left_until(Clock::time_point deadline) {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

// Kept only when every byte is visible ASCII or a tab.
std::optional<std::string> session_header(const platform::HttpStreamHead& head) {
    for (const auto& header : head.headers) {
        if (header.name != "mcp-session-id") continue;
        for (unsigned char c : header.value)
            if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
        return header.value;
    }
    return std::nullopt;
}

bool is_protocol_version(const ordered_json& value) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    return text.size() <= 32 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
}

}  // namespace

std::string_view jira_mcp_url() { return SAVRUN_JIRA_MCP_URL; }

AppError jira_client_failed(std::string_view text) {
    return AppError("JIRA_CLIENT_FAILED", std::string(text)).param("motivo", text);
}

AppError jira_rejection_error(const std::optional<std::string>& message) {
    if (!message) return AppError("JIRA_REJECTED", "Jira rechazó la operación");
    return AppError("JIRA_SERVER_MESSAGE", *message).param("motivo", *message);
}

std::optional<ordered_json> find_jira_reply(std::string_view text, std::uint64_t id) {
    if (auto whole = reply_in_whole(text, id)) return std::move(*whole);
    JiraReplySearch events(id);
    return events.look_events(text);
}

// The events are read line by line: a line that is empty once CR LF pairs
// became LF ends an event, which is what splitting the text at every pair of
// line feeds gives (an event never holds an empty line but at its start,
// where lines before the first "data:" line are skipped anyway). Lines that
// ended in a line feed are taken once; the unfinished last line is only
// looked at.
std::optional<ordered_json> JiraReplySearch::look(std::string_view body) {
    // The body's first byte that is not white space (after a byte order
    // mark) never changes once seen.
    if (!first_ && !(body.size() < kByteOrderMark.size() && kByteOrderMark.starts_with(body))) {
        if (blank_ == 0 && body.starts_with(kByteOrderMark)) blank_ = kByteOrderMark.size();
        for (; !first_ && blank_ < body.size(); ++blank_)
            if (!is_json_space(body[blank_])) first_ = body[blank_];
    }
    if (first_ == '{' || first_ == '[')
        if (auto whole = reply_in_whole(body, id_)) return std::move(*whole);
    return look_events(body);
}

std::optional<ordered_json> JiraReplySearch::look_events(std::string_view body) {
    // Only what arrived since the last look can hold a new line feed.
    const auto fresh = body.substr(std::min(searched_, body.size()));
    const auto fresh_feed = fresh.rfind('\n');
    searched_ = body.size();
    const auto last_feed = fresh_feed == std::string_view::npos ? std::string_view::npos
                                                                 : body.size() - fresh.size() + fresh_feed;
    if (last_feed != std::string_view::npos && last_feed >= taken_) {
        const std::string lines = crlf_to_lf(base::utf8_lossy(body.substr(taken_, last_feed + 1 - taken_)));
        taken_ = last_feed + 1;
        std::size_t start = 0;
        for (auto end = lines.find('\n'); end != std::string::npos; start = end + 1, end = lines.find('\n', start))
            if (auto reply = line(std::string_view(lines).substr(start, end - start))) return reply;
    }
    // The unfinished line as the event's last one, for now. A data line
    // that ends in a character other than "}" and white space cannot
    // complete an object: it is not decoded at all.
    if (phase_ == Phase::ended) return std::nullopt;
    const auto raw = without_cr(body.substr(taken_));
    if (raw.starts_with("data:") && raw.size() > 5) {
        const unsigned char last = static_cast<unsigned char>(raw.back());
        if (last < 0x80 && last != '}' && last != ' ' && (last < 0x09 || last > 0x0D)) return std::nullopt;
    }
    const std::string rest = base::utf8_lossy(body.substr(taken_));
    const std::string_view tail = without_cr(rest);
    const bool tail_is_data = tail.starts_with("data:");
    switch (phase_) {
        case Phase::ended:
            return std::nullopt;
        case Phase::before_data:
            return tail_is_data ? candidate(std::string(data_of(tail))) : std::nullopt;
        case Phase::data:
            return candidate(tail_is_data ? data_ + "\n" + std::string(data_of(tail)) : data_);
    }
    return std::nullopt;
}

std::optional<ordered_json> JiraReplySearch::line(std::string_view text) {
    if (text.empty()) {
        const bool pending = phase_ == Phase::data;
        phase_ = Phase::before_data;
        auto data = std::exchange(data_, std::string());
        return pending ? candidate(data) : std::nullopt;
    }
    const std::string_view content = without_cr(text);
    const bool is_data = content.starts_with("data:");
    switch (phase_) {
        case Phase::before_data:
            if (is_data) {
                phase_ = Phase::data;
                data_ = std::string(data_of(content));
            }
            return std::nullopt;
        case Phase::data:
            if (is_data) {
                data_ += '\n';
                data_ += data_of(content);
                return std::nullopt;
            }
            // Later data lines of this event are ignored: its data is final.
            phase_ = Phase::ended;
            return candidate(data_);
        case Phase::ended:
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<ordered_json> JiraReplySearch::candidate(const std::string& data) const {
    // Only an object can be the reply.
    const auto trimmed = base::trim_unicode_whitespace(data);
    if (!trimmed.starts_with('{') || !trimmed.ends_with('}')) return std::nullopt;
    auto value = parse_value(data);
    if (value && is_reply(*value, id_)) return value;
    return std::nullopt;
}

Result<JiraSession> JiraSession::open(const JiraConnector& connector, OAuthSlots& slots,
                                      const core::Identity& identity) {
    auto client = platform::make_http_client(connector.client);
    if (!client) return std::unexpected(jira_client_failed("No se pudo preparar el cliente HTTP"));
    JiraSession session(connector, slots, identity, std::move(client));
    const json initialize = {
        {"jsonrpc", "2.0"},
        {"id", 1},
        {"method", "initialize"},
        {"params",
         {{"protocolVersion", kJiraProtocolVersion},
          {"capabilities", json::object()},
          {"clientInfo", {{"name", "savrun-juntas"}, {"version", "0.49.0"}}}}}};
    auto [result, session_id] = TRY(session.exchange(initialize, true));
    session.session_id_ = std::move(session_id);
    const auto version = result.is_object() ? result.find("protocolVersion") : result.end();
    if (!result.is_object() || version == result.end() || !is_protocol_version(*version))
        return std::unexpected(
            AppError("JIRA_PROTOCOL_UNCONFIRMED", "Jira no confirmó la versión de protocolo MCP"));
    session.protocol_version_ = version->get<std::string>();
    TRY(session.exchange(json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}, false));
    return session;
}

Result<std::string> JiraSession::authorization() const {
    TRY(core::require_identity(identity_));
    TRY(mcp_oauth_bearer(*slots_, identity_, kJiraServerName));
    // The account cannot change while its secret is read; nothing is sent
    // under the hold.
    const auto hold = TRY(core::AccountHold::acquire(identity_));
    auto stored = TRY(core::read_secret_checked(identity_.user_id, kJiraServerName, kAuthorizationName));
    if (!stored) return std::unexpected(AppError("JIRA_NOT_CONNECTED", "Conecta Jira en Ajustes → Conectores"));
    return std::move(*stored);
}

Result<JiraSession::Exchanged> JiraSession::exchange(const json& message, bool expects_reply) {
    const std::string bearer = TRY(authorization());
    platform::HttpRequest post{"POST",
                               connector_->url,
                               {{"Authorization", bearer},
                                {"Content-Type", "application/json"},
                                {"Accept", "application/json, text/event-stream"}},
                               message.dump()};
    if (session_id_) post.headers.push_back({"Mcp-Session-Id", *session_id_});
    if (protocol_version_) post.headers.push_back({"MCP-Protocol-Version", *protocol_version_});

    platform::HttpStreamSettings settings;
    settings.connect_timeout = std::min(connector_->connect_limit, connector_->request_limit);
    settings.total_timeout = connector_->request_limit;
    settings.max_redirects = 0;
    const auto deadline = Clock::now() + connector_->request_limit;
    auto opened = client_->open_stream(post, settings);
    if (!opened) return std::unexpected(connection_failed());
    auto& stream = **opened;

    std::string first;
    while (!stream.head()) {
        const auto left = left_until(deadline);
        if (left.count() == 0) return std::unexpected(connection_failed());
        auto piece = stream.next(left);
        if (!piece) {
            if (stream.head()) break;
            return std::unexpected(connection_failed());
        }
        first += *piece;
        if (!stream.head() && stream.finished()) return std::unexpected(connection_failed());
    }
    const auto head = *stream.head();
    if (head.status < 200 || head.status > 299)
        return std::unexpected(AppError("JIRA_HTTP_STATUS", "Jira respondió " + base::http_status_text(head.status) +
                                                                "; revisa la conexión y los permisos")
                                   .param_http_status(head.status));
    auto session_id = session_header(head);
    if (!expects_reply) return Exchanged{ordered_json(nullptr), std::move(session_id)};

    const std::uint64_t id = message.at("id").get<std::uint64_t>();
    std::string body;
    JiraReplySearch search(id);
    // The bytes that came with the head are the first piece.
    std::optional<std::string> piece = std::move(first);
    for (;;) {
        if (piece && !piece->empty()) {
            if (piece->size() > kJiraBodyLimit - body.size()) return std::unexpected(response_too_big());
            body += *piece;
            if (search.look(body)) break;
        }
        if (stream.finished()) break;
        const auto left = left_until(deadline);
        if (left.count() == 0) return std::unexpected(response_interrupted());
        auto next = stream.next(left);
        if (!next) return std::unexpected(response_interrupted());
        piece = std::move(*next);
    }

    TRY(core::require_identity(identity_));
    auto reply = find_jira_reply(body, id);
    if (!reply)
        return std::unexpected(AppError("JIRA_RESPONSE_UNIDENTIFIABLE", "Jira no devolvió una respuesta identificable"));
    if (auto error = reply->find("error"); error != reply->end()) {
        std::optional<std::string> text;
        if (error->is_object())
            if (auto m = error->find("message"); m != error->end() && m->is_string()) text = m->get<std::string>();
        return std::unexpected(jira_rejection_error(text));
    }
    auto result = reply->find("result");
    return Exchanged{result == reply->end() ? ordered_json(nullptr) : std::move(*result), std::move(session_id)};
}

Result<ordered_json> JiraSession::request(std::string_view method, json params) {
    ++last_id_;
    json message = {{"jsonrpc", "2.0"}, {"id", last_id_}, {"method", method}, {"params", std::move(params)}};
    auto exchanged = TRY(exchange(message, true));
    return std::move(exchanged.first);
}

}  // namespace savrun::mcp
