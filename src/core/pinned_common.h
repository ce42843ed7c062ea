// What the pinned-folder files share: their failure texts and the name check
// of every descriptor-relative call. Callers see the texts as plain errors.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include "base/error.h"
#include "platform/pinned_fs.h"
#include "platform/unique_fd.h"

namespace savrun::core {

namespace pinned_text {
inline constexpr std::string_view kNeedAbsolute = "Se requiere una raíz absoluta";
inline constexpr std::string_view kLocalOnly = "Solo se permiten raíces de disco locales";
inline constexpr std::string_view kTraversal = "Traversal no permitido";
inline constexpr std::string_view kInvalidPath = "Ruta inválida";
inline constexpr std::string_view kInvalidRoot = "Raíz inválida";
inline constexpr std::string_view kInvalidComponent = "Componente de ruta inválido";
inline constexpr std::string_view kDeviceName = "Nombre de dispositivo no permitido";
inline constexpr std::string_view kNoLinks = "No se permiten enlaces, junctions ni puntos de reanálisis";
inline constexpr std::string_view kNameTooLong = "Nombre de archivo demasiado largo";
inline constexpr std::string_view kTooLarge = "Archivo demasiado grande";
inline constexpr std::string_view kRegularOnly = "Solo se permiten archivos regulares sin enlaces";
inline constexpr std::string_view kCreatePrefix = "Creación relativa: ";
inline constexpr std::string_view kRenamePrefix = "Renombrado relativo: ";
inline constexpr std::string_view kTempLeft = "; no se pudo eliminar el temporal por handle: ";
inline constexpr std::string_view kCopyChanged = "La copia cambió antes de entregarla al agente";
inline constexpr std::string_view kTreeTooDeep = "Demasiados niveles de carpetas";
}  // namespace pinned_text

namespace pinned_detail {
inline std::unexpected<base::AppError> fail(std::string_view text) {
    return std::unexpected(base::AppError::plain(std::string(text)));
}
inline std::unexpected<base::AppError> fail(const std::error_code& err) {
    return std::unexpected(base::AppError::plain(base::io_error_text(err)));
}
}  // namespace pinned_detail

// A name safe for a descriptor-relative call: one component of at most 255
// UTF-16 units.
Result<void> check_relative_name(std::string_view name);

// A node opened for reading (never through a link, never a folder) with what
// its one look at it found, so that the checks after it need no second look.
struct ReadableNode {
    platform::UniqueFd fd;
    platform::NodeInfo info;
};
Result<ReadableNode> open_readable_at(const platform::UniqueFd& folder, std::string_view name);

}  // namespace savrun::core
