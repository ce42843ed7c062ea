// The only writer and the only remover of the Antigravity owner file
// "agy-dueno.json", the profile lock they share, and the carry-over of an
// owner recorded by the old profile store.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/unique_fd.h"

namespace savrun::auth {

}  // namespace savrun::auth
