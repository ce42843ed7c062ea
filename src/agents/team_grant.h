// What a run request gives an agent that works as a member of an agent
// team: the skills of the team's version, inline, and whether it may read
// them from files.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace savrun::agents {

struct TeamSkill {
    std::string id;
    std::string content;  // the SKILL.md text

    friend bool operator==(const TeamSkill&, const TeamSkill&) = default;
};

struct TeamGrant {
    std::vector<TeamSkill> skills;
    bool read = false;

    friend bool operator==(const TeamGrant&, const TeamGrant&) = default;
};

// An array whose elements are {"id", "content"} objects (other members
// ignored) or [id, content] pairs of texts. Fails with the reader's message.
Result<std::vector<TeamSkill>> read_team_skills(const nlohmann::ordered_json& value);

// {"skills", "read"}, both optional (an empty list, false), or [skills, read].
Result<TeamGrant> read_team_grant(const nlohmann::ordered_json& value);

}  // namespace savrun::agents
