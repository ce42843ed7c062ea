#include "core/ui_state.h"

#include <nlohmann/json.hpp>

#include "base/json_depth.h"
#include "base/text.h"
#include "core/atomic_write.h"
#include "core/data_dir.h"
#include "platform/small_file.h"

namespace savrun::core {

namespace {

constexpr std::string_view kEmpty = "{}";
constexpr std::string_view kKeyPrefix = "savrun.";
// The state is UTF-8 without a byte-order mark.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

base::AppError invalid_preferences() { return base::AppError::plain("Preferencias de la interfaz inválidas"); }

}  // namespace

Result<std::string> read_ui_state() {
    const auto path = TRY(ui_state_path());
    auto content = platform::read_small_file(path, kUiStateMaxBytes);
    if (!content) {
        if (content.error() == std::errc::no_such_file_or_directory) return std::string(kEmpty);
        if (content.error() == platform::SmallFileError::too_large) return std::string(kEmpty);
        return std::unexpected(base::AppError::plain("No se pudo leer ui-state.json"));
    }
    if (!base::is_valid_utf8(*content)) return std::unexpected(base::AppError::plain("ui-state.json no es texto válido"));
    if (content->starts_with(kByteOrderMark)) return std::unexpected(invalid_preferences());
    // The page parses this text itself: one it could not parse safely is
    // answered as no preferences.
    auto value = base::parse_json_within_depth<nlohmann::json>(*content, base::kStoredJsonMaxDepth);
    if (!value || !value->is_object()) return std::string(kEmpty);
    return std::move(*content);
}

Result<void> write_ui_state(std::string_view json) {
    const auto path = TRY(ui_state_path());
    if (json.size() > kUiStateMaxBytes)
        return std::unexpected(base::AppError::plain("Las preferencias de la interfaz exceden el tamaño permitido"));
    if (json.starts_with(kByteOrderMark)) return std::unexpected(invalid_preferences());
    auto value = base::parse_json_within_depth<nlohmann::json>(json, base::kStoredJsonMaxDepth);
    if (!value || !value->is_object()) return std::unexpected(invalid_preferences());
    for (const auto& [key, member] : value->items()) {
        if (!key.starts_with(kKeyPrefix) || !member.is_string())
            return std::unexpected(base::AppError::plain("Solo se guardan claves «savrun.*» con texto"));
    }
    return write_atomic(path, json);
}

}  // namespace savrun::core
