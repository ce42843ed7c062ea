// The parts of the skill store (skills/skill_store.h) that only the skills code
// and its tests use.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/pinned_dir.h"
#include "skills/skill_store.h"

namespace savrun::skills {

inline constexpr std::size_t kSkillMaxDepth = 20;
inline constexpr std::size_t kSkillMaxFiles = 60;
inline constexpr std::size_t kSkillSlugMax = 80;

inline constexpr std::string_view kManifestName = "SKILL.md";
// Where a project keeps its skills, and the agentPath prefix of their entries.
inline constexpr std::string_view kProjectSkillsPath = ".savrun/skills";
// The agentPath prefix of the account's and the organizations' skills.
inline constexpr std::string_view kAccountSkillPrefix = "savrun-skill:";

// The data folder itself (the same skills serve both backends), or
// SKILLS_DATA_DIR_MISSING.
Result<std::string> skills_data_dir();

// The pinned folder's files, as list_skill_files(folder) lists them.
Result<std::vector<SkillFile>> list_skill_files(const core::PinnedDir& skill);

struct SkillManifest {
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::vector<std::string>> agents;  // reduced to the skill agents
    std::string body;
};
SkillManifest parse_skill_manifest(std::string_view text);
// The value of "key:" on the first front-matter line that begins with it,
// unquoted; none when the key is missing or that value is empty.
std::optional<std::string> manifest_field(std::string_view front, std::string_view key);

// The folder the skill commands write in, pinned: "me" the account's
// folder, "team" the project's ".savrun/skills" (both made when missing);
// SKILLS_SCOPE_INVALID for any other scope ("org" included),
// SKILLS_PROJECT_REQUIRED for "team" without a project.
Result<core::PinnedDir> skill_scope_root(std::string_view scope, const std::optional<std::string>& project,
                                         std::string_view user_id);

// Removes the folder `name` below the deepest folder of `parent` with
// everything in it, once list_skill_files proved it holds no link, no
// strange or multi-link file and nothing over the limits; otherwise nothing
// is deleted. Everything is removed relative to held descriptors.
Result<void> remove_pinned_tree(core::PinnedDir& parent, std::string_view name);

// The file at the path's components below the deepest folder of `skill`
// (at most 5,242,880 bytes), nothing created on the way; `skill` is left as
// it was found.
Result<std::string> read_skill_file(core::PinnedDir& skill, std::span<const std::string> parts);

// SKILL.md of the skill folder as UTF-8 text (at most 5,242,880 bytes);
// failures are plain texts.
Result<std::string> read_skill_md(std::string_view folder);
Result<std::string> read_skill_md(const core::PinnedDir& skill);

// claude, codex, antigravity, ollama.
std::vector<std::string> default_skill_agents();
// The skill agents among the names (exact, in order, repeats kept); the
// default four when none is left.
std::vector<std::string> normalize_skill_agents(std::span<const std::string> agents);
// A name or description as the front matter holds it: one line (each CR and
// LF a blank), double quotes turned into apostrophes, trimmed.
std::string manifest_text_value(std::string_view text);
// The whole SKILL.md: the front matter (name, description, the normalized
// agents) and the trimmed body, LF line ends, one LF at the end.
std::string render_skill_manifest(std::string_view name, std::string_view description,
                                  std::span<const std::string> agents, std::string_view body);

// The skills directly below a root, sorted by their lower-cased names (ties
// keep the folder's order); a root that cannot be read lists nothing.
std::vector<SkillEntry> list_scope_skills(std::string_view root, std::string_view scope,
                                          std::string_view agent_path_prefix);

// What an account sees: its own skills, then the project's (when a project
// is given; nothing is made in it), then each organization's copies.
Result<std::vector<SkillEntry>> list_all_skills(std::string_view user_id, const std::optional<std::string>& project);

}  // namespace savrun::skills
