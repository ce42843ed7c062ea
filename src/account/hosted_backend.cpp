// The hosted backend this program is built for. Its address and publishable
// key are build settings (CMake options SAVRUN_HOSTED_URL and
// SAVRUN_HOSTED_PUBLISHABLE_KEY). This file holds nothing else, so that a
// test build can compile it with settings of its own.
#include <nlohmann/json.hpp>

#include "account/backend_config.h"

#ifndef SAVRUN_HOSTED_URL
#define SAVRUN_HOSTED_URL ""
#endif
#ifndef SAVRUN_HOSTED_PUBLISHABLE_KEY
#define SAVRUN_HOSTED_PUBLISHABLE_KEY ""
#endif

namespace savrun::account {

BuiltInHostedConfig built_in_hosted_config() {
    nlohmann::ordered_json document;
    document["url"] = SAVRUN_HOSTED_URL;
    document["publishableKey"] = SAVRUN_HOSTED_PUBLISHABLE_KEY;
    return {document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
            "CMakeLists.txt (SAVRUN_HOSTED_URL, SAVRUN_HOSTED_PUBLISHABLE_KEY)"};
}

}  // namespace savrun::account
