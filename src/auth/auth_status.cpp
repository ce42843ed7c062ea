#include "auth/auth_status.h"
#include "auth/auth_status_internal.h"

#include "base/error.h"
#include "core/agent_kind_json.h"

namespace savrun::auth {

namespace {

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json AuthStatus::to_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    core::json_write_agent_field(out, "agent", agent);
    out["access"] = access.to_json();
    out["loggedIn"] = or_null(logged_in);
    out["method"] = or_null(method);
    out["subscription"] = or_null(subscription);
    out["detail"] = or_null(detail);
    return out;
}

AuthStatus refused_status(core::AgentKind agent, core::AgyAccess access) {
    AuthStatus status{.agent = agent, .access = std::move(access)};
    status.detail = status.access.reason.value_or("Acceso denegado");
    return status;
}

std::string auth_detail_message(std::string_view text) {
    constexpr std::string_view kParamsLine = "\n\x1f" "params=";
    const auto kept = text.substr(0, text.find(kParamsLine));
    if (!base::parse_error_text(text)) return std::string(kept);
    return std::string(base::error_message(text));
}

}  // namespace savrun::auth
