// Project-side commands of the front end.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/identity.h"

namespace savrun::workspace {

// The account's chat folder (data folder, "chats", user id), created when
// missing; its path as text. The same for both backends.
Result<nlohmann::ordered_json> chat_dir(const std::optional<core::Identity>& identity);

}  // namespace savrun::workspace
