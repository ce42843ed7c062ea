#include "agents/team_grant.h"

#include "base/json_reason.h"
#include "base/json_record.h"

namespace savrun::agents {

namespace {

using Json = nlohmann::ordered_json;

Result<TeamSkill> read_team_skill(const Json& value) {
    if (value.is_array()) {
        if (value.size() != 2)
            return std::unexpected(
                base::AppError::plain(base::invalid_length_reason(value.size(), "struct TeamSkill with 2 elements")));
        return TeamSkill{TRY(base::read_json_text(value[0])), TRY(base::read_json_text(value[1]))};
    }
    if (!value.is_object())
        return std::unexpected(base::AppError::plain(base::invalid_type_reason(value, "struct TeamSkill")));
    TeamSkill skill;
    for (const auto* field : {"id", "content"}) {
        auto member = value.find(field);
        if (member == value.end()) return std::unexpected(base::AppError::plain(base::missing_field_reason(field)));
        (std::string_view(field) == "id" ? skill.id : skill.content) = TRY(base::read_json_text(*member));
    }
    return skill;
}

}  // namespace

Result<std::vector<TeamSkill>> read_team_skills(const Json& value) {
    if (!value.is_array())
        return std::unexpected(base::AppError::plain(base::invalid_type_reason(value, "a sequence")));
    std::vector<TeamSkill> skills;
    skills.reserve(value.size());
    for (const auto& item : value) skills.push_back(TRY(read_team_skill(item)));
    return skills;
}

Result<TeamGrant> read_team_grant(const Json& value) {
    TeamGrant grant;
    if (value.is_array()) {
        if (value.size() > 2)
            return std::unexpected(
                base::AppError::plain(base::invalid_length_reason(value.size(), "fewer elements in array")));
        if (value.size() > 0) grant.skills = TRY(read_team_skills(value[0]));
        if (value.size() > 1) grant.read = TRY(base::read_json_bool(value[1]));
        return grant;
    }
    if (!value.is_object())
        return std::unexpected(base::AppError::plain(base::invalid_type_reason(value, "struct TeamGrant")));
    if (auto skills = value.find("skills"); skills != value.end()) grant.skills = TRY(read_team_skills(*skills));
    if (auto read = value.find("read"); read != value.end()) grant.read = TRY(base::read_json_bool(*read));
    return grant;
}

}  // namespace savrun::agents
