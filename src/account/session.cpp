#include "account/session.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "base/json.h"

namespace savrun::account {

namespace {

bool read_text(const nlohmann::json& object, const char* key, std::string& out) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

}  // namespace

std::optional<std::string> session_to_json(const Session& session) {
    nlohmann::ordered_json out;
    out["access_token"] = session.access_token;
    out["refresh_token"] = session.refresh_token;
    out["expires_at"] = session.expires_at;
    out["user_id"] = session.user_id;
    out["email"] = session.email;
    out["name"] = session.name;
    try {
        return out.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::optional<Session> session_from_json(std::string_view text) {
    auto value = base::parse_json_unique_keys(text);
    if (!value || !value->is_object()) return std::nullopt;
    Session session;
    if (!read_text(*value, "access_token", session.access_token) ||
        !read_text(*value, "refresh_token", session.refresh_token) || !read_text(*value, "user_id", session.user_id) ||
        !read_text(*value, "email", session.email))
        return std::nullopt;
    auto expires = value->find("expires_at");
    if (expires == value->end()) return std::nullopt;
    if (expires->is_number_unsigned()) {
        auto n = expires->get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        session.expires_at = static_cast<std::int64_t>(n);
    } else if (expires->is_number_integer()) {
        session.expires_at = expires->get<std::int64_t>();
    } else {
        return std::nullopt;
    }
    if (auto name = value->find("name"); name != value->end()) {
        if (!name->is_string()) return std::nullopt;
        session.name = name->get<std::string>();
    }
    return session;
}

std::int64_t unix_now() {
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

}  // namespace savrun::account
