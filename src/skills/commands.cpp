#include "skills/commands.h"

#include "base/text.h"
#include "core/identity.h"
#include "skills/held_account.h"
#include "platform/pinned_fs.h"
#include "skills/skill_store.h"
#include "skills/skill_store_internal.h"

namespace savrun::skills {

namespace {

using Json = nlohmann::ordered_json;

base::AppError id_invalid() { return base::AppError("SKILLS_ID_INVALID", "Skill no válida"); }
base::AppError fields_missing() {
    return base::AppError("SKILLS_FIELDS_MISSING", "Faltan el nombre, cuándo usarla o las instrucciones");
}

bool blank(std::string_view text) { return base::trim_unicode_whitespace(text).empty(); }

struct SkillId {
    std::string scope;
    std::string folder;
};

// "<scope>:<folder>", the folder being its own slug (so never a path, and
// never an organization id with its second colon).
Result<SkillId> parse_skill_id(std::string_view id) {
    const auto colon = id.find(':');
    if (colon == std::string_view::npos) return std::unexpected(id_invalid());
    const std::string_view folder = id.substr(colon + 1);
    if (folder.empty() || skill_slug(folder) != folder) return std::unexpected(id_invalid());
    return SkillId{std::string(id.substr(0, colon)), std::string(folder)};
}

// The folder of the skill an id names, pinned.
Result<core::PinnedDir> open_skill(const std::optional<std::string>& dir, const SkillId& skill,
                                   const core::Identity& account) {
    auto folder = TRY(skill_scope_root(skill.scope, dir, account.user_id));
    TRY(folder.enter(skill.folder, false));
    return folder;
}

Json entry_json(const SkillEntry& entry) {
    Json files = Json::array();
    for (const auto& file : entry.files) files.push_back(Json::array({file.path, file.size}));
    Json out = Json::object();
    out["id"] = entry.id;
    out["name"] = entry.name;
    out["description"] = entry.description;
    out["agents"] = entry.agents;
    out["scope"] = entry.scope;
    if (entry.org) out["org"] = *entry.org;
    out["agentPath"] = entry.agent_path;
    out["files"] = std::move(files);
    return out;
}

// "org:<organization id>:<folder>": the organization copy's folder, pinned,
// for reading only; none when the id is not of that form.
std::optional<Result<core::PinnedDir>> open_org_copy(std::string_view id, const core::Identity& account) {
    if (!id.starts_with("org:")) return std::nullopt;
    const std::string_view rest = id.substr(4);
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view org = rest.substr(0, colon);
    const std::string_view folder = rest.substr(colon + 1);
    if (!core::is_uuid_text(org) || folder.empty() || skill_slug(folder) != folder)
        return Result<core::PinnedDir>(std::unexpected(id_invalid()));
    return [&]() -> Result<core::PinnedDir> {
        auto dir = TRY(core::PinnedDir::open_root(TRY(org_skills_dir(account.user_id))));
        TRY(dir.enter(org, false));
        TRY(dir.enter(folder, false));
        return dir;
    }();
}

}  // namespace

Result<Json> skills_list(const std::optional<std::string>& dir, const std::optional<core::Identity>& identity) {
    const auto held = TRY(hold_account(identity));
    Json out = Json::array();
    for (const auto& entry : TRY(list_all_skills(held.account.user_id, dir))) out.push_back(entry_json(entry));
    return out;
}

Result<Json> skill_read(const std::optional<std::string>& dir, const std::string& id,
                        const std::optional<core::Identity>& identity) {
    const auto held = TRY(hold_account(identity));
    // Organization copies are read here and nowhere written by these commands.
    if (auto org = open_org_copy(id, held.account)) {
        const auto folder = TRY(std::move(*org));
        return Json(parse_skill_manifest(TRY(read_skill_md(folder))).body);
    }
    const auto folder = TRY(open_skill(dir, TRY(parse_skill_id(id)), held.account));
    return Json(parse_skill_manifest(TRY(read_skill_md(folder))).body);
}

Result<Json> skill_save(const std::optional<std::string>& dir, const std::string& scope, const std::string& name,
                        const std::string& description, const std::string& body,
                        const std::vector<std::string>& agents, const std::optional<core::Identity>& identity) {
    const auto held = TRY(hold_account(identity));
    if (blank(name) || blank(description) || blank(body)) return std::unexpected(fields_missing());
    auto folder = TRY(skill_scope_root(scope, dir, held.account.user_id));
    const std::string slug = skill_slug(name);
    if (slug.empty()) return std::unexpected(base::AppError("SKILLS_NAME_INVALID", "Nombre inválido"));

    // A new folder, never an existing skill's.
    const auto* root = TRY(folder.folder());
    TRY(platform::make_folder_at(*root, slug), [&](auto&& e) { return base::AppError::plain(base::io_error_text(e)); });
    bool entered = false;
    const auto written = [&]() -> Result<void> {
        TRY(folder.enter(slug, false));
        entered = true;
        const std::string text = render_skill_manifest(name, description, agents, body);
        TRY(folder.write_new_verified(kManifestName, text, kSkillMaxBytes));
        return {};
    }();
    if (written) return nullptr;
    // The folder made above, left empty by the failed write, would block the
    // name for good while listing nothing; anything put in it meanwhile stays.
    if (entered) folder.leave();
    if (const auto parent = folder.folder(); parent)
        ignore_failure(platform::remove_empty_folder_at(**parent, slug), "the write's failure is the answer");
    return std::unexpected(written.error());
}

Result<Json> skill_patch(const std::optional<std::string>& dir, const std::string& id, const std::string& description,
                         const std::string& body, const std::optional<core::Identity>& identity) {
    const auto held = TRY(hold_account(identity));
    const auto skill = TRY(parse_skill_id(id));
    const auto folder = TRY(open_skill(dir, skill, held.account));
    const auto stored = parse_skill_manifest(TRY(read_skill_md(folder)));
    // A skill over the limits is changed no more than it is removed.
    TRY(list_skill_files(folder));
    if (blank(description) || blank(body)) return std::unexpected(fields_missing());

    // Replaced in one step, in the id's own folder: SKILL.md is never missing.
    const std::string text =
        render_skill_manifest(stored.name.value_or(skill.folder), description,
                              stored.agents.value_or(std::vector<std::string>{}), body);
    TRY(folder.write_file(kManifestName, text, kSkillMaxBytes));
    if (TRY(folder.read_file(kManifestName, kSkillMaxBytes)) != text)
        return std::unexpected(base::AppError::plain("La copia cambió antes de entregarla al agente"));
    return nullptr;
}

Result<Json> skill_remove(const std::optional<std::string>& dir, const std::string& id,
                          const std::optional<core::Identity>& identity) {
    const auto held = TRY(hold_account(identity));
    const auto skill = TRY(parse_skill_id(id));
    auto root = TRY(skill_scope_root(skill.scope, dir, held.account.user_id));
    // Everything is checked before anything is deleted: a link, a strange
    // file or a skill over the limits is left as it is.
    TRY(remove_pinned_tree(root, skill.folder));
    return nullptr;
}

Result<Json> skills_sync(const std::string& /*dir*/, const std::optional<core::Identity>& identity) {
    TRY(core::require_identity(identity));
    return nullptr;
}

}  // namespace savrun::skills
