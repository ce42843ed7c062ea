// The pieces of the sign-in commands that stand on the registry: the error
// value the two start commands answer with, and typed text sent to a
// running sign-in.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "auth/logins.h"

namespace savrun::auth {

// The longest loginId, in UTF-8 bytes.
inline constexpr std::size_t kLoginIdMaxBytes = 80;

// The failure of `open_login` and `start_login` as the window receives it:
// {"code", "reason", "access"}.
struct LoginRefusal {
    nlohmann::ordered_json payload;
};
// The account the start commands act for, or why they may not start.
using LoginGate = std::expected<core::Identity, LoginRefusal>;

// The most typed text (once trimmed) a sign-in is sent at once.
inline constexpr std::size_t kLoginInputMaxBytes = 4096;

}  // namespace savrun::auth
