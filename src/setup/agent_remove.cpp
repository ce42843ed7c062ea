#include "setup/agent_remove.h"

#include <algorithm>
#include <array>

#include "auth/auth.h"
#include "base/utf8.h"
#include "core/account_hold.h"
#include "core/agent_secrets.h"
#include "core/child_env.h"
#include "core/cli_runner.h"
#include "core/keyring_entry.h"
#include "core/profiles.h"
#include "core/refreshed_path.h"
#include "platform/file_removal.h"
#include "platform/process_stop.h"
#include "setup/install_cli.h"
#include "setup/install_cli_internal.h"

namespace savrun::setup {

namespace {

using core::AgentKind;
using Json = nlohmann::ordered_json;

// How long an npm uninstall may take, in minutes.
constexpr std::uint64_t kUninstallMinutes = 5;
// Entries of the local acceptance folder looked at, at most.
constexpr std::size_t kAcceptanceEntriesMax = 4096;
constexpr std::string_view kAcceptanceFolder = "aceptacion-local-v1";
// The install folders an uninstall deletes by name.
constexpr std::array<std::string_view, 4> kDeletableFolderNames = {"agy", "claude", "servidor", "Ollama.app"};

std::string failure_text(const fs::path& path, const std::error_code& ec) {
    return display_path(path) + ": " + base::io_error_text(ec);
}

bool not_found(const std::error_code& ec) { return ec == std::errc::no_such_file_or_directory; }

// A folder with everything in it; links inside or in its place go
// themselves, never what they lead to. Nothing there is no error.
std::error_code remove_folder(const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    return not_found(ec) ? std::error_code() : ec;
}

bool is_real_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(path, ec));
}

// Removes the folder only when it is a real folder and empty.
void remove_if_empty(const fs::path& folder) {
    std::error_code ec;
    if (is_real_folder(folder)) fs::remove(folder, ec);
}

void delete_agent_api_keys(const core::Identity& identity, AgentKind agent) {
    for (const auto& name : core::api_key_env_names(agent))
        core::delete_secret(identity.user_id, core::kAgentSecretsNamespace, name);
}

// Each candidate run's folder for the agent under "aceptacion-local-v1"
// beside its profile folder, and the run's folder once it is empty.
void remove_acceptance_data(const fs::path& profile, std::string_view name, std::vector<RemovalWarning>& warnings) {
    const auto runs = profile.parent_path() / std::string(kAcceptanceFolder);
    if (!is_real_folder(runs)) return;
    std::error_code ec;
    fs::directory_iterator it(runs, ec);
    std::size_t seen = 0;
    for (; !ec && it != fs::directory_iterator() && seen < kAcceptanceEntriesMax; it.increment(ec), ++seen) {
        const auto run = it->path();
        if (!is_real_folder(run)) continue;
        const auto own = run / std::string(name);
        if (auto err = remove_folder(own)) {
            warnings.push_back({"profile", failure_text(own, err)});
            continue;
        }
        remove_if_empty(run);
    }
    remove_if_empty(runs);
}

std::optional<RemovalWarning> run_npm_uninstall(const RemovalAction& step, const core::Identity& identity) {
    const auto npm = core::find_in_path("npm");
    if (!npm) return RemovalWarning{"npm", program_missing_error().into_string()};
    auto command = core::temp_dir_command(*npm);
    command.arg("uninstall").arg("-g").arg("--prefix").arg(step.path.string()).arg(step.name);
    auto run = core::run_cli_output_tail(identity, std::move(command), kUninstallMinutes);
    if (!run) return RemovalWarning{"npm", run.error().into_string()};
    return std::nullopt;
}

std::optional<RemovalWarning> run_step(const RemovalAction& step, const core::Identity& identity) {
    using Kind = RemovalAction::Kind;
    switch (step.kind) {
        case Kind::Kill:
            ignore_failure(platform::kill_own_processes_named(step.name),
                           "whether anything was running changes nothing");
            return std::nullopt;
        case Kind::Winget: return RemovalWarning{"winget", "winget no está disponible en este sistema"};
        case Kind::Npm: return run_npm_uninstall(step, identity);
        case Kind::File:
            if (auto ec = platform::remove_file(step.path); ec && !not_found(ec))
                return RemovalWarning{"file", failure_text(step.path, ec)};
            return std::nullopt;
        case Kind::Dir:
            if (!folder_deletion_allowed(step.path))
                return RemovalWarning{"dir", display_path(step.path) + ": ruta no permitida"};
            if (auto ec = remove_folder(step.path)) return RemovalWarning{"dir", failure_text(step.path, ec)};
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

Json RemovalOutcome::to_json() const {
    Json out = Json::object();
    out["uninstalled"] = uninstalled;
    if (not_installed) out["notInstalled"] = true;
    out["warnings"] = Json::array();
    for (const auto& w : warnings) {
        Json item = Json::object();
        item["kind"] = w.kind;
        item["detail"] = base::utf8_lossy(w.detail);
        out["warnings"].push_back(std::move(item));
    }
    return out;
}

bool folder_deletion_allowed(const fs::path& folder) {
    std::vector<std::string> parts;
    for (const auto& part : folder) {
        const auto text = part.string();
        if (text == "." || text == ".." || text.empty()) return false;
        parts.push_back(text);
    }
    if (parts.size() < 3) return false;
    if (parts[parts.size() - 2] == "acp-agentes") return true;
    for (auto name : kDeletableFolderNames)
        if (parts.back() == name) return true;
    return false;
}

RemovalOutcome carry_out_uninstall(const RemovalPlan& plan, const core::Identity& identity) {
    RemovalOutcome outcome;
    const bool anything = plan.manual || std::ranges::any_of(plan.actions, [](const RemovalAction& step) {
                              return step.kind != RemovalAction::Kind::Kill;
                          });
    if (!anything) {
        outcome.not_installed = true;
        return outcome;
    }
    outcome.uninstalled = true;
    for (const auto& step : plan.actions) {
        if (auto warning = run_step(step, identity)) {
            outcome.warnings.push_back(std::move(*warning));
            outcome.uninstalled = false;
        }
    }
    if (plan.manual) {
        outcome.warnings.push_back({"manual", display_path(*plan.manual)});
        outcome.uninstalled = false;
    }
    return outcome;
}

namespace {

Result<Json> removal_job(AgentKind agent, bool uninstall, const core::Identity& account,
                         const AgySessionRemover& remove_agy_session) {
    const auto plan = build_removal_plan(agent, account, RemovalEnv::from_process());
    {
        // An account switch cannot slip between the check and the deletion
        // of this account's keys.
        const auto hold = TRY(core::AccountHold::acquire(account));
        delete_agent_api_keys(account, agent);
    }

    RemovalOutcome outcome;
    if (auto name = removal_profile_name(agent)) {
        const auto profile = TRY(core::profile_dir(account, *name));
        if (auto ec = remove_folder(profile)) outcome.warnings.push_back({"profile", failure_text(profile, ec)});
        if (agent == AgentKind::Kimi || agent == AgentKind::Grok)
            remove_acceptance_data(profile, *name, outcome.warnings);
    }
    if (agent == AgentKind::Antigravity && remove_agy_session) {
        if (auto removed = remove_agy_session(account.user_id); !removed)
            outcome.warnings.push_back({"session", removed.error().message()});
    }
    auth::forget_agent_auth(agent);

    if (uninstall) {
        auto steps = carry_out_uninstall(plan, account);
        outcome.uninstalled = steps.uninstalled;
        outcome.not_installed = steps.not_installed;
        for (auto& w : steps.warnings) outcome.warnings.push_back(std::move(w));
    }
    return outcome.to_json();
}

base::AppError removal_failed(std::string_view reason) {
    return base::AppError("AGENTS_REMOVE_FAILED", std::string(reason)).param("motivo", reason);
}

}  // namespace

Result<Json> agent_remove(AgentKind agent, bool uninstall, const std::optional<core::Identity>& identity,
                          const AgySessionRemover& remove_agy_session) {
    const auto account = TRY(core::require_identity(identity));
    // A job that ends without an answer of its own is the command's failure,
    // never a crash of the shell.
    std::optional<Result<Json>> outcome;
    try {
        outcome.emplace(removal_job(agent, uninstall, account, remove_agy_session));
    } catch (const std::exception& e) {
        return std::unexpected(removal_failed(e.what()));
    } catch (...) {
        return std::unexpected(removal_failed("La tarea terminó sin resultado"));
    }
    auto answer = TRY(std::move(*outcome));
    // The removal has happened all the same when the account changed meanwhile.
    TRY(core::require_identity(account));
    return answer;
}

}  // namespace savrun::setup
