#include "account/account_switch.h"

#include <filesystem>

#include "account/auth_executor.h"
#include "account/saved_accounts.h"
#include "account/session_slots.h"
#include "account/sign_in_attempts.h"
#include "core/agent_kind.h"
#include "core/agent_secrets.h"
#include "core/identity.h"
#include "core/keyring_entry.h"
#include "core/secret_index.h"
#include "usage/agy_profile.h"

namespace savrun::account {

namespace {

std::string switch_invalidated() {
    return base::AppError::from_text("ACCOUNT_SWITCH_INVALIDATED", "Cambio de cuenta invalidado");
}

// Makes the refreshed target the current account and its stored session,
// stopping at the first failure.
TextResult<void> activate_target(const Session& target, std::uint64_t number) {
    SAVRUN_TRY_VOID(core::set_current_account(target.user_id));
    SAVRUN_TRY_VOID(store_current_slot(target));
    SAVRUN_TRY_VOID(delete_session_slot(target.user_id));
    if (!sign_in_attempt_is_current(number)) return std::unexpected(switch_invalidated());
    return {};
}

// Puts the previous account back after a failed activation; answers the
// combined failure.
std::string roll_back_switch(ActiveSessionLock& held, const Session& target,
                             const std::optional<Session>& previous, std::string failure) {
    std::vector<std::string> failures{std::move(failure)};
    auto note = [&](const TextResult<void>& step) {
        if (!step) failures.push_back(step.error());
        return step.has_value();
    };
    note(write_session_slot(target.user_id, target));
    const bool cleared = note(core::set_current_account(std::nullopt));
    const bool stored = note(store_current_slot(previous));
    bool restored = false;
    if (cleared && stored) {
        restored = note(core::set_current_account(previous ? std::optional(previous->user_id) : std::nullopt));
    } else {
        failures.push_back(base::AppError::from_text("ACCOUNT_IDENTITY_RESTORE_FAILED",
                                                     "No se pudo restaurar la identidad anterior"));
    }
    if (!restored) {
        held.session().reset();
        note(core::set_current_account(std::nullopt));
        note(persist_active_session(std::nullopt));
    }
    return recovery_error(failures);
}

TextResult<AccountUser> switch_locked(ActiveSessionLock& held, ParkedSessions& parked, const std::string& user_id,
                                      std::uint64_t number) {
    if (!sign_in_attempt_is_current(number)) return std::unexpected(switch_invalidated());
    if (held.session() && held.session()->user_id == user_id)
        return std::unexpected(base::AppError::from_text("ACCOUNT_ALREADY_ACTIVE", "La cuenta ya está activa"));
    auto list = SAVRUN_TRY(read_saved_account_list());
    auto target = SAVRUN_TRY(load_parked_session(parked, user_id));
    if (!target) {
        remove_saved_account(list, user_id);
        SAVRUN_TRY_VOID(write_saved_accounts(list));
        return std::unexpected(base::AppError::from_text("ACCOUNT_SAVED_MISSING",
                                                         "La cuenta guardada falta o está dañada; vuelve a entrar"));
    }
    upsert_saved_account(list, *target);
    SAVRUN_TRY_VOID(write_saved_accounts(list));

    auto answer = SAVRUN_TRY(backend_auth_call("POST", "token?grant_type=refresh_token",
                                               nlohmann::json{{"refresh_token", target->refresh_token}},
                                               std::nullopt));
    auto refreshed = SAVRUN_TRY(parse_session_answer(answer));
    if (refreshed.user_id != user_id || !is_canonical_account_id(refreshed.user_id))
        return std::unexpected(base::AppError::from_text("ACCOUNT_REFRESH_IDENTITY_INVALID",
                                                         "La renovación no devolvió la misma identidad válida"));
    if (refreshed.name.empty()) refreshed.name = target->name;
    parked.insert_or_assign(user_id, refreshed);
    SAVRUN_TRY_VOID(write_session_slot(user_id, refreshed));
    if (!sign_in_attempt_is_current(number)) return std::unexpected(switch_invalidated());

    const std::optional<Session> previous = held.session();
    if (previous) {
        SAVRUN_TRY_VOID(write_session_slot(previous->user_id, *previous));
        parked.erase(previous->user_id);
        upsert_saved_account(list, *previous);
    }
    upsert_saved_account(list, refreshed);
    SAVRUN_TRY_VOID(write_saved_accounts(list));
    if (!sign_in_attempt_is_current(number)) return std::unexpected(switch_invalidated());

    if (auto activated = activate_target(refreshed, number); !activated)
        return std::unexpected(roll_back_switch(held, refreshed, previous, activated.error()));
    held.session() = refreshed;
    parked.erase(user_id);
    return account_user_of(refreshed);
}

}  // namespace

TextResult<std::optional<Session>> load_parked_session(const ParkedSessions& parked, const std::string& id) {
    if (auto it = parked.find(id); it != parked.end()) return std::optional<Session>(it->second);
    auto stored = read_session_slot(id);
    const bool unusable = stored ? (*stored && (*stored)->user_id != id)
                                 : (stored.error().starts_with(std::string(kDamagedSlotPrefix) + ":") ||
                                    stored.error() == kSlotOfAnotherUserText);
    if (unusable) {
        SAVRUN_TRY_VOID(delete_session_slot(id));
        return std::optional<Session>();
    }
    if (!stored) return std::unexpected(stored.error());
    return *stored;
}

TextResult<void> store_current_slot(const std::optional<Session>& session) {
    if (!session) return persist_active_session(std::nullopt);
    SAVRUN_TRY_VOID(write_session_slot(kCurrentSlot, *session));
    return delete_session_file();
}

TextResult<std::vector<AccountUser>> list_switchable_accounts() {
    auto held = lock_active_session();
    TakenParkedSessions parked(held);
    const auto original = SAVRUN_TRY(read_saved_account_list());
    auto merged = original;
    for (const auto& [id, session] : parked.map()) upsert_saved_account(merged, session);

    SavedAccounts kept;
    std::vector<AccountUser> answered;
    for (const auto& entry : merged) {
        if (held.session() && entry.id == held.session()->user_id) {
            kept.push_back(entry);
            continue;
        }
        auto session = SAVRUN_TRY(load_parked_session(parked.map(), entry.id));
        if (!session) continue;
        kept.push_back({session->user_id, session->email, session->name});
        answered.push_back(account_user_of(*session));
    }
    if (kept != original) SAVRUN_TRY_VOID(write_saved_accounts(kept));
    return answered;
}

TextResult<AccountUser> switch_account(const std::string& user_id) {
    SAVRUN_TRY_VOID(check_account_id(user_id));
    // Taken before waiting for the lock: a switch asked for while a sign-in
    // runs makes that sign-in stale.
    const auto number = next_sign_in_attempt();
    raise_oauth_cancel();
    auto held = lock_active_session();
    TakenParkedSessions parked(held);
    return switch_locked(held, parked.map(), user_id, number);
}

TextResult<void> forget_account(const std::string& user_id) {
    SAVRUN_TRY_VOID(check_account_id(user_id));
    auto held = lock_active_session();
    invalidate_sign_ins();
    TakenParkedSessions parked(held);
    if (held.session() && held.session()->user_id == user_id)
        return std::unexpected(base::AppError::from_text("ACCOUNT_ACTIVE_FORGET_DENIED",
                                                         "Cierra la sesión activa antes de olvidarla"));
    // Both read before anything is deleted.
    auto list = SAVRUN_TRY(read_saved_account_list());
    const auto profile = SAVRUN_TRY(core::account_profile_dir(user_id));

    for (auto kind : core::kAllAgents)
        for (const auto& name : core::api_key_env_names(kind))
            SAVRUN_TRY_VOID(core::delete_secret_checked(user_id, core::kAgentSecretsNamespace, name));
    for (const auto& secret : SAVRUN_TRY(core::read_secret_index(user_id)))
        SAVRUN_TRY_VOID(core::delete_secret_checked(user_id, secret.ns, secret.name));
    std::error_code ec;
    std::filesystem::remove_all(profile, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        const std::string reason = base::io_error_text(ec);
        return std::unexpected(
            base::AppError("ACCOUNT_PROFILE_DELETE_FAILED", reason).param("motivo", reason).into_string());
    }
    SAVRUN_TRY_VOID(usage::delete_agy_profile(user_id));
    SAVRUN_TRY_VOID(delete_session_slot(user_id));
    parked.map().erase(user_id);
    remove_saved_account(list, user_id);
    return write_saved_accounts(list);
}

}  // namespace savrun::account
