// Skill drafts: procedures an agent learned, waiting for the user to approve
// them as skills. No agent is given a draft. They are kept per account in
// "skills-borradores/<user id>" of the data folder, one record each, at most
// 40; nothing changes a draft, the review removes it once approved.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/identity.h"
#include "skills/records/records.h"

namespace savrun::skills::records {

inline constexpr std::uint64_t kDraftMaxBytes = 24'576;
inline constexpr std::size_t kDraftMaxRecords = 40;

// The account's drafts, each with "id" set, newest first.
Result<nlohmann::ordered_json> skill_drafts_list(const std::optional<core::Identity>& identity);
// The new draft's id; nothing is added to the draft.
Result<nlohmann::ordered_json> skill_draft_add(RecordIds& ids, const nlohmann::ordered_json& draft,
                                               const std::optional<core::Identity>& identity);
// null; a draft that is not there counts as removed.
Result<nlohmann::ordered_json> skill_draft_remove(const std::string& id,
                                                  const std::optional<core::Identity>& identity);

}  // namespace savrun::skills::records
