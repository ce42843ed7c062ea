#include "account/rest_executor_internal.h"

#include <fmt/format.h>

#include "account/access_token.h"
#include "account/accounts.h"
#include "account/backend_config.h"
#include "base/json_depth.h"
#include "base/json_limits.h"
#include "base/json_reason.h"
#include "base/text.h"

namespace savrun::account {

namespace {

bool is_allowed_method(std::string_view method) {
    return method == "GET" || method == "POST" || method == "PATCH" || method == "DELETE";
}

bool has_on_conflict_parameter(std::string_view query) {
    std::size_t start = 0;
    while (true) {
        auto end = query.find('&', start);
        if (query.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)
                .starts_with("on_conflict="))
            return true;
        if (end == std::string_view::npos) return false;
        start = end + 1;
    }
}

std::string prefer_header(const DbRequest& request, bool count) {
    if (count) return "return=representation,count=exact";
    if (request.method == "POST" && request.query && has_on_conflict_parameter(*request.query))
        return "return=representation,resolution=merge-duplicates";
    return "return=representation";
}

bool is_header_text(std::string_view value) {
    for (char c : value) {
        auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
    }
    return true;
}

std::optional<std::string> content_range(const platform::HttpResponse& response) {
    auto values = response.header_values("content-range");
    if (values.size() != 1 || !is_header_text(values[0])) return std::nullopt;
    return std::string(values[0]);
}

// Why `body` is not one JSON text within the depth limit: the library's
// description, or what the library would not see (it ends the text at a
// NUL byte and reads what comes before it).
std::string json_fault(const std::string& body) {
    if (base::json_text_holds_nul(body))
        return fmt::format("syntax error: unexpected NUL byte at byte {}", body.find('\0') + 1);
    if (!base::json_nesting_within(body, base::kMaxJsonDepth))
        return fmt::format("nesting deeper than {} levels", base::kMaxJsonDepth);
    try {
        [[maybe_unused]] const auto parsed = nlohmann::json::parse(body);
    } catch (const nlohmann::json::parse_error& e) {
        return std::string(base::json_library_message(e.what()));
    }
    return "invalid JSON";
}

}  // namespace

std::string rest_error_detail(const std::string& body) {
    const auto read = base::parse_json_within_depth<nlohmann::json>(body, base::kMaxJsonDepth);
    const nlohmann::json parsed = read.value_or(nullptr);
    if (parsed.is_object()) {
        auto message = parsed.find("message");
        if (message != parsed.end() && message->is_string()) {
            auto code = parsed.find("code");
            if (code != parsed.end() && code->is_string())
                return fmt::format("[{}] {}", code->get<std::string>(), message->get<std::string>());
            return message->get<std::string>();
        }
    }
    return body;
}

bool is_allowed_table(std::string_view table) {
    if (table.starts_with("rpc/")) table.remove_prefix(4);
    if (!table.starts_with("savrun_") || table.size() == 7) return false;
    for (char c : table.substr(7))
        if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
    return true;
}

Result<RestReply> rest_exchange(Accounts& accounts, const DbRequest& request, bool count) {
    using base::AppError;
    auto identity = TRY(core::require_identity(request.identity));
    const auto& config = backend_config();
    if (!config) return std::unexpected(AppError::plain(std::string(kBackendNotConfiguredText)));
    if (!is_allowed_table(request.table))
        return std::unexpected(AppError::plain(fmt::format("Tabla no permitida: {}", request.table)));
    if (!is_allowed_method(request.method))
        return std::unexpected(AppError::plain(fmt::format("Método no permitido: {}", request.method)));

    platform::HttpRequest http;
    http.method = request.method;
    http.url = config->base_url + "/rest/v1/" + request.table;
    if (request.query && !request.query->empty()) http.url += "?" + *request.query;
    http.headers.push_back({"apikey", config->publishable_key});
    auto token = TRY(access_token_for_identity(accounts, identity));
    http.headers.push_back({"Authorization", "Bearer " + token});
    http.headers.push_back({"Prefer", prefer_header(request, count)});
    if (request.body && !request.body->is_null()) {
        http.headers.push_back({"Content-Type", "application/json"});
        http.body = request.body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }

    auto response = accounts.http->send(http);
    if (!response) {
        if (response.error().stage == platform::HttpFailureStage::read_body)
            return std::unexpected(AppError::plain(response.error().text));
        return std::unexpected(AppError::plain(fmt::format("Sin conexión con Supabase: {}", response.error().text)));
    }
    // An answer that crosses an account change belongs to nobody now.
    TRY(core::require_identity(identity));
    return RestReply{response->status, std::move(response->body), content_range(*response)};
}

Result<RestAnswer> rest_answer(const RestReply& reply) {
    using base::AppError;
    if (reply.status < 200 || reply.status > 299)
        return std::unexpected(
            AppError::plain(fmt::format("Supabase respondió {}: {}", reply.status, rest_error_detail(reply.body))));
    RestAnswer answer{reply.status, nullptr, reply.content_range};
    if (!base::trim_unicode_whitespace(reply.body).empty()) {
        auto parsed = base::parse_json_within_depth<nlohmann::json>(reply.body, base::kMaxJsonDepth);
        if (!parsed) return std::unexpected(AppError::plain(json_fault(reply.body)));
        answer.value = std::move(*parsed);
    }
    return answer;
}

Result<RestAnswer> backend_rest_call(Accounts& accounts, const DbRequest& request, bool count) {
    return rest_answer(TRY(rest_exchange(accounts, request, count)));
}

}  // namespace savrun::account
