// The skills a run carries: an agent team's skills (inline in the request)
// are checked here, the account's and its organizations' skills named by
// `privateSkills` are resolved against the skill folders on this machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "agents/team_grant.h"
#include "base/error.h"
#include "core/agent_kind.h"
#include "core/identity.h"

namespace savrun::agents {

inline constexpr std::size_t kMaxTeamSkills = 100;
inline constexpr std::size_t kTeamSkillMaxBytes = 1'048'576;
inline constexpr std::uint64_t kTeamSkillsMaxBytes = 20'000'000;
inline constexpr std::size_t kMaxPrivateSkills = 20;

// The grant's skills: at most 100, each with an id of lower-case parts
// joined by "-" (first part beginning with a letter, 64 bytes at most), no
// id twice, none over 1,048,576 bytes and 20,000,000 bytes in all. The
// refusals are plain sentences (no code) naming the skill.
Result<void> validate_team_skills(const TeamGrant& grant);

struct ResolvedSkill {
    std::string folder_name;
    std::string name;
    std::string description;
    std::string path;  // the skill folder
};

// Under the current account's read lock for the whole resolution: the
// account must still be `identity` (else IDENTITY_CHANGED). The first 20
// entries are looked at; "me:<name>" and "org:<org id>:<name>" with a name
// that is its own slug, not named before, readable as a skill and listing
// the run's agent are kept, in order; every other entry is skipped.
Result<std::vector<ResolvedSkill>> resolve_private_skills(std::span<const std::string> entries,
                                                          core::AgentKind agent, const core::Identity& identity);

}  // namespace savrun::agents
