#include "account/table_access.h"

#include <array>

#include <fmt/format.h>

#include "account/accounts.h"
#include "account/commands.h"
#include "account/backend_selection.h"
#include "account/rest_executor_internal.h"
#include "base/json_reason.h"
#include "base/json_record.h"

namespace savrun::account {

namespace {

struct Probe {
    const char* table;
    const char* query;
};

// Each reads at most one row: what they test is that the table and the
// listed columns exist.
constexpr std::array<Probe, 7> kSchemaProbes{{
    {"savrun_projects", "select=id,routing_rules,user_id,device_id&limit=1"},
    {"savrun_threads", "select=id,team&limit=1"},
    {"savrun_subtasks", "select=id,effort&limit=1"},
    {"savrun_artifacts", "select=id&limit=1"},
    {"savrun_agent_teams", "select=id,dornell_id&limit=1"},
    {"savrun_agent_team_versions", "select=id,status,digest&limit=1"},
    {"savrun_agent_run_configs", "select=id,engine,env_keys&limit=1"},
}};

nlohmann::json plain_json(const nlohmann::ordered_json& value) {
    return nlohmann::json::parse(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// The five fields in order; a null or missing one is none.
Result<DbRequest> read_fields(const nlohmann::ordered_json* identity, const nlohmann::ordered_json* method,
                                  const nlohmann::ordered_json* table, const nlohmann::ordered_json* query,
                                  const nlohmann::ordered_json* body) {
    DbRequest request;
    if (identity && !identity->is_null()) {
        auto read = core::Identity::deserialize(*identity);
        if (!read) return std::unexpected(base::AppError::plain(base::invalid_type_reason(*identity, "struct Identity")));
        request.identity = std::move(*read);
    }
    if (!method) return std::unexpected(base::AppError::plain(base::missing_field_reason("method")));
    if (!method->is_string()) return std::unexpected(base::AppError::plain(base::invalid_type_reason(*method, "a string")));
    request.method = method->get<std::string>();
    if (!table) return std::unexpected(base::AppError::plain(base::missing_field_reason("table")));
    if (!table->is_string()) return std::unexpected(base::AppError::plain(base::invalid_type_reason(*table, "a string")));
    request.table = table->get<std::string>();
    if (query && !query->is_null()) {
        if (!query->is_string()) return std::unexpected(base::AppError::plain(base::invalid_type_reason(*query, "a string")));
        request.query = query->get<std::string>();
    }
    if (body && !body->is_null()) request.body = plain_json(*body);
    return request;
}

}  // namespace

Result<DbRequest> read_db_request(const Json& value) {
    if (value.is_object()) {
        auto field = [&](const char* key) -> const nlohmann::ordered_json* {
            auto it = value.find(key);
            return it == value.end() ? nullptr : &*it;
        };
        return read_fields(field("identity"), field("method"), field("table"), field("query"), field("body"));
    }
    if (value.is_array()) {
        if (value.size() < 4 || value.size() > 5)
            return std::unexpected(base::AppError::plain(
                fmt::format("invalid length {}, expected struct DbRequest with 4 or 5 elements", value.size())));
        return read_fields(&value[0], &value[1], &value[2], &value[3], value.size() == 5 ? &value[4] : nullptr);
    }
    return std::unexpected(base::AppError::plain(base::invalid_type_reason(value, "struct DbRequest")));
}

std::string classify_probe_refusal(const RestReply& reply) {
    const std::string detail = rest_error_detail(reply.body);
    // The backend's own words tell a missing table from a missing column
    // where its status alone does not.
    if (reply.status == 404 || detail.find("schema cache") != std::string::npos)
        return "Faltan las tablas de Savrun: corre db/schema.sql en el SQL Editor de Supabase";
    if (reply.status == 400 || detail.find("does not exist") != std::string::npos)
        return "El esquema de la base está desactualizado: vuelve a correr db/schema.sql en el SQL Editor de "
               "Supabase (no borra datos)";
    return rest_answer(reply).error().into_string();
}

nlohmann::ordered_json probe_backend_schema(Accounts& accounts, const Result<BackendConfig>& config) {
    nlohmann::ordered_json out;
    if (!config) {
        out["configured"] = false;
        out["host"] = nullptr;
        out["error"] = config.error().into_string();
        return out;
    }
    out["configured"] = true;
    out["host"] = backend_host_label(config->base_url);
    out["error"] = nullptr;
    for (const auto& probe : kSchemaProbes) {
        DbRequest request{std::nullopt, "GET", probe.table, std::string(probe.query), std::nullopt};
        auto reply = rest_exchange(accounts, request, false);
        if (!reply) {
            out["error"] = reply.error().into_string();
            break;
        }
        if (reply->status < 200 || reply->status > 299) {
            out["error"] = classify_probe_refusal(*reply);
            break;
        }
        if (auto answer = rest_answer(*reply); !answer) {
            out["error"] = answer.error().into_string();
            break;
        }
    }
    return out;
}

}  // namespace savrun::account
