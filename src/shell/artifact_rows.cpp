#include "shell/artifact_rows.h"

#include "shell/invocation.h"

namespace savrun::shell {

workspace::ArtifactBackend artifact_backend(account::Accounts& accounts) {
    return [&accounts](const workspace::ArtifactRequest& request) -> Result<nlohmann::json> {
        auto answer = TRY(account::backend_rest_call(
            accounts, account::DbRequest{request.identity, request.method, request.table, request.query, request.body},
            false), [](auto&& e) { return as_error(std::move(e)); });
        return std::move(answer.value);
    };
}

}  // namespace savrun::shell
