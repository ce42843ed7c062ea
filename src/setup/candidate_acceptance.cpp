#include "setup/candidate_acceptance.h"

#include <array>

#include "base/json_reason.h"
#include "core/agent_kind_json.h"

namespace savrun::setup {

namespace {

constexpr std::array<std::string_view, 2> kActionNames = {"login", "query"};

std::unexpected<base::AppError> unavailable() {
    return std::unexpected(base::AppError::plain(std::string(kAcceptanceUnavailable)));
}

}  // namespace

Result<AcceptanceAction> read_acceptance_action(const nlohmann::ordered_json& value) {
    const auto index = TRY(base::read_unit_variant(value, kActionNames));
    return index == 0 ? AcceptanceAction::Login : AcceptanceAction::Query;
}

Result<nlohmann::ordered_json> candidate_acceptance_status(core::AgentKind agent, const core::Identity& identity) {
    const auto account = TRY(core::require_identity(identity));
    nlohmann::ordered_json answer = nlohmann::ordered_json::object();
    core::json_write_identity_field(answer, account);
    core::json_write_agent_field(answer, "agent", agent);
    answer["available"] = false;
    answer["reason"] = std::string(kAcceptanceUnavailable);
    answer["operational"] = false;
    return answer;
}

Result<nlohmann::ordered_json> candidate_acceptance_start(core::AgentKind, const core::Identity&, const std::string&,
                                                          AcceptanceAction) {
    return unavailable();
}

Result<nlohmann::ordered_json> candidate_acceptance_cancel(const core::Identity&, const std::string&) {
    return unavailable();
}

}  // namespace savrun::setup
