#include "setup/commands.h"

namespace savrun::setup {

TextResult<nlohmann::ordered_json> candidate_acceptance_cancel(const core::Identity&, const std::string&) {
    return std::unexpected(
        std::string("La aceptación local solo está disponible en compilaciones de desarrollo para macOS"));
}

}  // namespace savrun::setup
