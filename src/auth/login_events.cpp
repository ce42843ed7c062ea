#include "auth/login_events.h"
#include "auth/login_events_internal.h"

#include <array>

#include "auth/auth_caches.h"
#include "auth/login_text.h"
#include "auth/logins_internal.h"
#include "core/account_hold.h"
#include "core/agent_kind_json.h"

namespace savrun::auth {

namespace {

bool same_login(const LoginEntry& entry, const LoginContext& context) {
    return entry.owner.user_id == context.identity.user_id && entry.owner.generation == context.identity.generation &&
           entry.login_id == context.login_id;
}

// The account's read lock while the sign-in may still report.
Result<core::AccountHold> hold_reporting_account(const LoginContext& context) {
    auto hold = TRY(core::AccountHold::acquire(context.identity));
    if (context.agent == core::AgentKind::Antigravity) {
        if (auto access = core::check_agy_owner(context.identity.user_id); !access.allowed())
            return std::unexpected(access.refusal_error());
    }
    return hold;
}

Result<void> insert_checked(const LoginContext& context, LoginEntry entry) {
    const auto hold = TRY(hold_reporting_account(context));
    std::lock_guard guard(context.logins->lock);
    context.logins->table.insert_or_assign(context.agent, std::move(entry));
    return {};
}

}  // namespace

nlohmann::ordered_json login_event_payload(const LoginContext& context, std::string_view text) {
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    core::json_write_identity_field(payload, context.identity);
    payload["loginId"] = context.login_id;
    core::json_write_agent_field(payload, "agent", context.agent);
    payload["text"] = text;
    return payload;
}

void emit_login_event(const LoginContext& context, std::string_view name, std::string_view text) {
    const auto& sink = context.logins->events;
    if (!sink) return;
    ignore_failure(sink->emit(name, login_event_payload(context, text)), "a page that misses an event asks again");
}

namespace {

void emit_for_current_account(const LoginContext& context, std::string_view name, std::string_view text) {
    auto hold = core::AccountHold::acquire(context.identity);
    if (hold) emit_login_event(context, name, text);
}

}  // namespace

void emit_login_output(const LoginContext& context, std::string_view text) {
    emit_for_current_account(context, kLoginOutputEvent, text);
}

void emit_login_url(const LoginContext& context, std::string_view text) {
    emit_for_current_account(context, kLoginUrlEvent, text);
}

void emit_login_progress(const LoginContext& context, unsigned stage, std::uint64_t done, std::uint64_t total) {
    static constexpr std::array<std::string_view, 4> kStages = {"download", "verify", "extract", "done"};
    if (stage >= kStages.size()) return;
    emit_for_current_account(context, kLoginProgressEvent,
                             std::string(kStages[stage]) + "|" + std::to_string(done) + "|" + std::to_string(total));
}

void answer_cursor_query(const LoginContext& context, LoginInput& input) {
    auto hold = hold_reporting_account(context);
    if (!hold) return;
    ignore_failure(input.write_all(kCursorAnswer), "a program that stopped reading asks no more");
}

void process_login_output(const LoginContext& context, std::string_view bytes) {
    auto hold = hold_reporting_account(context);
    if (!hold) return;
    std::lock_guard guard(context.logins->lock);
    auto it = context.logins->table.find(context.agent);
    if (it == context.logins->table.end() || !same_login(it->second, context)) return;
    for (const auto& event : scan_login_chunk(bytes)) emit_login_event(context, event.name, event.text);
}

void mark_login_process_ended(Logins& logins, core::AgentKind agent, std::uint32_t pid) {
    std::lock_guard guard(logins.lock);
    auto it = logins.table.find(agent);
    if (it != logins.table.end() && it->second.pid == pid) it->second.pid = 0;
}

void finish_login(const LoginContext& context, std::uint32_t pid, bool ok) {
    std::optional<LoginEntry> taken;
    {
        std::lock_guard guard(context.logins->lock);
        auto it = context.logins->table.find(context.agent);
        if (it == context.logins->table.end()) return;
        const auto& entry = it->second;
        if ((entry.pid != 0 && entry.pid != pid) || !same_login(entry, context)) return;
        taken = take_login(context.logins->table, context.agent);
    }
    taken.reset();
    auto hold = hold_reporting_account(context);
    if (!hold) return;
    forget_agent_auth(context.agent);
    emit_login_event(context, kLoginDoneEvent, ok ? "ok" : "error");
}

Result<void> register_visible_login(const LoginContext& context, std::uint32_t pid) {
    return insert_checked(context, LoginEntry{context.login_id, context.identity, pid, LoginInput::discard(), ""});
}

Result<void> register_console_login(const LoginContext& context, std::uint32_t pid,
                                    std::shared_ptr<LoginInput> input) {
    return insert_checked(context, LoginEntry{context.login_id, context.identity, pid, std::move(input), "\r"});
}

}  // namespace savrun::auth
