#include "agents/acp_run_result.h"

#include "agents/agy_acp_route.h"
#include "agents/agy_acp_route_internal.h"
#include "agents/run_failure.h"
#include "agents/run_steps.h"

namespace savrun::agents {

RunResult acp_run_result(const acp::AcpRunOutcome& outcome, std::chrono::steady_clock::time_point start) {
    RunResult result;
    if (outcome.exited) result.exit_code = outcome.exit_code;
    result.stdout_text = outcome.output;
    result.stderr_text = outcome.error ? *outcome.error : outcome.stderr_text;
    result.failure = outcome.reason ? failure_class(outcome.reason)
                                    : classify_run_failure(outcome.ok, outcome.error.value_or(""), outcome.stderr_text);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    result.duration_ms =
        elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    result.session_id = outcome.session_id;
    result.progress = extract_progress_notes(outcome.answer);
    return result;
}

}  // namespace savrun::agents
