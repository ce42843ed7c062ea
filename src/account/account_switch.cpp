#include "account/account_switch.h"

#include <filesystem>

#include "account/accounts.h"
#include "account/auth_executor.h"
#include "account/saved_accounts.h"
#include "core/agent_kind.h"
#include "core/agent_secrets.h"
#include "core/identity.h"
#include "core/keyring_entry.h"
#include "core/secret_index.h"
#include "usage/usage.h"

namespace savrun::account {

namespace {

using base::AppError;

AppError switch_invalidated() { return AppError("ACCOUNT_SWITCH_INVALIDATED", "Cambio de cuenta invalidado"); }

// Makes the refreshed target the current account and its stored session,
// stopping at the first failure.
Result<void> activate_target(Accounts& accounts, const Session& target, std::uint64_t number) {
    TRY(core::set_current_account(target.user_id));
    TRY(store_current_slot(accounts, target));
    TRY(accounts.slots.remove(target.user_id));
    if (!accounts.sign_ins.is_current(number)) return std::unexpected(switch_invalidated());
    return {};
}

// Puts the previous account back after a failed activation; answers the
// combined failure.
AppError roll_back_switch(Accounts& accounts, ActiveSessionLock& held, const Session& target,
                          const std::optional<Session>& previous, AppError failure) {
    std::vector<AppError> failures{std::move(failure)};
    auto note = [&](const auto& step) {
        if (!step) failures.push_back(AppError(step.error()));
        return step.has_value();
    };
    note(accounts.slots.write(target.user_id, target));
    const bool cleared = note(core::set_current_account(std::nullopt));
    const bool stored = note(store_current_slot(accounts, previous));
    bool restored = false;
    if (cleared && stored) {
        restored = note(core::set_current_account(previous ? std::optional(previous->user_id) : std::nullopt));
    } else {
        failures.push_back(AppError("ACCOUNT_IDENTITY_RESTORE_FAILED", "No se pudo restaurar la identidad anterior"));
    }
    if (!restored) {
        held.session().reset();
        note(core::set_current_account(std::nullopt));
        note(persist_active_session(accounts, std::nullopt));
    }
    return recovery_error(failures);
}

Result<AccountUser> switch_locked(Accounts& accounts, ActiveSessionLock& held, ParkedSessions& parked,
                                  const std::string& user_id, std::uint64_t number) {
    if (!accounts.sign_ins.is_current(number)) return std::unexpected(switch_invalidated());
    if (held.session() && held.session()->user_id == user_id)
        return std::unexpected(AppError("ACCOUNT_ALREADY_ACTIVE", "La cuenta ya está activa"));
    auto list = TRY(read_saved_account_list());
    auto target = TRY(load_parked_session(accounts, parked, user_id));
    if (!target) {
        remove_saved_account(list, user_id);
        TRY(write_saved_accounts(list));
        return std::unexpected(
            AppError("ACCOUNT_SAVED_MISSING", "La cuenta guardada falta o está dañada; vuelve a entrar"));
    }
    upsert_saved_account(list, *target);
    TRY(write_saved_accounts(list));

    auto answer = TRY(backend_auth_call(accounts, "POST", "token?grant_type=refresh_token",
                                        nlohmann::json{{"refresh_token", target->refresh_token}}, std::nullopt));
    auto refreshed = TRY(parse_session_answer(answer));
    if (refreshed.user_id != user_id || !is_canonical_account_id(refreshed.user_id))
        return std::unexpected(
            AppError("ACCOUNT_REFRESH_IDENTITY_INVALID", "La renovación no devolvió la misma identidad válida"));
    if (refreshed.name.empty()) refreshed.name = target->name;
    parked.insert_or_assign(user_id, refreshed);
    TRY(accounts.slots.write(user_id, refreshed));
    if (!accounts.sign_ins.is_current(number)) return std::unexpected(switch_invalidated());

    const std::optional<Session> previous = held.session();
    if (previous) {
        TRY(accounts.slots.write(previous->user_id, *previous));
        parked.erase(previous->user_id);
        upsert_saved_account(list, *previous);
    }
    upsert_saved_account(list, refreshed);
    TRY(write_saved_accounts(list));
    if (!accounts.sign_ins.is_current(number)) return std::unexpected(switch_invalidated());

    TRY(activate_target(accounts, refreshed, number), [&](auto&& e) { return roll_back_switch(accounts, held, refreshed, previous, e); });
    held.session() = refreshed;
    parked.erase(user_id);
    return account_user_of(refreshed);
}

}  // namespace

Result<std::optional<Session>> load_parked_session(Accounts& accounts, const ParkedSessions& parked,
                                                   const std::string& id) {
    if (auto it = parked.find(id); it != parked.end()) return std::optional<Session>(it->second);
    auto stored = TRY(accounts.slots.inspect(id));
    if (stored.unusable()) {
        TRY(accounts.slots.remove(id));
        return std::optional<Session>();
    }
    return std::move(stored.session);
}

Result<void> store_current_slot(Accounts& accounts, const std::optional<Session>& session) {
    if (!session) return persist_active_session(accounts, std::nullopt);
    TRY(accounts.slots.write(kCurrentSlot, *session));
    return delete_session_file();
}

Result<std::vector<AccountUser>> list_switchable_accounts(Accounts& accounts) {
    auto held = lock_active_session(accounts);
    TakenParkedSessions parked(accounts, held);
    const auto original = TRY(read_saved_account_list());
    auto merged = original;
    for (const auto& [id, session] : parked.map()) upsert_saved_account(merged, session);

    SavedAccounts kept;
    std::vector<AccountUser> answered;
    for (const auto& entry : merged) {
        if (held.session() && entry.id == held.session()->user_id) {
            kept.push_back(entry);
            continue;
        }
        auto session = TRY(load_parked_session(accounts, parked.map(), entry.id));
        if (!session) continue;
        kept.push_back({session->user_id, session->email, session->name});
        answered.push_back(account_user_of(*session));
    }
    if (kept != original) TRY(write_saved_accounts(kept));
    return answered;
}

Result<AccountUser> switch_account(Accounts& accounts, const std::string& user_id) {
    TRY(check_account_id(user_id));
    // Taken before waiting for the lock: a switch asked for while a sign-in
    // runs makes that sign-in stale.
    const auto number = accounts.sign_ins.next();
    accounts.sign_ins.raise_oauth_cancel();
    auto held = lock_active_session(accounts);
    TakenParkedSessions parked(accounts, held);
    return switch_locked(accounts, held, parked.map(), user_id, number);
}

Result<void> forget_account(Accounts& accounts, const std::string& user_id) {
    TRY(check_account_id(user_id));
    auto held = lock_active_session(accounts);
    accounts.sign_ins.invalidate();
    TakenParkedSessions parked(accounts, held);
    if (held.session() && held.session()->user_id == user_id)
        return std::unexpected(AppError("ACCOUNT_ACTIVE_FORGET_DENIED", "Cierra la sesión activa antes de olvidarla"));
    // Both read before anything is deleted.
    auto list = TRY(read_saved_account_list());
    const auto profile = TRY(core::account_profile_dir(user_id));

    for (auto kind : core::kAllAgents)
        for (const auto& name : core::api_key_env_names(kind))
            TRY(core::delete_secret_checked(user_id, core::kAgentSecretsNamespace, name));
    for (const auto& secret : TRY(core::read_secret_index(user_id)))
        TRY(core::delete_secret_checked(user_id, secret.ns, secret.name));
    std::error_code ec;
    std::filesystem::remove_all(profile, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        return std::unexpected(AppError("ACCOUNT_PROFILE_DELETE_FAILED", base::io_error_text(ec)).set_reason_from_io(ec));
    TRY(usage::delete_agy_profile(*accounts.agy_quota_cache, user_id));
    TRY(accounts.slots.remove(user_id));
    parked.map().erase(user_id);
    remove_saved_account(list, user_id);
    return write_saved_accounts(list);
}

}  // namespace savrun::account
