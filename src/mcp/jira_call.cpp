#include "mcp/jira_call.h"
#include "mcp/jira_call_internal.h"

#include <algorithm>
#include <array>
#include <exception>

#include <fmt/format.h>

#include "base/json_depth.h"
#include "base/json_limits.h"
#include "base/json_reason.h"
#include "base/json_record.h"
#include "base/json_repeats.h"
#include "base/text.h"
#include "mcp/jira_session_internal.h"

namespace savrun::mcp {

namespace {

using base::AppError;
using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::array<std::string_view, 8> kFields = {"operation", "cloudId",     "projectKey", "issueType",
                                                     "issueKey",  "title",       "description", "marker"};
constexpr std::size_t kCataloguePages = 20;
constexpr std::size_t kServerMessageChars = 1000;

std::string* field(JiraRequest& request, std::size_t index) {
    std::array<std::string*, 8> fields = {&request.operation, &request.cloud_id,  &request.project_key,
                                          &request.issue_type, &request.issue_key, &request.title,
                                          &request.description, &request.marker};
    return fields[index];
}

std::optional<std::size_t> field_index(std::string_view name) {
    auto it = std::find(kFields.begin(), kFields.end(), name);
    if (it == kFields.end()) return std::nullopt;
    return static_cast<std::size_t>(it - kFields.begin());
}

AppError refused(std::string reason) { return AppError::plain(std::move(reason)); }

std::string unknown_field_reason(std::string_view name) {
    std::string expected;
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        if (i > 0) expected += i + 1 == kFields.size() ? ", or " : ", ";
        expected += fmt::format("`{}`", kFields[i]);
    }
    return fmt::format("unknown field `{}`, expected one of {}", name, expected);
}

enum class Operation { sites, projects, types, find, issue, create, update };

std::optional<Operation> operation_of(std::string_view name) {
    constexpr std::array<std::pair<std::string_view, Operation>, 7> names = {{{"sites", Operation::sites},
                                                                              {"projects", Operation::projects},
                                                                              {"types", Operation::types},
                                                                              {"find", Operation::find},
                                                                              {"issue", Operation::issue},
                                                                              {"create", Operation::create},
                                                                              {"update", Operation::update}}};
    for (const auto& [text, op] : names)
        if (text == name) return op;
    return std::nullopt;
}

bool is_key_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_or_dash(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}

bool valid_site(std::string_view id) {
    return !id.empty() && id.size() <= 200 && std::all_of(id.begin(), id.end(), [](char c) {
        return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

bool valid_project_key(std::string_view key) {
    return !key.empty() && key.size() <= 32 && std::all_of(key.begin(), key.end(), is_key_char);
}

bool valid_issue_key(std::string_view key) {
    const auto dash = key.rfind('-');
    if (dash == std::string_view::npos) return false;
    const auto number = key.substr(dash + 1);
    return valid_project_key(key.substr(0, dash)) && !number.empty() &&
           std::all_of(number.begin(), number.end(), is_ascii_digit);
}

bool valid_marker(std::string_view marker) {
    return marker.size() == 43 && marker.starts_with("savrun-") &&
           std::all_of(marker.begin() + 7, marker.end(), is_hex_or_dash);
}

bool valid_content(const JiraRequest& request) {
    const auto chars = base::utf8_char_count(request.title);
    return !base::trim_unicode_whitespace(request.title).empty() && chars && *chars <= 255 &&
           request.description.size() <= 60'000 && request.description.find(request.marker) != std::string::npos;
}

bool needs_site(Operation op) { return op != Operation::sites; }
bool needs_project_key(Operation op) { return op == Operation::types || op == Operation::find || op == Operation::create; }
bool needs_issue_key(Operation op) { return op == Operation::issue || op == Operation::update; }
bool needs_marker(Operation op) { return op == Operation::find || op == Operation::create || op == Operation::update; }
bool needs_content(Operation op) { return op == Operation::create || op == Operation::update; }

// The tool and its arguments for a checked request.
std::pair<std::string_view, json> tool_call(Operation op, const JiraRequest& r) {
    switch (op) {
        case Operation::sites:
            return {"getAccessibleAtlassianResources", json::object()};
        case Operation::projects:
            return {"getVisibleJiraProjects", {{"cloudId", r.cloud_id}, {"action", "create"}, {"maxResults", 100}}};
        case Operation::types:
            return {"getJiraProjectIssueTypesMetadata", {{"cloudId", r.cloud_id}, {"projectIdOrKey", r.project_key}}};
        case Operation::find:
            return {"searchJiraIssuesUsingJql",
                    {{"cloudId", r.cloud_id},
                     {"jql", jira_find_query(r.project_key, r.marker)},
                     {"maxResults", 50},
                     {"fields", {"summary", "description"}}}};
        case Operation::issue:
            return {"getJiraIssue",
                    {{"cloudId", r.cloud_id},
                     {"issueIdOrKey", r.issue_key},
                     {"fields", {"summary", "description", "project", "status"}}}};
        case Operation::create:
            return {"createJiraIssue",
                    {{"cloudId", r.cloud_id},
                     {"projectKey", r.project_key},
                     {"issueTypeName", r.issue_type},
                     {"summary", r.title},
                     {"description", r.description},
                     {"contentFormat", "markdown"}}};
        case Operation::update:
            return {"editJiraIssue",
                    {{"cloudId", r.cloud_id},
                     {"issueIdOrKey", r.issue_key},
                     {"contentFormat", "markdown"},
                     {"fields", {{"summary", r.title}, {"description", r.description}}}}};
    }
    return {"", json::object()};
}

AppError operation_unavailable() {
    return AppError("JIRA_OPERATION_UNAVAILABLE",
                    "La conexión Jira no ofrece esta operación. Vuelve a probarla en Ajustes → Conectores");
}

const ordered_json* member(const ordered_json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

std::optional<ordered_json> parse_value(std::string_view text) {
    return base::parse_json_within_depth<ordered_json>(text, base::kMaxJsonDepth);
}

// What a tool's result means; `edit` for "editJiraIssue".
Result<ordered_json> read_tool_result(const ordered_json& result, bool edit) {
    const auto* is_error = member(result, "isError");
    const bool failed = is_error && is_error->is_boolean() && is_error->get<bool>();
    if (edit && !failed) return ordered_json(nullptr);
    const auto* content = member(result, "content");
    if (failed) {
        const ordered_json* first = content && content->is_array() && !content->empty() ? &content->front() : nullptr;
        const auto* text = first ? member(*first, "text") : nullptr;
        if (!text || !text->is_string()) return std::unexpected(jira_rejection_error(std::nullopt));
        const auto& whole = text->get_ref<const std::string&>();
        const auto pieces = base::split_utf8_by_chars(whole, kServerMessageChars);
        return std::unexpected(jira_rejection_error(std::string(pieces.empty() ? std::string_view() : pieces.front())));
    }
    if (const auto* structured = member(result, "structuredContent")) return *structured;
    if (!content || !content->is_array()) return ordered_json(nullptr);
    std::vector<std::string> texts;
    for (const auto& part : *content) {
        const auto* text = member(part, "text");
        if (text && text->is_string()) texts.push_back(text->get<std::string>());
    }
    if (std::all_of(texts.begin(), texts.end(),
                    [](const std::string& t) { return base::trim_unicode_whitespace(t).empty(); }))
        return ordered_json(nullptr);
    auto values = json_values_in_text(texts);
    if (values.size() != 1)
        return std::unexpected(
            AppError("JIRA_RESPONSE_FORMAT", "La respuesta de Jira no tiene un formato JSON verificable y único"));
    return std::move(values.front());
}

}  // namespace

Result<JiraRequest> read_jira_request(const ordered_json& value) {
    JiraRequest request;
    if (value.is_array()) {
        if (value.empty())
            return std::unexpected(refused(base::invalid_length_reason(0, "struct JiraRequest with 8 elements")));
        if (value.size() > kFields.size())
            return std::unexpected(refused(base::invalid_length_reason(value.size(), "fewer elements in array")));
        for (std::size_t i = 0; i < value.size(); ++i) *field(request, i) = TRY(base::read_json_text(value[i]));
        return request;
    }
    if (!value.is_object()) return std::unexpected(refused(base::invalid_type_reason(value, "struct JiraRequest")));
    for (const auto& [key, member] : value.items()) {
        const auto index = field_index(key);
        if (!index) return std::unexpected(refused(unknown_field_reason(key)));
        *field(request, *index) = TRY(base::read_json_text(member));
    }
    if (!value.contains("operation")) return std::unexpected(refused(base::missing_field_reason("operation")));
    return request;
}

Result<void> check_jira_request_repeats(std::string_view call_text) {
    const auto noted = base::parse_json_noting_repeats(call_text);
    if (!noted) return {};
    using Pointer = json::json_pointer;
    // The arguments object, or the page's message that carries it under "args".
    Pointer request("/request");
    if (!noted->value.contains(request)) request = Pointer("/args/request");
    if (!noted->value.contains(request)) return {};
    for (const auto& repeated : noted->repeated) {
        if (repeated.empty() || repeated.parent_pointer() != request) continue;
        if (field_index(repeated.back())) return std::unexpected(refused(base::duplicate_field_reason(repeated.back())));
    }
    return {};
}

Result<void> check_jira_request(const JiraRequest& request) {
    const auto op = operation_of(request.operation);
    if (!op) return std::unexpected(AppError("JIRA_OPERATION_FORBIDDEN", "Operación Jira no permitida"));
    if (needs_site(*op) && !valid_site(request.cloud_id))
        return std::unexpected(AppError("JIRA_SITE_INVALID", "Sitio Jira inválido"));
    if (needs_project_key(*op) && !valid_project_key(request.project_key))
        return std::unexpected(AppError("JIRA_PROJECT_KEY_INVALID", "Clave de proyecto Jira inválida"));
    if (needs_issue_key(*op) && !valid_issue_key(request.issue_key))
        return std::unexpected(AppError("JIRA_ISSUE_INVALID", "Ticket Jira inválido"));
    if (needs_marker(*op) && !valid_marker(request.marker))
        return std::unexpected(AppError("JIRA_MARKER_INVALID", "Identificador de tarjeta inválido"));
    if (needs_content(*op) && !valid_content(request))
        return std::unexpected(AppError("JIRA_CONTENT_INVALID", "Título o descripción de Jira inválidos"));
    if (*op == Operation::create &&
        (base::trim_unicode_whitespace(request.issue_type).empty() || request.issue_type.size() > 100))
        return std::unexpected(AppError("JIRA_ISSUE_TYPE_REQUIRED", "Selecciona el tipo de ticket Jira"));
    return {};
}

std::string jira_find_query(std::string_view project_key, std::string_view marker) {
    // The marker as an exact phrase: a JQL string holding "\"marker\"".
    return fmt::format(R"(project = {} AND text ~ "\"{}\"")", project_key, marker);
}

AppError mark_not_sent(AppError error) {
    if (error.is_plain()) {
        const std::string text = error.message();
        auto parsed = base::parse_error_text(text);
        if (!parsed) return jira_client_failed(text).param("no_enviado", "1");
        error = AppError(parsed->code, std::string(base::error_message(text)));
        for (const auto& [name, value] : parsed->params) error.param(name, value);
    }
    error.param("no_enviado", "1");
    return error;
}

Result<std::vector<ordered_json>> load_jira_catalogue(JiraSession& session) {
    std::vector<ordered_json> catalogue;
    std::optional<ordered_json> cursor;
    for (std::size_t pages = 0;; ++pages) {
        if (pages == kCataloguePages)
            return std::unexpected(
                AppError("JIRA_CATALOG_TOO_BIG", "El catálogo de Jira excede el límite de paginación"));
        json params = json::object();
        if (cursor) params["cursor"] = json(*cursor);
        auto page = TRY(session.request("tools/list", std::move(params)));
        const auto* tools = member(page, "tools");
        if (!tools || !tools->is_array())
            return std::unexpected(AppError("JIRA_CATALOG_MISSING", "Jira no publicó su catálogo de herramientas"));
        for (auto& tool : *tools) catalogue.push_back(std::move(tool));
        const auto* next = member(page, "nextCursor");
        if (!next || next->is_null()) return catalogue;
        cursor = *next;
    }
}

std::vector<ordered_json> json_values_in_text(const std::vector<std::string>& texts) {
    std::vector<ordered_json> found;
    for (const auto& text : texts) {
        if (auto whole = parse_value(text)) {
            found.push_back(std::move(*whole));
            continue;
        }
        std::string_view inner = base::trim_unicode_whitespace(text);
        while (inner.starts_with("```json")) inner.remove_prefix(7);
        while (inner.starts_with("```")) inner.remove_prefix(3);
        while (inner.ends_with("```")) inner.remove_suffix(3);
        if (auto fenced = parse_value(base::trim_unicode_whitespace(inner))) found.push_back(std::move(*fenced));
    }
    return found;
}

Result<ordered_json> call_jira_tool(JiraSession& session, const std::vector<ordered_json>& catalogue,
                                    std::string_view tool_name, const json& arguments) {
    if (catalogue.empty()) return std::unexpected(operation_unavailable());
    auto tool = std::find_if(catalogue.begin(), catalogue.end(), [&](const ordered_json& entry) {
        const auto* name = member(entry, "name");
        return name && name->is_string() && name->get_ref<const std::string&>() == tool_name;
    });
    if (tool == catalogue.end()) return std::unexpected(operation_unavailable());
    if (!arguments.is_object()) return std::unexpected(AppError("JIRA_PARAMS_INVALID", "Parámetros de Jira inválidos"));

    const auto* schema = member(*tool, "inputSchema");
    const auto* properties = schema ? member(*schema, "properties") : nullptr;
    json kept = json::object();
    if (properties && properties->is_object())
        for (const auto& [name, value] : arguments.items())
            if (properties->contains(name)) kept[name] = value;
    if (const auto* required = schema ? member(*schema, "required") : nullptr; required && required->is_array()) {
        for (const auto& name : *required) {
            if (!name.is_string() || kept.contains(name.get<std::string>())) continue;
            const auto& text = name.get_ref<const std::string&>();
            return std::unexpected(
                AppError("JIRA_FIELD_REQUIRED", "Jira requiere el campo «" + text + "»; revisa el destino configurado")
                    .param("campo", text));
        }
    }
    json params = {{"name", json(*member(*tool, "name"))}, {"arguments", std::move(kept)}};
    auto result = TRY(session.request("tools/call", std::move(params)));
    return read_tool_result(result, tool_name == "editJiraIssue");
}

Result<ordered_json> jira_call(const JiraConnector& connector, OAuthSlots& slots, const JiraRequest& request,
                               const std::optional<core::Identity>& identity) {
    TRY(check_jira_request(request), mark_not_sent);
    const auto account = TRY(core::require_identity(identity));
    std::optional<JiraSession> session;
    std::vector<ordered_json> catalogue;
    try {
        auto opened = TRY(JiraSession::open(connector, slots, account), mark_not_sent);
        session.emplace(std::move(opened));
        auto loaded = TRY(load_jira_catalogue(*session), mark_not_sent);
        catalogue = std::move(loaded);
    } catch (const std::exception& e) {
        // Work that ended abnormally before a tool was chosen sent no tool call.
        return std::unexpected(mark_not_sent(AppError::plain(e.what())));
    }
    const auto [tool, arguments] = tool_call(*operation_of(request.operation), request);
    return call_jira_tool(*session, catalogue, tool, arguments);
}

}  // namespace savrun::mcp
