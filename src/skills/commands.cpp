/*
 * Carries out the page's skill commands and lists them, with the records, organization and Dornell
 * ones, in the table that command_rows returns. The commands that touch a skill first take hold of
 * the account, then turn the scope or id into a pinned folder, and only then read or write the
 * manifest in it. An id is split and checked by parse_skill_id, or by open_org_copy for
 * organization copies, which only skill_read accepts. A failing step ends the command with its own
 * error through TRY, so the order of the steps decides which error the page sees.
 */
#include "skills/commands.h"

#include <set>

#include "base/text.h"
#include "core/command_call.h"
#include "core/identity.h"
#include "platform/pinned_fs.h"
#include "skills/dornell/dornell_export.h"
#include "skills/dornell/dornell_project.h"
#include "skills/held_account.h"
#include "skills/org_commands.h"
#include "skills/records/drafts.h"
#include "skills/records/proposals.h"
#include "skills/records/records.h"
#include "skills/skill_store.h"
#include "skills/skill_store_internal.h"

namespace savrun::skills {

namespace {

using Json = nlohmann::ordered_json;

base::AppError id_invalid() { return base::AppError("SKILLS_ID_INVALID", "Skill no válida"); }
base::AppError fields_missing() {
    return base::AppError("SKILLS_FIELDS_MISSING", "Faltan el nombre, cuándo usarla o las instrucciones");
}

// Text made only of Unicode whitespace counts as missing, just like empty text.
bool blank(std::string_view text) { return base::trim_unicode_whitespace(text).empty(); }

struct SkillId {
    std::string scope;
    std::string folder;
};

// "<scope>:<folder>", the folder being its own slug (so never a path, and
// never an organization id with its second colon).
Result<SkillId> parse_skill_id(std::string_view id) {
    // Splits at the first colon, so an id org:<uuid>:notes yields the folder <uuid>:notes, which
    // is refused. The scope is not judged here; it goes to skill_scope_root, whose error reaches
    // the caller.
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

// Each file becomes a pair such as ["SKILL.md",120], path then size. The keys keep the order in
// which they are set, and org is left out, not null, for a skill without an organization.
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
    // Three outcomes: none lets the caller try the id as <scope>:<folder>, an error refuses it for
    // good, and a folder is the copy. org:notes has no second colon and so gives none; org:x:notes
    // has the form, but x is no UUID, so it is an error.
    if (!id.starts_with("org:")) return std::nullopt;
    const std::string_view rest = id.substr(4);
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view org = rest.substr(0, colon);
    const std::string_view folder = rest.substr(colon + 1);
    if (!core::is_uuid_text(org) || folder.empty() || skill_slug(folder) != folder)
        return Result<core::PinnedDir>(std::unexpected(id_invalid()));
    // TRY returns from the function around it, so the steps run in a lambda of their own: a
    // failure becomes the Result inside the optional.
    return [&]() -> Result<core::PinnedDir> {
        auto dir = TRY(core::PinnedDir::open_root(TRY(org_skills_dir(account.user_id))));
        TRY(dir.enter(org, false));
        TRY(dir.enter(folder, false));
        return dir;
    }();
}

}  // namespace

Result<Json> skills_list(const std::optional<std::string>& dir, const std::optional<core::Identity>& identity) {
    // A named local, here and in the commands below, so that the hold lasts until the command
    // returns and not just for this line.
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
    // The answer is the instructions alone, as a JSON string; name, description and agents are
    // parsed but not returned.
    return Json(parse_skill_manifest(TRY(read_skill_md(folder))).body);
}

Result<Json> skill_save(const std::optional<std::string>& dir, const std::string& scope, const std::string& name,
                        const std::string& description, const std::string& body,
                        const std::vector<std::string>& agents, const std::optional<core::Identity>& identity) {
    const auto held = TRY(hold_account(identity));
    // Checked before anything touches the disk, so a refused save leaves no folder behind.
    if (blank(name) || blank(description) || blank(body)) return std::unexpected(fields_missing());
    auto folder = TRY(skill_scope_root(scope, dir, held.account.user_id));
    // The folder is named by the slug while the manifest keeps the name as typed. Two names with
    // one slug therefore compete for the same folder, and a name whose slug is empty cannot be
    // saved.
    const std::string slug = skill_slug(name);
    if (slug.empty()) return std::unexpected(base::AppError("SKILLS_NAME_INVALID", "Nombre inválido"));

    // A new folder, never an existing skill's.
    const auto* root = TRY(folder.folder());
    TRY(platform::make_folder_at(*root, slug), [&](auto&& e) { return base::AppError::plain(base::io_error_text(e)); });
    // Records whether folder has moved into the new folder. The cleanup below may call leave only
    // then; otherwise it would step out of the scope's root.
    bool entered = false;
    // A lambda, so that a TRY failing inside it ends only the writing and the cleanup below still
    // runs.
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
    // The parent is asked for again because folder has moved since root was taken. If it cannot be
    // had, the cleanup is skipped and the caller still gets the write's error.
    if (const auto parent = folder.folder(); parent)
        ignore_failure(platform::remove_empty_folder_at(**parent, slug), "the write's failure is the answer");
    return std::unexpected(written.error());
}

// Changes the description and the instructions only; name and agents are carried over from the
// stored manifest. The id and its folder stay the same.
Result<Json> skill_patch(const std::optional<std::string>& dir, const std::string& id, const std::string& description,
                         const std::string& body, const std::optional<core::Identity>& identity) {
    const auto held = TRY(hold_account(identity));
    const auto skill = TRY(parse_skill_id(id));
    const auto folder = TRY(open_skill(dir, skill, held.account));
    const auto stored = parse_skill_manifest(TRY(read_skill_md(folder)));
    // A skill over the limits is changed no more than it is removed.
    TRY(list_skill_files(folder));
    // Comes after the reads, so an id whose skill cannot be read gets that error even when the new
    // fields are blank.
    if (blank(description) || blank(body)) return std::unexpected(fields_missing());

    // Replaced in one step, in the id's own folder: SKILL.md is never missing.
    const std::string text =
        render_skill_manifest(stored.name.value_or(skill.folder), description,
                              stored.agents.value_or(std::vector<std::string>{}), body);
    TRY(folder.write_file(kManifestName, text, kSkillMaxBytes));
    // Reads the file back and compares it byte for byte, so that null is answered only when the
    // file held the new text. On a mismatch the file is left as it is.
    if (TRY(folder.read_file(kManifestName, kSkillMaxBytes)) != text)
        return std::unexpected(base::AppError::plain("La copia cambió antes de entregarla al agente"));
    return nullptr;
}

Result<Json> skill_remove(const std::optional<std::string>& dir, const std::string& id,
                          const std::optional<core::Identity>& identity) {
    const auto held = TRY(hold_account(identity));
    const auto skill = TRY(parse_skill_id(id));
    // Opens the scope's root, not the skill's folder as open_skill does, because the removal takes
    // the parent and the name of what is to go. Organization copies cannot get here:
    // parse_skill_id refuses their ids.
    auto root = TRY(skill_scope_root(skill.scope, dir, held.account.user_id));
    // Everything is checked before anything is deleted: a link, a strange
    // file or a skill over the limits is left as it is.
    TRY(remove_pinned_tree(root, skill.folder));
    return nullptr;
}

// Answers null once the identity is accepted and touches no file. The unused dir keeps its place
// because the row passes its arguments in order.
Result<Json> skills_sync(const std::string& /*dir*/, const std::optional<core::Identity>& identity) {
    TRY(core::require_identity(identity));
    return nullptr;
}

namespace {

using base::AppError;
using core::rows::CommandResult;

// None when no chooser is registered or its function is empty, so the callers hand on an absent
// folder and need no check of their own.
std::optional<std::string> chosen_folder(const std::shared_ptr<FolderChooser>& chooser) {
    if (!chooser || !chooser->choose) return std::nullopt;
    return chooser->choose();
}

// An absent list and an empty one both give an empty set, and repeats collapse: a, b, a becomes a,
// b.
std::set<std::string> migration_set(const std::optional<std::vector<std::string>>& migrations) {
    if (!migrations) return {};
    return {migrations->begin(), migrations->end()};
}

// The Dornell project rows show the host's folder chooser from their
// blocking job (the two picks); a job that ends abnormally answers its
// row's own error.
core::rows::Handler dornell_pick_folder_row(const core::rows::StateRegistry& states) {
    // The chooser is looked up once, while the table is built, and the shared pointer keeps it
    // alive for later calls. It must be registered before command_rows runs, or this row goes on
    // without one.
    return core::rows::call([chooser = states.shared<FolderChooser>()]() {
        return on_abnormal_end(AppError("DORNELL_FOLDER_UNREADABLE", "No se pudo leer la carpeta"),
                                        [&] { return dornell::dornell_pick_folder(chosen_folder(chooser)); });
    });
}

}  // namespace

// Builds the table that ties a command's name to its arguments and its handler. The argument list
// must follow the order and types of the handler's parameters, and its names are the keys the page
// sends. Handlers made with call_on<T> get the shared T first, before the listed arguments.
core::rows::CommandRows command_rows(const core::rows::StateRegistry& states) {
    using namespace core::rows;
    using Identity = std::optional<core::Identity>;
    return {
        {"skills_list", kSync, {text_opt("dir"), identity_opt()}, call(skills_list), kBlocking},
        {"skill_save", kSync,
         {text_opt("dir"), text("scope"), text("name"), text("description"), text("body"), texts("agents"),
          identity_opt()},
         call(skill_save), kBlocking},
        {"skill_import_preview", kSync, {text("source"), identity_opt()}, call(skill_import_preview), kBlocking},
        {"skill_import", kSync,
         {text_opt("dir"), text("scope"), text("source"), text("name"), text("description"), texts("agents"),
          identity_opt()},
         call(skill_import), kBlocking},
        {"skill_remove", kSync, {text_opt("dir"), text("id"), identity_opt()}, call(skill_remove), kBlocking},
        {"skill_drafts_list", kSync, {identity_opt()}, call(records::skill_drafts_list), kBlocking},
        {"skill_draft_add", kSync, {any_json("draft"), identity_opt()},
         call_on<records::RecordCounters>([](records::RecordCounters& ids, const Json& draft, const Identity& identity) {
             // Drafts and proposals share one RecordCounters but use separate members, so this row
             // must pass drafts and proposal_add must pass proposals.
             return records::skill_draft_add(ids.drafts, draft, identity);
         }), kBlocking},
        {"skill_draft_remove", kSync, {text("id"), identity_opt()}, call(records::skill_draft_remove), kBlocking},
        {"skill_read", kSync, {text_opt("dir"), text("id"), identity_opt()}, call(skill_read), kBlocking},
        {"skill_patch", kSync, {text_opt("dir"), text("id"), text("description"), text("body"), identity_opt()},
         call(skill_patch), kBlocking},
        {"skills_sync", kSync, {text("dir"), identity_opt()}, call(skills_sync), kBlocking},
        {"proposal_list", kSync, {identity_opt()}, call(records::proposal_list), kBlocking},
        {"proposal_add", kSync, {any_json("proposal"), identity_opt()},
         call_on<records::RecordCounters>([](records::RecordCounters& ids, const Json& proposal, const Identity& identity) {
             return records::proposal_add(ids.proposals, proposal, identity);
         }), kBlocking},
        {"proposal_update", kSync, {text("id"), any_json("patch"), identity_opt()}, call(records::proposal_update),
         kBlocking},
        {"proposal_remove", kSync, {text("id"), identity_opt()}, call(records::proposal_remove), kBlocking},
        // The organizations' skills reach the backend through the
        // `OrgBackend` the shell registers.
        {"org_skills_sync", kAsync, {identity_opt()},
         call_on<OrgBackend>([syncs = states.shared<OrgSkillSyncs>()](const OrgBackend& backend,
                                                                      const Identity& identity) -> CommandResult {
             // The syncs were looked up when the table was built and may be null. The call then
             // gets an error and the pointer is never followed.
             if (!syncs) return std::unexpected(AppError::plain("Sincronización de skills no disponible"));
             return org_skills_sync(*syncs, backend, identity);
         }),
         kBlocking},
        {"org_skill_publish", kAsync, {text("org"), text("id"), text_opt("dir"), identity_opt()},
         call_on<OrgBackend>(org_skill_publish), kBlocking},
        {"org_skill_keep", kAsync, {text("org"), text("slugName"), identity_opt()}, call_on<OrgBackend>(org_skill_keep),
         kBlocking},
        {"dornell_pick_folder", kAsync, {}, dornell_pick_folder_row(states), kBlocking},
        {"dornell_export_pick", kAsync, {texts("paths"), texts_opt("migrations")},
         call_on<dornell::ExportSessions>([chooser = states.shared<FolderChooser>()](
                                              dornell::ExportSessions& sessions, const std::vector<std::string>& paths,
                                              const std::optional<std::vector<std::string>>& migrations) {
             // The chooser runs inside the guarded lambda, so a dialog that ends abnormally also
             // gets this row's own error.
             return on_abnormal_end(AppError("DORNELL_EXPORT_PICK_FAILED", "No se pudo elegir la carpeta"), [&] {
                 return dornell::dornell_export_pick(sessions, chosen_folder(chooser), paths, migration_set(migrations));
             });
         }),
         kBlocking},
        {"dornell_export_check", kAsync, {text("token"), texts("paths"), texts_opt("migrations")},
         call_on<dornell::ExportSessions>([](dornell::ExportSessions& sessions, const std::string& token,
                                             const std::vector<std::string>& paths,
                                             const std::optional<std::vector<std::string>>& migrations) {
             // No chooser here: the check, write and forget rows take a token where the pick row
             // asks for a folder, and all four work on the same ExportSessions type.
             return on_abnormal_end(AppError("DORNELL_EXPORT_CHECK_FAILED", "No se pudo revisar la carpeta"), [&] {
                 return dornell::dornell_export_check(sessions, token, paths, migration_set(migrations));
             });
         }),
         kBlocking},
        {"dornell_export_write", kAsync,
         {text("token"), record("files", read_as(dornell::read_export_files)), texts("replace")},
         call_on<dornell::ExportSessions>([](dornell::ExportSessions& sessions, const std::string& token,
                                             const std::vector<dornell::ExportFile>& files,
                                             const std::vector<std::string>& replace) {
             // The files arrive already converted by read_export_files, so the handler gets typed
             // entries and not raw JSON.
             return on_abnormal_end(AppError("DORNELL_EXPORT_WRITE_FAILED", "No se pudo escribir la carpeta"),
                                    [&] { return dornell::dornell_export_write(sessions, token, files, replace); });
         }),
         kBlocking},
        {"dornell_export_forget", kAsync, {text("token")}, call_on<dornell::ExportSessions>(dornell::dornell_export_forget)},
    };
}

}  // namespace savrun::skills
