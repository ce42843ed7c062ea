#include "agents/run_result.h"

namespace savrun::agents {

std::string_view run_failure_label(RunFailure failure) {
    switch (failure) {
        case RunFailure::Cancelled: return "cancelled";
        case RunFailure::Timeout: return "timeout";
        case RunFailure::Stalled: return "stalled";
        case RunFailure::Limit: return "limit";
        case RunFailure::Auth: return "auth";
        case RunFailure::Api: return "api";
        case RunFailure::Unconfirmed: return "unconfirmed";
        case RunFailure::Network: return "network";
        case RunFailure::Error: return "error";
    }
    return "error";
}

RunResult not_launched_result(std::uint64_t duration_ms) {
    RunResult result;
    result.stderr_text = kNotLaunchedText;
    result.failure = RunFailure::Cancelled;
    result.duration_ms = duration_ms;
    return result;
}

nlohmann::ordered_json run_result_json(const RunResult& result) {
    using Json = nlohmann::ordered_json;
    Json out = Json::object();
    out["exitCode"] = result.exit_code ? Json(*result.exit_code) : Json(nullptr);
    out["stdout"] = result.stdout_text;
    out["stderr"] = result.stderr_text;
    out["failure"] = result.failure ? Json(run_failure_label(*result.failure)) : Json(nullptr);
    out["durationMs"] = result.duration_ms;
    if (result.usage) {
        Json usage = Json::object();
        usage["input"] = result.usage->input;
        usage["cached"] = result.usage->cached;
        usage["output"] = result.usage->output;
        out["usage"] = std::move(usage);
    } else {
        out["usage"] = nullptr;
    }
    Json calls = Json::array();
    for (const auto& call : result.graph_calls) {
        Json item = Json::object();
        item["tool"] = call.tool;
        item["input"] = call.input;
        item["tokens"] = call.tokens;
        item["rawTokens"] = call.raw_tokens;
        item["files"] = call.files;
        calls.push_back(std::move(item));
    }
    out["graphCalls"] = std::move(calls);
    out["sessionId"] = result.session_id ? Json(*result.session_id) : Json(nullptr);
    out["progress"] = result.progress;
    out["toolsUsed"] = tools_used_json(result.tools_used);
    out["steps"] = steps_json(result.steps);
    return out;
}

}  // namespace savrun::agents
