// Agent installation commands of the front end.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/identity.h"
#include "setup/install_cli.h"
#include "setup/latest_versions.h"
#include "setup/update_cli.h"

namespace savrun::setup {

// Always fails: accepting a candidate version locally is not offered here.
Result<nlohmann::ordered_json> candidate_acceptance_cancel(const core::Identity& identity,
                                                           const std::string& acceptance_id);

}  // namespace savrun::setup
