#include "usage/cli_probes.h"

#include <cstdint>
#include <limits>

#include "auth/auth.h"
#include "base/text.h"
#include "core/child_env.h"
#include "core/cli_runner.h"
#include "core/refreshed_path.h"
#include "usage/line_session.h"
#include "usage/json_reading.h"

namespace savrun::usage {

namespace {

using nlohmann::json;

ProbeResult failed(std::string text) {
    ProbeResult result;
    result.error = std::move(text);
    return result;
}

// `shape` carries the protocol; its command is replaced by the account's.
ProbeResult probe(const ProbeTools& tools, const core::Identity& identity, const std::filesystem::path& program,
                  std::vector<std::string> args, LineSession shape,
                  ProbeResult (*read)(const json&)) {
    auto command = tools.query_command(program, identity);
    if (!command) return failed(command.error().into_string());
    for (auto& arg : args) command->arg(std::move(arg));
    shape.command = std::move(*command);
    auto answer = run_line_session(std::move(shape));
    if (!answer) return failed(answer.error().into_string());
    return read(*answer);
}

// Whole numbers written without fraction or exponent.
bool is_integer(const json& value) { return value.is_number_integer(); }

// `claude auth status --json` says loggedIn false (it exits 1 then).
bool claude_signed_out(const ProbeTools& tools, const core::Identity& identity, const std::filesystem::path& program) {
    auto command = tools.query_command(program, identity);
    if (!command) return false;
    command->arg("auth").arg("status").arg("--json");
    command->current_dir(core::system_temp_dir()).stdin_mode(platform::StdioMode::Null);
    auto output = core::run_cli_with_deadline(identity, std::move(*command), auth::kCliProbeSeconds, false);
    if (!output) return false;
    auto text = auth::parse_cli_login_status(*output, true);
    return text && auth::parse_cli_auth_json(*text).kind == auth::CliAuthKind::LoggedOut;
}

}  // namespace

ProbeResult read_claude_usage(const ProbeTools& tools, const core::Identity& identity) {
    auto program = core::find_in_path("claude");
    if (!program) return failed("CLI no instalado");
    LineSession shape{.command = core::Command(*program),
                      .identity = identity,
                      .first_line = R"({"request":{"subtype":"get_usage"},"request_id":"savrun-usage","type":"control_request"})",
                      .close_stdin_after_first = true,
                      .deadline = tools.deadline,
                      .react = [](const json& line) {
                          const auto& type = member(line, "type");
                          LineStep step;
                          step.answer = type.is_string() && type.get<std::string>() == "control_response";
                          return step;
                      }};
    auto result = probe(tools, identity, *program,
                        {"-p", "--input-format", "stream-json", "--output-format", "stream-json", "--verbose",
                         "--setting-sources", "user", "--settings", R"({"disableAllHooks":true})",
                         "--strict-mcp-config", "--no-session-persistence"},
                        std::move(shape), claude_usage_from_answer);
    // Signed out and signed in with an API key both answer "no plan limits"
    // without a plan: the sign-in status tells them apart.
    if (result.error == kNoPlanLimitsText && !result.plan && claude_signed_out(tools, identity, *program))
        result.error = std::string(kSignedOutUsageText);
    return result;
}

Result<json> ask_codex_app_server(const ProbeTools& tools, const core::Identity& identity, std::string request) {
    auto program = tools.find_agent_cli(core::AgentKind::Codex);
    if (!program) return std::unexpected(base::AppError("USAGE_CLI_NOT_INSTALLED", "CLI no instalado"));
    auto command = TRY(tools.query_command(*program, identity));
    command.arg("app-server");
    json initialize = {{"id", 1},
                       {"method", "initialize"},
                       {"params", {{"clientInfo", {{"name", "savrun"}, {"version", tools.client_version}}}}}};
    LineSession session{.command = std::move(command),
                        .identity = identity,
                        .first_line = initialize.dump(),
                        .close_stdin_after_first = false,
                        .deadline = tools.deadline,
                        .react = [request = std::move(request)](const json& line) {
                            const auto& id = member(line, "id");
                            if (!is_integer(id)) return LineStep{};
                            LineStep step;
                            if (id == 2) step.answer = true;
                            if (id == 1) step.replies = {R"({"method":"initialized"})", request};
                            return step;
                        }};
    return run_line_session(std::move(session));
}

ProbeResult read_codex_usage(const ProbeTools& tools, const core::Identity& identity) {
    auto answer = ask_codex_app_server(
        tools, identity, R"({"id":2,"method":"account/rateLimits/read","params":{"excludeResetCreditDetails":true}})");
    if (!answer) return failed(answer.error().into_string());
    return codex_usage_from_answer(*answer);
}

ProbeResult claude_usage_from_answer(const json& answer) {
    const json& response = member(answer, "response");
    const json& subtype = member(response, "subtype");
    if (!subtype.is_string() || subtype.get<std::string>() != "success") {
        const json& error = member(response, "error");
        if (!error.is_string()) return failed("respuesta inválida");
        const auto text = error.get<std::string>();
        if (text.find("Unsupported control request subtype") != std::string::npos) {
            auto result = failed("Esta versión de Claude Code no informa la cuota: Savrun la está actualizando");
            result.outdated = true;
            return result;
        }
        return failed(text);
    }
    const json& data = member(response, "response");
    const json& limits = member(data, "rate_limits");
    struct Row {
        const char* key;
        std::uint64_t mins;
        const char* scope;
    };
    static constexpr Row kRows[] = {{"five_hour", 300, nullptr},
                                    {"seven_day", 10080, nullptr},
                                    {"seven_day_opus", 10080, "Opus"},
                                    {"seven_day_sonnet", 10080, "Sonnet"}};
    ProbeResult result;
    for (const auto& row : kRows) {
        const json& entry = member(limits, row.key);
        const json& utilization = member(entry, "utilization");
        if (!utilization.is_number()) continue;
        result.windows.push_back(UsageWindow{.window_mins = row.mins,
                                             .id = row.key,
                                             .scope = row.scope ? std::optional<std::string>(row.scope) : std::nullopt,
                                             .resets_at = text_of(member(entry, "resets_at")),
                                             .used_percent = utilization.get<double>()});
    }
    const json& available = member(data, "rate_limits_available");
    if (available.is_boolean() && !available.get<bool>()) result.error = std::string(kNoPlanLimitsText);
    result.plan = text_of(member(data, "subscription_type"));
    return result;
}

ProbeResult codex_usage_from_answer(const json& answer) {
    const json& error = member(answer, "error");
    if (error.is_object() && member(error, "message").is_string()) {
        auto text = member(error, "message").get<std::string>();
        // Codex 0.177 signed out: "codex account authentication required to
        // read rate limits" (JSON-RPC -32600).
        if (base::ascii_lower(text).find("authentication required") != std::string::npos)
            return failed(std::string(kSignedOutUsageText));
        return failed(std::move(text));
    }
    const json& limits = member(member(answer, "result"), "rateLimits");
    ProbeResult result;
    for (const char* key : {"primary", "secondary"}) {
        const json& entry = member(limits, key);
        const json& used = member(entry, "usedPercent");
        if (!used.is_number()) continue;
        UsageWindow window;
        window.id = key;
        window.used_percent = used.get<double>();
        const json& mins = member(entry, "windowDurationMins");
        if (mins.is_number_unsigned()) window.window_mins = mins.get<std::uint64_t>();
        const json& resets = member(entry, "resetsAt");
        if (resets.is_number_unsigned()) {
            const auto value = resets.get<std::uint64_t>();
            if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                window.resets_at = std::to_string(value);
        } else if (resets.is_number_integer()) {
            window.resets_at = std::to_string(resets.get<std::int64_t>());
        }
        result.windows.push_back(std::move(window));
    }
    result.plan = text_of(member(limits, "planType"));
    return result;
}

}  // namespace savrun::usage
