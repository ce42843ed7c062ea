#include "shell/account_backends.h"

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

skills::OrgBackend org_skill_backend(account::Accounts& accounts) {
    return [&accounts](const skills::OrgRequest& request) -> Result<skills::OrgReply> {
        auto reply = TRY(account::rest_exchange(
            accounts, account::DbRequest{request.identity, request.method, request.table, request.query, request.body},
            request.count), [](auto&& e) { return as_error(std::move(e)); });
        if (reply.status < 200 || reply.status > 299) {
            auto refused = account::rest_answer(reply);
            return std::unexpected(as_error(std::move(refused.error())));
        }
        return skills::OrgReply{reply.status, std::move(reply.body), std::move(reply.content_range)};
    };
}

}  // namespace savrun::shell
