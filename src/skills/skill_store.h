// Skills on this machine: a skill is a folder with a "SKILL.md" manifest (a
// short front matter: name, description, agents) and the files it refers
// to. The account's own skills live in "skills-cuentas/<user id>" of the
// data folder, a project's in "<project>/.savrun/skills", the account's
// organizations' copies in "skills-org/<user id>/<org id>". Every access
// goes through pinned folders, so no link is ever followed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace savrun::skills {

inline constexpr std::uint64_t kSkillMaxBytes = 5'242'880;

// Lower case, the sixteen Spanish accented letters folded to their base
// letter, every run of other characters one "-", "-" trimmed at both ends,
// then at most 80 characters, never ending with "-" (so the slug of a slug
// is itself). Possibly empty.
std::string skill_slug(std::string_view name);

// <data folder>/skills-cuentas/<user id>, both levels made when missing.
Result<std::string> account_skills_dir(std::string_view user_id);
// <data folder>/skills-org/<user id>, both levels made when missing.
Result<std::string> org_skills_dir(std::string_view user_id);

struct SkillFile {
    std::string path;  // relative to the skill folder, "/"-separated
    std::uint64_t size = 0;

    friend bool operator==(const SkillFile&, const SkillFile&) = default;
};

// Every file of the skill folder, sorted by path bytes. At most 20 folder
// levels (SKILLS_TOO_DEEP), 60 files and 5,242,880 bytes in all
// (SKILLS_TOO_LARGE); names must be UTF-8 (SKILLS_NAME_INVALID); links,
// multi-link files, other than regular files and single files over the
// limit are refused by the pinned reads with their own texts. The walk stops
// at the first failure, reading one entry at a time.
Result<std::vector<SkillFile>> list_skill_files(std::string_view folder);

struct SkillEntry {
    std::string id;  // "<scope>:<folder name>", "org:<org id>:<folder name>"
    std::string name;
    std::string description;
    std::vector<std::string> agents;
    std::string scope;
    std::optional<std::string> org;  // organization skills only
    std::string agent_path;
    std::vector<SkillFile> files;  // empty when the listing failed
};

// The skill in `folder` as a listing shows it; none when its SKILL.md cannot
// be read (missing, too large, not UTF-8, behind a link).
std::optional<SkillEntry> load_skill_entry(std::string_view folder, std::string_view scope,
                                           std::string_view agent_path_prefix);

}  // namespace savrun::skills
