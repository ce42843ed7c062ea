#include "mcp/oauth_tokens.h"
#include "mcp/oauth_tokens_internal.h"

#include <limits>
#include <optional>

#include "base/encoding.h"
#include "base/text.h"
#include "core/account_hold.h"
#include "core/keyring_entry.h"
#include "mcp/mcp_http_internal.h"
#include "mcp/oauth_http.h"
#include "mcp/oauth_state_internal.h"

namespace savrun::mcp {

namespace {

using base::AppError;
using nlohmann::json;
using namespace std::chrono_literals;

// A use that finds a refresh under way waits this long for it at most: the
// refresh's own request is limited to 30 seconds.
constexpr auto kRefreshWait = 45s;

// A token that can be renewed is renewed ahead of its expiry; one that
// cannot is used until it really expires (the margin would make a token of
// 300 s or less useless the moment it was stored).
bool is_due(const OAuthState& state, std::uint64_t now) {
    if (state.expires_at == 0) return false;
    if (!state.refresh_token) return now >= state.expires_at;
    return now > std::numeric_limits<std::uint64_t>::max() - kOAuthRefreshMargin ||
           now + kOAuthRefreshMargin >= state.expires_at;
}

AppError refresh_failed(std::string_view server, std::string_view reason) {
    return AppError("MCP_OAUTH_REFRESH_FAILED",
                    "No se pudo renovar la conexión con «" + std::string(server) + "»: " + std::string(reason));
}

// What the first look at the slot and the stored state found.
struct Look {
    enum Kind { Usable, Expired, Refresh, Busy, FailedMeanwhile } kind = Usable;
    std::uint64_t generation = 0;
    std::uint64_t refreshes_ended = 0;
    std::optional<OAuthState> state;
    std::optional<AppError> failure;
};

// The slot's refresh turn, given back on every way out.
class RefreshTurn {
public:
    RefreshTurn(OAuthSlots& slots, const core::Identity& account, std::string_view server)
        : slots_(slots), account_(account), server_(server) {}
    ~RefreshTurn() {
        if (!ended_) end_locked_elsewhere(AppError("MCP_OAUTH_REFRESH_FAILED", "La renovación terminó sin resultado"));
    }
    // Under the OAuth lock, with the slot at hand.
    void end(OAuthSlot& slot, std::optional<AppError> failure) {
        slot.refreshing = false;
        ++slot.refreshes_ended;
        slot.last_refresh_failure = std::move(failure);
        ended_ = true;
    }
    void end_locked_elsewhere(std::optional<AppError> failure) {
        slots_.with_lock([&](OAuthSlotTable& table) { end(table.slot(account_.user_id, server_), std::move(failure)); });
        slots_.notify_changed();
    }

private:
    OAuthSlots& slots_;
    const core::Identity& account_;
    std::string_view server_;
    bool ended_ = false;
};

Result<Look> look(OAuthSlots& slots, const core::Identity& account, std::string_view server, bool waited) {
    auto hold = TRY(core::AccountHold::acquire(account));
    return slots.with_lock([&](OAuthSlotTable& table) -> Result<Look> {
        auto& slot = table.slot(account.user_id, server);
        Look found;
        found.generation = TRY(use_slot(slot, server));
        if (slot.refreshing) {
            found.kind = Look::Busy;
            found.refreshes_ended = slot.refreshes_ended;
            return found;
        }
        found.state = read_oauth_state(account.user_id, server);
        if (!found.state || !is_due(*found.state, slots.now())) return found;
        if (!found.state->refresh_token) {
            found.kind = Look::Expired;
        } else if (waited) {
            // The refresh waited for left the token due: its failure is
            // this use's too, and nothing is sent again.
            if (slot.last_refresh_failure) {
                found.kind = Look::FailedMeanwhile;
                found.failure = slot.last_refresh_failure;
            }
        } else {
            found.kind = Look::Refresh;
            slot.refreshing = true;
        }
        return found;
    });
}

}  // namespace

std::string form_body(const FormPairs& pairs) {
    std::string body;
    for (const auto& [name, value] : pairs) {
        if (!body.empty()) body += '&';
        body += base::percent_encode(name);
        body += '=';
        body += base::percent_encode(value);
    }
    return body;
}

namespace {

// A token endpoint's answer: its status and its JSON (null when it is none).
struct TokenReply {
    int status = 0;
    json reply;
};

Result<TokenReply> post_token_form(const std::string& url, const FormPairs& pairs) {
    platform::HttpRequest post{
        "POST",
        url,
        {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}},
        form_body(pairs)};
    // The form carries the code verifier or the refresh token: a redirect is
    // answered as it is, never followed.
    auto answer = TRY(oauth_send(std::move(post), false, "MCP_OAUTH_TOKEN_REQUEST_FAILED", ""));
    const auto text = TRY(read_body_limited(answer, kOAuthBodyLimit));
    return TokenReply{answer.head.status, parse_oauth_json(text).value_or(json(nullptr))};
}

Result<json> token_of(const TokenReply& answer) {
    if (answer.status >= 200 && answer.status <= 299 && answer.reply.is_object()) {
        auto it = answer.reply.find("access_token");
        if (it != answer.reply.end() && it->is_string()) return answer.reply;
    }
    return std::unexpected(AppError("MCP_OAUTH_TOKEN_REJECTED", "El servidor no entregó el token (" +
                                                                    base::http_status_text(answer.status) +
                                                                    "): " + oauth_failure_detail(answer.reply)));
}

// RFC 6749 5.2: the grant (here the refresh token) is invalid, expired or
// revoked; no later refresh with it can succeed.
bool grant_refused(const TokenReply& answer) {
    if (answer.status < 400 || answer.status > 499 || !answer.reply.is_object()) return false;
    auto it = answer.reply.find("error");
    return it != answer.reply.end() && it->is_string() && *it == "invalid_grant";
}

AppError connection_expired(std::string_view server) {
    return AppError("MCP_OAUTH_CONNECTION_EXPIRED",
                    "La conexión con «" + std::string(server) + "» venció; vuelve a conectarla en Ajustes → Conectores");
}

}  // namespace

Result<json> request_token(const std::string& url, const FormPairs& pairs) {
    return token_of(TRY(post_token_form(url, pairs)));
}

OAuthState apply_token_response(const OAuthState& state, const json& response, std::uint64_t now) {
    OAuthState next = state;
    auto text = [&](const char* member) -> std::optional<std::string> {
        auto it = response.find(member);
        if (it == response.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    if (!response.is_object()) return next;
    if (auto token = text("access_token")) next.access_token = std::move(*token);
    if (auto refresh = text("refresh_token")) next.refresh_token = std::move(*refresh);
    next.expires_at = 0;
    auto expires = response.find("expires_in");
    // A non-negative integer; a sum past the clock's range counts as unknown.
    if (expires != response.end() && expires->is_number_unsigned()) {
        const auto seconds = expires->get<std::uint64_t>();
        if (seconds <= std::numeric_limits<std::uint64_t>::max() - now) next.expires_at = now + seconds;
    }
    if (auto scope = text("scope")) next.scope = std::move(*scope);
    return next;
}

Result<void> save_oauth_state(std::string_view account, std::string_view server, const OAuthState& state) {
    const std::string text = oauth_state_text(state);
    // A state the reader would refuse is never written: it would read back
    // as no connection at all.
    if (text.size() > kOAuthStateMaxBytes)
        return std::unexpected(
            AppError("MCP_OAUTH_STATE_SERIALIZE_FAILED", "El estado OAuth es demasiado grande para guardarlo"));
    TRY(core::write_secret(account, server, kOAuthStateName, text));
    return core::write_secret(account, server, kAuthorizationName, "Bearer " + state.access_token);
}

Result<void> mcp_oauth_bearer(OAuthSlots& slots, const core::Identity& account, std::string_view server) {
    const auto give_up = std::chrono::steady_clock::now() + 2 * kRefreshWait;
    bool waited = false;
    for (;;) {
        auto found = TRY(look(slots, account, server, waited));
        switch (found.kind) {
            case Look::Usable:
                return {};
            case Look::Expired:
                return std::unexpected(connection_expired(server));
            case Look::FailedMeanwhile:
                return std::unexpected(std::move(*found.failure));
            case Look::Busy: {
                const auto ended = found.refreshes_ended;
                const auto deadline = std::min(give_up, std::chrono::steady_clock::now() + kRefreshWait);
                const bool over = slots.wait_until(deadline, [&](const OAuthSlotTable& table) {
                    const auto* slot = table.find(account.user_id, server);
                    return slot == nullptr || !slot->refreshing || slot->refreshes_ended != ended;
                });
                if (!over && std::chrono::steady_clock::now() >= give_up)
                    return std::unexpected(refresh_failed(server, "otra renovación no terminó a tiempo"));
                waited = true;
                continue;
            }
            case Look::Refresh:
                break;
        }

        RefreshTurn turn(slots, account, server);
        const OAuthState& stored = *found.state;
        auto reply = post_token_form(stored.token_endpoint, {{"grant_type", "refresh_token"},
                                                             {"refresh_token", *stored.refresh_token},
                                                             {"client_id", stored.client_id},
                                                             {"resource", stored.resource}});
        if (reply && grant_refused(*reply)) {
            // A dead refresh token is an expired connection: the same answer
            // as one without a refresh token, and the token is dropped so
            // that the connection no longer reads as renewable (unless a
            // connect replaced the state meanwhile).
            auto expired = connection_expired(server);
            auto hold = core::AccountHold::acquire(account);
            if (!hold) {
                turn.end_locked_elsewhere(hold.error());
                return std::unexpected(std::move(hold).error());
            }
            slots.with_lock([&](OAuthSlotTable& table) {
                auto& slot = table.slot(account.user_id, server);
                (void)commit_slot(slot, found.generation, [&]() -> Result<void> {
                    auto current = read_oauth_state(account.user_id, server);
                    if (!current || current->refresh_token != stored.refresh_token) return {};
                    OAuthState dead = *current;
                    dead.refresh_token.reset();
                    return save_oauth_state(account.user_id, server, dead);
                });
                turn.end(slot, expired);
            });
            slots.notify_changed();
            return std::unexpected(std::move(expired));
        }
        auto response = reply ? token_of(*reply) : Result<json>(std::unexpected(reply.error()));
        if (!response) {
            auto failure = refresh_failed(server, response.error().message());
            turn.end_locked_elsewhere(failure);
            return std::unexpected(std::move(failure));
        }
        const OAuthState next = apply_token_response(stored, *response, slots.now());
        auto hold = core::AccountHold::acquire(account);
        if (!hold) {
            turn.end_locked_elsewhere(hold.error());
            return std::unexpected(std::move(hold).error());
        }
        auto saved = slots.with_lock([&](OAuthSlotTable& table) -> Result<void> {
            auto& slot = table.slot(account.user_id, server);
            auto committed = commit_slot(slot, found.generation,
                                         [&] { return save_oauth_state(account.user_id, server, next); });
            turn.end(slot, committed ? std::nullopt : std::optional<AppError>(committed.error()));
            return committed;
        });
        slots.notify_changed();
        return saved;
    }
}

}  // namespace savrun::mcp
