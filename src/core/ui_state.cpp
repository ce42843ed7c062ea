#include "core/ui_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "core/atomic_write.h"
#include "core/data_dir.h"
#include "base/text.h"

namespace savrun::core {

namespace {

constexpr std::string_view kEmpty = "{}";
constexpr std::string_view kKeyPrefix = "savrun.";

enum class ReadOutcome { Missing, TooLarge, Failed, Read };

// Reads at most one byte past the limit, so an oversized file is never
// loaded whole.
ReadOutcome read_bounded(const fs::path& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? ReadOutcome::Missing : ReadOutcome::Failed;
    char buf[65536];
    for (;;) {
        const auto n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return ReadOutcome::Failed;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        if (out.size() > kUiStateMaxBytes) {
            ::close(fd);
            return ReadOutcome::TooLarge;
        }
    }
    ::close(fd);
    return ReadOutcome::Read;
}

}  // namespace

TextResult<std::string> read_ui_state() {
    const auto path = SAVRUN_TRY(ui_state_path());
    std::string content;
    switch (read_bounded(path, content)) {
        case ReadOutcome::Missing: return std::string(kEmpty);
        case ReadOutcome::TooLarge: return std::string(kEmpty);
        case ReadOutcome::Failed: return std::unexpected(std::string("No se pudo leer ui-state.json"));
        case ReadOutcome::Read: break;
    }
    if (!base::is_valid_utf8(content)) return std::unexpected(std::string("ui-state.json no es texto válido"));
    auto value = nlohmann::json::parse(content, nullptr, /*allow_exceptions=*/false);
    if (!value.is_object()) return std::string(kEmpty);
    return content;
}

TextResult<void> write_ui_state(std::string_view json) {
    const auto path = SAVRUN_TRY(ui_state_path());
    if (json.size() > kUiStateMaxBytes)
        return std::unexpected(std::string("Las preferencias de la interfaz exceden el tamaño permitido"));
    auto value = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
    if (!value.is_object()) return std::unexpected(std::string("Preferencias de la interfaz inválidas"));
    for (const auto& [key, member] : value.items()) {
        if (!key.starts_with(kKeyPrefix) || !member.is_string())
            return std::unexpected(std::string("Solo se guardan claves «savrun.*» con texto"));
    }
    if (auto written = write_atomic(path, json); !written)
        return std::unexpected(written.error().into_app_error().into_string());
    return {};
}

}  // namespace savrun::core
