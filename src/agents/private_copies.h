// Copies for one run in its private folder: the account's private results
// that the prompt cites ("savrun-artifact:<id>", rows of savrun_artifacts
// read through the backend's row security) and the account's skills, with
// the text that tells the agent where they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/private_workspace.h"
#include "agents/run_skills.h"
#include "base/error.h"
#include "core/identity.h"

namespace savrun::agents {

inline constexpr std::size_t kMaxCitedResults = 12;
inline constexpr std::uint64_t kCitedResultMaxBytes = 2'000'000;
inline constexpr std::uint64_t kAccountSkillsMaxBytes = 20'000'000;

// The ids cited in the prompt, in order of appearance, each once, at most
// 12: the 36 characters after each "savrun-artifact:" when they are
// hexadecimal digits and "-"; anything else there is ignored.
std::vector<std::string> cited_result_ids(std::string_view prompt);

// One read of the account's rows: (account, table, query) -> the decoded
// answer; the backend's own errors pass through unchanged.
using BackendRead =
    std::function<Result<nlohmann::json>(const core::Identity&, const std::string& table, const std::string& query)>;

struct PrivateCopiesInput {
    std::string_view prompt;
    std::optional<std::string> project_id;
    std::string cwd;
    core::Identity identity;
    std::span<const ResolvedSkill> skills;  // empty for an agent team's member
    bool inline_skills = false;             // SKILL.md texts go into the prompt too
};

// The private folder holding the copies, its text ready to append to the
// prompt; none when nothing is cited and no skill is given (no folder is
// made). Whatever was made is removed again on failure.
Result<std::optional<PrivateWorkspace>> prepare_private_copies(const PrivateCopiesInput& input,
                                                               const BackendRead& read);

}  // namespace savrun::agents
