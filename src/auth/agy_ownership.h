// Antigravity's single session on this machine, tied to one Savrun account:
// what the ownership commands (adoption, take-over) and the logout share,
// and the adoption command itself.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "auth/agent_auth.h"
#include "auth/auth_status.h"
#include "base/error.h"
#include "core/identity.h"

namespace savrun::auth {

// A failure whose undo failed too: the failure's human message, then
// " Además no se pudo <undo_words>: " and the undo's "[CODE] message";
// params "resultado" (the message) and "motivo" (the undo's text).
base::AppError undo_failed_error(std::string code, std::string_view failure_text, const base::AppError& undo,
                                 std::string_view undo_words);

// AUTH_TASK_FAILED: a blocking job ended without a result; `reason` as
// message and as "motivo".
base::AppError auth_task_failed(std::string_view reason);

// Antigravity's sign-in status for the account, asked afresh and stored
// (the caller holds Antigravity's session lock): the probe's answer, or the
// error of storing it (the status changed meanwhile, the account changed).
Result<AuthStatus> agy_status_now(AgentAuth& auth, const core::Identity& identity);

// Runs a command's blocking job and answers as the ownership and logout
// commands do: AUTH_TASK_FAILED when the job threw instead of answering;
// otherwise the account's check (IDENTITY_CHANGED, ACCOUNT_REQUIRED) before
// the job's own answer, a success text as a JSON string.
template <class Job>
Result<nlohmann::ordered_json> answer_auth_job(const core::Identity& identity, Job&& job) {
    std::optional<Result<std::string>> outcome;
    try {
        outcome.emplace(job());
    } catch (const std::exception& e) {
        return std::unexpected(auth_task_failed(e.what()));
    } catch (...) {
        return std::unexpected(auth_task_failed("La tarea terminó sin resultado"));
    }
    TRY(core::require_identity(identity));
    auto text = TRY(std::move(*outcome));
    return nlohmann::ordered_json(std::move(text));
}

// The command: the signed-in account takes an Antigravity session that no
// account owns; a recorded owner (the caller's own too), an unreadable or a
// damaged owner file refuse it. Without a session to take, the claim is
// undone.
Result<nlohmann::ordered_json> agy_adopt(AgentAuth& auth, const std::optional<core::Identity>& identity);

}  // namespace savrun::auth
