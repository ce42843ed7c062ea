// Proposals: the records of plans and diagnoses that agents prepared for the
// user, kept per account in "propuestas/<user id>" of the data folder (the
// document itself is an artifact of its project); and the naming and size
// rules of a markdown document saved where the user chooses.
//
// The record commands check the identity, then hold the current account for
// their file work, so that an account change waits for them and the folder
// of an account no longer current is never touched.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/identity.h"
#include "skills/records/records.h"

namespace savrun::skills::records {

inline constexpr std::uint64_t kProposalMaxBytes = 32'768;
inline constexpr std::size_t kProposalMaxRecords = 300;
inline constexpr std::size_t kMarkdownMaxBytes = 2'000'000;

// The account's proposals, each with "id" set, newest first.
Result<nlohmann::ordered_json> proposal_list(const std::optional<core::Identity>& identity);
// The new record's id; nothing is added to the record.
Result<nlohmann::ordered_json> proposal_add(RecordIds& ids, const nlohmann::ordered_json& proposal,
                                            const std::optional<core::Identity>& identity);
// null. A shallow merge: null removes a member, any other value replaces it
// whole, "id" is ignored.
Result<nlohmann::ordered_json> proposal_update(const std::string& id, const nlohmann::ordered_json& patch,
                                               const std::optional<core::Identity>& identity);
// null; a record that is not there counts as removed.
Result<nlohmann::ordered_json> proposal_remove(const std::string& id, const std::optional<core::Identity>& identity);

// PROPOSALS_DOC_TOO_BIG above 2,000,000 bytes.
Result<void> check_markdown_size(std::string_view content);
// The file name suggested for a document: a single safe name component
// ending in ".md" ("propuesta.md" when nothing of the name is left).
std::string markdown_file_name(std::string_view name);

}  // namespace savrun::skills::records
