#include "skills/skill_store.h"
#include "skills/skill_store_internal.h"

#include <algorithm>
#include <iterator>
#include <tuple>

#include <fmt/format.h>

#include "base/text.h"
#include "base/utf8.h"
#include "core/data_dir.h"
#include "core/identity.h"
#include "platform/folder_tree.h"

namespace savrun::skills {

namespace {

using core::PinnedDir;
using platform::UniqueFd;

constexpr std::size_t kMaxEntryFailures = 64;

base::AppError too_deep() { return base::AppError("SKILLS_TOO_DEEP", "Demasiados niveles en la skill"); }
base::AppError too_large() { return base::AppError("SKILLS_TOO_LARGE", "Skill demasiado grande (60 archivos / 5 MB)"); }
base::AppError name_invalid() { return base::AppError("SKILLS_NAME_INVALID", "Nombre inválido"); }
std::unexpected<base::AppError> io_failure(const std::error_code& err) {
    return std::unexpected(base::AppError::plain(base::io_error_text(err)));
}

// The lower case of the letters a slug can keep; anything else only needs
// to stay "other" (it becomes "-"), except the few non-Latin-1 capitals
// whose lower case is an ASCII letter.
std::u32string lower_for_slug(char32_t c) {
    if (c >= U'A' && c <= U'Z') return std::u32string(1, c + 32);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return std::u32string(1, c + 32);
    if (c == 0x212A) return U"k";         // KELVIN SIGN
    if (c == 0x0130) return U"i\u0307";  // LATIN CAPITAL I WITH DOT ABOVE
    return std::u32string(1, c);
}

char32_t fold_accent(char32_t c) {
    switch (c) {
        case U'à': case U'á': case U'ä': return U'a';
        case U'è': case U'é': case U'ë': return U'e';
        case U'ì': case U'í': case U'ï': return U'i';
        case U'ñ': return U'n';
        case U'ò': case U'ó': case U'ö': return U'o';
        case U'ù': case U'ú': case U'ü': return U'u';
        default: return c;
    }
}

void trim_dashes(std::string& text) {
    const auto first = text.find_first_not_of('-');
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    text = text.substr(first, text.find_last_not_of('-') - first + 1);
}

// <data folder>/<top>/<user id>, both levels made when missing.
Result<PinnedDir> scope_dir(std::string_view top, std::string_view user_id) {
    const auto data = TRY(skills_data_dir());
    auto dir = TRY(PinnedDir::open_root(data));
    TRY(dir.enter(top, true));
    TRY(dir.enter(user_id, true));
    return dir;
}

std::string join(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

// The size of a file in the folder. A regular single-link file within the
// limit, as the walk's own look at it found it, takes its size from there;
// anything else is opened and read in full, which refuses it with the
// reader's own words.
Result<std::uint64_t> checked_file_size(const UniqueFd& folder, const platform::FolderEntry& entry) {
    TRY(core::validate_path_component(entry.name));
    if (entry.kind == platform::NodeKind::regular_file && entry.links == 1 && entry.size <= kSkillMaxBytes)
        return entry.size;
    const auto file = TRY(core::open_at(folder, entry.name, core::OpenIntent::file_to_read));
    TRY(core::ensure_regular_file(file));
    return TRY(core::read_capped(file, kSkillMaxBytes)).size();
}

Result<platform::FolderReader> read_folder(const UniqueFd& folder) {
    auto reader = platform::FolderReader::open(folder);
    if (!reader) return io_failure(reader.error());
    return std::move(*reader);
}

// Depth first in the folders' own order, one folder stream per level (at
// most 21), so neither a huge folder nor a deep chain is held in memory.
Result<std::vector<SkillFile>> walk_skill_folder(platform::FolderReader top) {
    struct Level {
        platform::FolderReader reader;
        std::string prefix;
    };
    std::vector<SkillFile> files;
    std::uint64_t total = 0;
    std::vector<Level> levels;
    levels.push_back({std::move(top), ""});
    while (!levels.empty()) {
        Level& level = levels.back();
        const UniqueFd& folder = level.reader.folder();
        auto next = level.reader.next();
        if (!next) return io_failure(next.error());
        if (!*next) {
            levels.pop_back();
            continue;
        }
        const auto& entry = **next;
        if (!base::is_valid_utf8(entry.name)) return std::unexpected(name_invalid());
        if (entry.kind == platform::NodeKind::folder) {
            if (levels.size() > kSkillMaxDepth) return std::unexpected(too_deep());
            TRY(core::validate_path_component(entry.name));
            auto reader = TRY(core::open_folder_reader_at(folder, entry.name));
            std::string prefix = level.prefix + entry.name + "/";
            levels.push_back({std::move(reader), std::move(prefix)});
            continue;
        }
        const auto size = TRY(checked_file_size(folder, entry));
        total += size;
        if (total > kSkillMaxBytes || files.size() >= kSkillMaxFiles) return std::unexpected(too_large());
        files.push_back({level.prefix + entry.name, size});
    }
    std::ranges::sort(files, [](const SkillFile& a, const SkillFile& b) {
        return std::tie(a.path, a.size) < std::tie(b.path, b.size);
    });
    return files;
}

// Why the text is not UTF-8, in the words the skill readers have always
// used; none when it is.
std::optional<std::string> utf8_failure(std::string_view text) {
    if (base::is_valid_utf8(text)) return std::nullopt;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        if (base::utf8_next(text, pos)) continue;
        const auto lead = static_cast<unsigned char>(text[start]);
        const std::size_t needed = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 && lead <= 0xEF ? 3
                                   : lead >= 0xC2 && lead <= 0xDF ? 2 : 0;
        if (pos == text.size() && needed > text.size() - start)
            return fmt::format("incomplete utf-8 byte sequence from index {}", start);
        return fmt::format("invalid utf-8 sequence of {} bytes from index {}", pos - start, start);
    }
    return std::nullopt;
}

// SKILL.md of the skill folder `top`, whole UTF-8 text.
Result<std::string> read_manifest_at(const UniqueFd& top) {
    const auto file = TRY(core::open_file_at(top, kManifestName, kSkillMaxBytes));
    std::string text;
    TRY(core::read_capped_into(file.fd, kSkillMaxBytes, text, {.size = file.size}));
    if (auto failure = utf8_failure(text)) return std::unexpected(base::AppError::plain(std::move(*failure)));
    return text;
}

bool is_skill_agent(std::string_view name) {
    return name == "claude" || name == "codex" || name == "antigravity" || name == "ollama";
}

// The value without any of `chars` at both ends.
std::string_view strip_all(std::string_view value, std::string_view chars) {
    while (!value.empty() && chars.find(value.front()) != std::string_view::npos) value.remove_prefix(1);
    while (!value.empty() && chars.find(value.back()) != std::string_view::npos) value.remove_suffix(1);
    return value;
}

std::string folder_name_of(std::string_view folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    const auto slash = folder.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? folder : folder.substr(slash + 1);
    return base::utf8_lossy(last);
}

}  // namespace

std::string skill_slug(std::string_view name) {
    std::string out;
    for (std::size_t pos = 0; pos < name.size();) {
        const auto cp = base::utf8_next(name, pos);
        const char32_t raw = cp ? *cp : 0xFFFD;
        for (char32_t lower : lower_for_slug(raw)) {
            const char32_t c = fold_accent(lower);
            if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9')) {
                out += static_cast<char>(c);
            } else if (out.empty() || out.back() != '-') {
                out += '-';
            }
        }
    }
    trim_dashes(out);
    if (out.size() > kSkillSlugMax) {
        out.resize(kSkillSlugMax);  // ASCII only: bytes are characters
        // A slug never ends with "-": the id of a skill is its folder's slug.
        trim_dashes(out);
    }
    return out;
}

Result<std::string> skills_data_dir() {
    const auto anchor = core::env_file_path();
    if (!anchor || !anchor->has_parent_path())
        return std::unexpected(base::AppError("SKILLS_DATA_DIR_MISSING", "No se encontró la carpeta de datos de Savrun"));
    return anchor->parent_path().string();
}

Result<std::string> account_skills_dir(std::string_view user_id) {
    return TRY(scope_dir("skills-cuentas", user_id)).path();
}

Result<std::string> org_skills_dir(std::string_view user_id) { return TRY(scope_dir("skills-org", user_id)).path(); }

Result<PinnedDir> skill_scope_root(std::string_view scope, const std::optional<std::string>& project,
                                   std::string_view user_id) {
    if (scope == "me") return scope_dir("skills-cuentas", user_id);
    if (scope != "team") return std::unexpected(base::AppError("SKILLS_SCOPE_INVALID", "Alcance no válido"));
    if (!project || project->empty())
        return std::unexpected(base::AppError("SKILLS_PROJECT_REQUIRED", "Elige un proyecto"));
    auto dir = TRY(PinnedDir::open_root(*project));
    TRY(dir.enter(".savrun", true));
    TRY(dir.enter("skills", true));
    return dir;
}

Result<std::vector<SkillFile>> list_skill_files(std::string_view folder) {
    const auto dir = TRY(PinnedDir::open_root(folder));
    return list_skill_files(dir);
}

Result<std::vector<SkillFile>> list_skill_files(const PinnedDir& skill) {
    const UniqueFd* top = TRY(skill.folder());
    return walk_skill_folder(TRY(read_folder(*top)));
}

Result<void> remove_pinned_tree(PinnedDir& parent, std::string_view name) {
    TRY(parent.enter(name, false));
    const auto listed = list_skill_files(parent);
    parent.leave();
    if (!listed) return std::unexpected(listed.error());
    return parent.remove_tree(name, kSkillMaxDepth);
}

Result<std::string> read_skill_file(PinnedDir& skill, std::span<const std::string> parts) {
    if (parts.empty()) return std::unexpected(name_invalid());
    std::size_t entered = 0;
    const auto read = [&]() -> Result<std::string> {
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            TRY(skill.enter(parts[i], false));
            ++entered;
        }
        return skill.read_file(parts.back(), kSkillMaxBytes);
    }();
    for (; entered > 0; --entered) skill.leave();
    return read;
}

Result<std::string> read_skill_md(std::string_view folder) {
    const auto dir = TRY(PinnedDir::open_root(folder));
    return read_skill_md(dir);
}

Result<std::string> read_skill_md(const PinnedDir& skill) { return read_manifest_at(*TRY(skill.folder())); }

std::vector<std::string> default_skill_agents() { return {"claude", "codex", "antigravity", "ollama"}; }

std::vector<std::string> normalize_skill_agents(std::span<const std::string> agents) {
    std::vector<std::string> kept;
    for (const auto& agent : agents)
        if (is_skill_agent(agent)) kept.push_back(agent);
    if (kept.empty()) return default_skill_agents();
    return kept;
}

std::string manifest_text_value(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\r' || c == '\n') out += ' ';
        else if (c == '"') out += '\'';
        else out += c;
    }
    return std::string(base::trim_unicode_whitespace(out));
}

std::string render_skill_manifest(std::string_view name, std::string_view description,
                                  std::span<const std::string> agents, std::string_view body) {
    std::string list;
    for (const auto& agent : normalize_skill_agents(agents)) {
        if (!list.empty()) list += ", ";
        list += agent;
    }
    return fmt::format("---\nname: \"{}\"\ndescription: \"{}\"\nagents: [{}]\n---\n\n{}\n", manifest_text_value(name),
                       manifest_text_value(description), list, base::trim_unicode_whitespace(body));
}

std::optional<std::string> manifest_field(std::string_view front, std::string_view key) {
    std::size_t start = 0;
    while (start <= front.size()) {
        auto end = front.find('\n', start);
        if (end == std::string_view::npos) end = front.size();
        std::string_view line = front.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = base::trim_unicode_whitespace(line);
        if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
            std::string_view value = base::trim_unicode_whitespace(line.substr(key.size() + 1));
            value = strip_all(strip_all(value, "\""), "'");
            if (value.empty()) return std::nullopt;
            return std::string(value);
        }
        start = end + 1;
    }
    return std::nullopt;
}

SkillManifest parse_skill_manifest(std::string_view text) {
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    SkillManifest manifest;
    const auto close = text.starts_with("---") ? text.find("\n---", 3) : std::string_view::npos;
    if (close == std::string_view::npos) {
        manifest.body = std::string(text);
        return manifest;
    }
    const std::string_view front = text.substr(3, close - 3);
    std::string_view body = text.substr(close + 4);
    while (!body.empty() && (body.front() == '\r' || body.front() == '\n')) body.remove_prefix(1);
    manifest.body = std::string(body);
    manifest.name = manifest_field(front, "name");
    manifest.description = manifest_field(front, "description");
    if (auto value = manifest_field(front, "agents")) {
        const std::string_view list = strip_all(*value, "[]");
        std::vector<std::string> agents;
        std::size_t start = 0;
        while (start <= list.size()) {
            auto end = list.find(',', start);
            if (end == std::string_view::npos) end = list.size();
            const std::string_view piece =
                strip_all(base::trim_unicode_whitespace(list.substr(start, end - start)), "\"'");
            std::string lower = base::ascii_lower(piece);
            if (is_skill_agent(lower)) agents.push_back(std::move(lower));
            start = end + 1;
        }
        manifest.agents = std::move(agents);
    }
    return manifest;
}

namespace {

// The skill whose folder `top` holds, named `folder_name`, as a listing
// shows it; none when its SKILL.md cannot be read.
std::optional<SkillEntry> entry_at(platform::FolderReader top, const std::string& folder_name, std::string_view scope,
                                   std::string_view agent_path_prefix) {
    auto text = read_manifest_at(top.folder());
    if (!text) return std::nullopt;
    auto manifest = parse_skill_manifest(*text);

    SkillEntry entry;
    entry.id = std::string(scope) + ":" + folder_name;
    entry.name = manifest.name.value_or(folder_name);
    entry.description = manifest.description.value_or("");
    entry.agents = manifest.agents ? std::move(*manifest.agents) : default_skill_agents();
    entry.scope = std::string(scope);
    entry.agent_path = std::string(agent_path_prefix) + "/" + folder_name + "/" + std::string(kManifestName);
    if (auto files = walk_skill_folder(std::move(top))) entry.files = std::move(*files);
    return entry;
}

}  // namespace

std::optional<SkillEntry> load_skill_entry(std::string_view folder, std::string_view scope,
                                           std::string_view agent_path_prefix) {
    const std::string folder_name = folder_name_of(folder);
    if (folder_name.empty() || folder_name == "/") return std::nullopt;

    auto dir = PinnedDir::open_root(folder);
    if (!dir) return std::nullopt;
    const auto top = dir->folder();
    if (!top) return std::nullopt;
    auto reader = read_folder(**top);
    if (!reader) return std::nullopt;
    return entry_at(std::move(*reader), folder_name, scope, agent_path_prefix);
}

std::vector<SkillEntry> list_scope_skills(std::string_view root, std::string_view scope,
                                          std::string_view agent_path_prefix) {
    std::vector<SkillEntry> entries;
    // The root pinned once (no link on its way); each skill's folder is
    // opened below it, as the walk opens its sub-folders, rather than
    // pinned again from "/".
    const auto pinned = PinnedDir::open_root(root);
    if (!pinned) return entries;
    const auto folder = pinned->folder();
    if (!folder) return entries;
    auto reader = platform::FolderReader::open(**folder);
    if (!reader) return entries;
    // A failing entry is skipped; a folder that keeps failing ends the list.
    for (std::size_t failures = 0; failures < kMaxEntryFailures;) {
        auto next = reader->next();
        if (!next) {
            ++failures;
            continue;
        }
        if (!*next) break;
        if ((*next)->kind != platform::NodeKind::folder) continue;
        const std::string& name = (*next)->name;
        if (!core::validate_path_component(name)) continue;
        // Swapped for a link or a file since it was listed: left out.
        auto child = core::open_folder_reader_at(**folder, name);
        if (!child) continue;
        if (auto entry = entry_at(std::move(*child), folder_name_of(join(root, name)), scope, agent_path_prefix))
            entries.push_back(std::move(*entry));
    }
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) keys.emplace_back(base::unicode_lower(entries[i].name), i);
    std::ranges::stable_sort(keys, {}, &std::pair<std::string, std::size_t>::first);
    std::vector<SkillEntry> sorted;
    sorted.reserve(entries.size());
    for (const auto& [_, index] : keys) sorted.push_back(std::move(entries[index]));
    return sorted;
}

Result<std::vector<SkillEntry>> list_all_skills(std::string_view user_id, const std::optional<std::string>& project) {
    auto all = list_scope_skills(TRY(account_skills_dir(user_id)), "me", kAccountSkillPrefix);
    if (project && !project->empty()) {
        auto team = list_scope_skills(join(*project, kProjectSkillsPath), "team", kProjectSkillsPath);
        std::ranges::move(team, std::back_inserter(all));
    }

    // Organization copies: only folders named by an organization id count.
    auto orgs = scope_dir("skills-org", user_id);
    if (!orgs) return all;
    auto root = orgs->folder();
    if (!root) return all;
    auto reader = platform::FolderReader::open(**root);
    if (!reader) return all;
    std::vector<std::string> org_ids;
    for (;;) {
        auto next = reader->next();
        if (!next || !*next) break;
        if (core::is_uuid_text((*next)->name)) org_ids.push_back((*next)->name);
    }
    for (const auto& org : org_ids) {
        for (auto& entry : list_scope_skills(join(orgs->path(), org), "org", kAccountSkillPrefix)) {
            std::string_view rest = entry.id;
            while (rest.starts_with("org:")) rest.remove_prefix(4);
            entry.id = "org:" + org + ":" + std::string(rest);
            entry.org = org;
            all.push_back(std::move(entry));
        }
    }
    return all;
}

}  // namespace savrun::skills
