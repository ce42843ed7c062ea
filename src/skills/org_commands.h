// The organization skill commands of the front end: the sync that keeps
// the account's local copies of its organizations' skills in step with the
// backend table "savrun_org_skills", publishing a personal or project skill
// into an organization, and keeping an organization's skill as a personal
// one. The backend is reached through the function the shell hands in.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/identity.h"
#include "skills/org_copies.h"

namespace savrun::skills {

// One request to the backend's table, as the signed-in account `identity`.
struct OrgRequest {
    core::Identity identity;
    std::string method;  // "GET", "POST" or "PATCH"
    std::string table;
    std::string query;  // already encoded, without "?"
    std::optional<nlohmann::json> body;
    bool count = false;  // ask for the exact row count in content_range
};
// A 2xx answer as it came; any other status is the backend call's failure.
struct OrgReply {
    std::uint16_t status = 0;
    std::string body;
    std::optional<std::string> content_range;
};
using OrgBackend = std::function<Result<OrgReply>(const OrgRequest&)>;

inline constexpr std::string_view kOrgSkillsTable = "savrun_org_skills";

// The accounts whose sync runs: one at a time per account. Shared by every
// call of the process.
class OrgSkillSyncs {
public:
    // Holds the account's place while the token lives; none when a sync of
    // that account already runs.
    std::shared_ptr<void> enter(const std::string& user_id);

private:
    struct Running {
        std::mutex mutex;
        std::set<std::string> users;
    };
    std::shared_ptr<Running> running_ = std::make_shared<Running>();
};

// The rows the list request found, checked, and whether the list is proven
// whole by its Content-Range.
struct OrgList {
    std::vector<OrgVersion> rows;
    bool complete = false;
};
// The list answer read and checked: SKILLS_LIST_INVALID (param "motivo")
// for another shape, SKILLS_LIST_IDENTITY_INVALID for a bad org id, slug or
// time stamp, SKILLS_LIST_DUPLICATES for a repeated (org id, slug). Rows
// whose slug is no folder name of a skill are left out.
Result<OrgList> validate_org_list(std::uint16_t status, std::string_view body,
                                  const std::optional<std::string>& content_range);

// The download's query: select, org_id, slug and updated_at pairs, each
// value form-encoded.
std::string org_download_query(const OrgVersion& row);

// The count of organization skills the account may read, once every copy
// is current and the copies of rows no longer listed are gone.
Result<nlohmann::ordered_json> org_skills_sync(OrgSkillSyncs& syncs, const OrgBackend& backend,
                                       const std::optional<core::Identity>& identity);

// null. The skill "me:<slug>" or "team:<slug>" (`dir` the project) written
// into the organization's row of that slug, made when missing.
Result<nlohmann::ordered_json> org_skill_publish(const OrgBackend& backend, const std::string& org, const std::string& id,
                                         const std::optional<std::string>& dir,
                                         const std::optional<core::Identity>& identity);

// true once the organization's skill is a personal skill of the account,
// byte for byte; false (nothing written) when something of that name is
// already there.
Result<nlohmann::ordered_json> org_skill_keep(const OrgBackend& backend, const std::string& org, const std::string& slug,
                                      const std::optional<core::Identity>& identity);

}  // namespace savrun::skills
