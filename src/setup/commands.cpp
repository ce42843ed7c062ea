#include "setup/commands.h"

namespace savrun::setup {

Result<nlohmann::ordered_json> candidate_acceptance_cancel(const core::Identity&, const std::string&) {
    return std::unexpected(
        base::AppError::plain("La aceptación local solo está disponible en compilaciones de desarrollo para macOS"));
}

}  // namespace savrun::setup
