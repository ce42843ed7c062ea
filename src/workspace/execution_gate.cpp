#include "workspace/execution_gate.h"

#include "base/json_reason.h"
#include "base/json_record.h"
#include "core/account_hold.h"

namespace savrun::workspace {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kBlocked =
    "Ejecución bloqueada: Savrun no dispone de un sandbox del sistema operativo para código del proyecto con "
    "aislamiento de archivos, credenciales y red y límites de recursos. La verificación y la vista previa "
    "automáticas quedan pendientes hasta disponer de ese aislamiento.";

std::unexpected<base::AppError> refused(std::string reason) {
    return std::unexpected(base::AppError::plain(std::move(reason)));
}

Result<Shot> read_shot(const Json& value) {
    if (value.is_object()) {
        Shot shot;
        for (auto [key, out] : {std::pair{"name", &shot.name}, std::pair{"target", &shot.target}}) {
            auto it = value.find(key);
            if (it == value.end()) return refused(base::missing_field_reason(key));
            *out = TRY(base::read_json_text(*it));
        }
        return shot;
    }
    if (value.is_array()) {
        if (value.size() != 2) return refused(base::invalid_length_reason(value.size(), "struct Shot with 2 elements"));
        return Shot{TRY(base::read_json_text(value[0])), TRY(base::read_json_text(value[1]))};
    }
    return refused(base::invalid_type_reason(value, "struct Shot"));
}

// The seven fields in order; a missing optional one is none.
Result<PreviewRequest> read_fields(const Json* identity, const Json* dir, const Json* command, const Json* mode,
                                   const Json* url, const Json* shots, const Json* timeout) {
    PreviewRequest request;
    if (identity && !identity->is_null()) {
        auto read = core::Identity::deserialize(*identity);
        if (!read) return refused(base::invalid_type_reason(*identity, "struct Identity"));
        request.identity = std::move(*read);
    }
    for (auto [key, value, out] : {std::tuple{"dir", dir, &request.dir}, std::tuple{"command", command, &request.command},
                                   std::tuple{"mode", mode, &request.mode}}) {
        if (!value) return refused(base::missing_field_reason(key));
        *out = TRY(base::read_json_text(*value));
    }
    if (url) request.url = TRY(base::read_json_text(*url));
    if (!shots) return refused(base::missing_field_reason("shots"));
    if (!shots->is_array()) return refused(base::invalid_type_reason(*shots, "a sequence"));
    for (const auto& shot : *shots) request.shots.push_back(TRY(read_shot(shot)));
    if (timeout && !timeout->is_null()) request.timeout_secs = TRY(base::read_json_u64(*timeout));
    return request;
}

Json blocked_answer() {
    Json answer;
    answer["ok"] = false;
    answer["blocked"] = true;
    return answer;
}

}  // namespace

Result<PreviewRequest> read_preview_request(const Json& value) {
    if (value.is_object()) {
        auto field = [&](const char* key) -> const Json* {
            auto it = value.find(key);
            return it == value.end() ? nullptr : &*it;
        };
        return read_fields(field("identity"), field("dir"), field("command"), field("mode"), field("url"),
                           field("shots"), field("timeoutSecs"));
    }
    if (value.is_array()) {
        if (value.size() != 7)
            return refused(base::invalid_length_reason(value.size(), "struct PreviewRequest with 7 elements"));
        return read_fields(&value[0], &value[1], &value[2], &value[3], &value[4], &value[5], &value[6]);
    }
    return refused(base::invalid_type_reason(value, "struct PreviewRequest"));
}

std::string execution_gate(const std::optional<core::Identity>& identity) {
    const auto account = core::require_identity(identity);
    if (!account) return account.error().into_string();
    // The account may have changed since the guard looked.
    if (auto hold = core::AccountHold::acquire(*account); !hold) return hold.error().into_string();
    return std::string(kBlocked);
}

Json run_check(const std::string&, const std::string&, const std::optional<std::uint64_t>&,
               const std::optional<core::Identity>& identity) {
    Json answer = blocked_answer();
    answer["output"] = execution_gate(identity);
    answer["durationMs"] = 0;
    return answer;
}

Json capture_preview(const PreviewRequest& request) {
    Json answer = blocked_answer();
    answer["captures"] = Json::array();
    answer["errors"] = Json::array({execution_gate(request.identity)});
    answer["log"] = "";
    answer["durationMs"] = 0;
    return answer;
}

}  // namespace savrun::workspace
