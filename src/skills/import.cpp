// Importing a folder with a SKILL.md as a skill of the account or of the
// project. The source is pinned (no link on the way or inside), it may not
// be Savrun's own data folder except the account's own skills, and the whole
// copy is read and checked before the first byte is written.
#include <string>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"
#include "platform/folder_tree.h"
#include "platform/pinned_fs.h"
#include "skills/commands.h"
#include "skills/held_account.h"
#include "skills/skill_store.h"
#include "skills/skill_store_internal.h"

namespace savrun::skills {

namespace {

using Json = nlohmann::ordered_json;
using core::PinnedDir;

base::AppError private_denied() {
    return base::AppError("SKILLS_IMPORT_PRIVATE_DENIED",
                          "No se permite importar almacenamiento privado de Savrun ni skills de otra cuenta");
}

// `path` is `folder` or lies below it, compared by whole components.
bool within(std::string_view path, std::string_view folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    if (folder == "/") return true;
    if (!path.starts_with(folder)) return false;
    return path.size() == folder.size() || path[folder.size()] == '/';
}

// The source pinned, once it is known not to be (or hold) Savrun's private
// storage. Letter case is ignored, which is only stricter here.
Result<PinnedDir> check_import_source(std::string_view source, std::string_view user_id) {
    auto pinned = TRY(PinnedDir::open_root(source));
    const auto data = TRY(skills_data_dir());
    // The data folder's real place, links resolved: a link to it is found out.
    const auto real = TRY(platform::canonical_path(data), [&](auto&& e) { return base::AppError::plain(base::io_error_text(e)); });
    const std::string from = base::unicode_lower(pinned.path());
    const std::string home = base::unicode_lower(real);
    if (!within(from, home) && !within(home, from)) return pinned;
    const std::string own = home + "/skills-cuentas/" + base::unicode_lower(user_id);
    if (within(from, own)) return pinned;
    return std::unexpected(private_denied());
}

// The path's folders and file name.
std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= path.size();) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

struct CopiedFile {
    std::vector<std::string> parts;
    std::string bytes;
};

// Every listed file of the source, each read through a fresh pin of the
// source, SKILL.md rewritten with the given front matter; at most 5 MB in all.
Result<std::vector<CopiedFile>> read_copy(const PinnedDir& source, const std::string& name,
                                          const std::string& description, const std::vector<std::string>& agents) {
    const auto listed = TRY(list_skill_files(source));
    std::vector<CopiedFile> copy;
    std::uint64_t total = 0;
    bool manifest = false;
    for (const auto& file : listed) {
        auto fresh = TRY(PinnedDir::open_root(source.path()));
        CopiedFile copied{components(file.path), {}};
        if (file.path == kManifestName) {
            const auto stored = parse_skill_manifest(TRY(read_skill_md(fresh)));
            copied.bytes = render_skill_manifest(name, description, agents, stored.body);
            manifest = true;
        } else {
            copied.bytes = TRY(read_skill_file(fresh, copied.parts));
        }
        total += copied.bytes.size();
        if (total > kSkillMaxBytes)
            return std::unexpected(base::AppError("SKILLS_FOLDER_TOO_LARGE", "La carpeta pesa más de 5 MB"));
        copy.push_back(std::move(copied));
    }
    if (!manifest) return std::unexpected(base::AppError("SKILLS_MANIFEST_MISSING", "Falta SKILL.md"));
    return copy;
}

Result<void> write_copy(const PinnedDir& skill, const std::vector<CopiedFile>& copy) {
    for (const auto& file : copy) {
        auto dir = TRY(PinnedDir::open_root(skill.path()));
        for (std::size_t i = 0; i + 1 < file.parts.size(); ++i) TRY(dir.enter(file.parts[i], true));
        TRY(dir.write_new_verified(file.parts.back(), file.bytes, kSkillMaxBytes));
    }
    return {};
}

}  // namespace

Result<Json> skill_import_preview(const std::string& source, const std::optional<core::Identity>& identity) {
    const auto held = TRY(hold_account(identity));
    const auto pinned = TRY(check_import_source(source, held.account.user_id));
    const auto text = TRY(read_skill_md(pinned));
    const auto listed = TRY(list_skill_files(pinned));
    const auto manifest = parse_skill_manifest(text);
    Json out = Json::object();
    if (manifest.name) {
        out["name"] = *manifest.name;
    } else {
        std::string_view path = source;
        while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
        out["name"] = base::utf8_lossy(path.substr(path.rfind('/') + 1));
    }
    out["description"] = manifest.description ? Json(*manifest.description) : Json(nullptr);
    // What the dialog lists before the copy: [path, size] by path.
    Json files = Json::array();
    for (const auto& file : listed) files.push_back(Json::array({file.path, file.size}));
    out["files"] = std::move(files);
    return out;
}

Result<Json> skill_import(const std::optional<std::string>& dir, const std::string& scope, const std::string& source,
                          const std::string& name, const std::string& description,
                          const std::vector<std::string>& agents, const std::optional<core::Identity>& identity) {
    const auto held = TRY(hold_account(identity));
    const std::string trimmed_name(base::trim_unicode_whitespace(name));
    const std::string trimmed_description(base::trim_unicode_whitespace(description));
    if (trimmed_name.empty() || trimmed_description.empty())
        return std::unexpected(base::AppError("SKILLS_NAME_OR_WHEN_MISSING", "Faltan el nombre o cuándo usarla"));
    const auto pinned = TRY(check_import_source(source, held.account.user_id));
    const auto copy = TRY(read_copy(pinned, trimmed_name, trimmed_description, agents));

    auto root = TRY(skill_scope_root(scope, dir, held.account.user_id));
    const std::string slug = skill_slug(trimmed_name);
    if (slug.empty()) return std::unexpected(base::AppError("SKILLS_NAME_INVALID", "Nombre inválido"));
    const auto* folder = TRY(root.folder());
    TRY(platform::make_folder_at(*folder, slug), [&](auto&& e) { return base::AppError::plain(base::io_error_text(e)); });

    const auto written = [&]() -> Result<void> {
        auto skill = TRY(root.try_clone());
        TRY(skill.enter(slug, false));
        return write_copy(skill, copy);
    }();
    if (written) return nullptr;
    // A half-written skill would block the name for good: what this import
    // made is removed again (and nothing that is not plainly a skill folder).
    ignore_failure(remove_pinned_tree(root, slug), "the write's failure is the answer");
    return std::unexpected(written.error());
}

}  // namespace savrun::skills
