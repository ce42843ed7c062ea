#include "skills/skill_store.h"

#include <algorithm>

#include "base/text.h"
#include "base/utf8.h"
#include "core/data_dir.h"
#include "core/pinned_dir.h"
#include "platform/folder_tree.h"

namespace savrun::skills {

namespace {

constexpr std::string_view kManifest = "SKILL.md";

base::AppError too_deep() { return base::AppError("SKILLS_TOO_DEEP", "Demasiados niveles en la skill"); }
base::AppError too_large() { return base::AppError("SKILLS_TOO_LARGE", "Skill demasiado grande (60 archivos / 5 MB)"); }
base::AppError name_invalid() { return base::AppError("SKILLS_NAME_INVALID", "Nombre inválido"); }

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

Result<std::string> scope_root(std::string_view top, std::string_view user_id) {
    const auto data = TRY(skills_data_dir());
    auto dir = TRY(core::PinnedDir::open_root(data));
    TRY(dir.enter(top, true));
    TRY(dir.enter(user_id, true));
    return dir.path();
}

std::string join(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

Result<void> walk(const std::string& folder, const std::string& prefix, std::size_t level,
                  std::vector<SkillFile>& files, std::uint64_t& total) {
    if (level > kSkillMaxDepth) return std::unexpected(too_deep());
    auto dir = TRY(core::PinnedDir::open_root(folder));
    const auto* fd = TRY(dir.folder());
    auto entries = platform::list_folder(*fd);
    if (!entries) return std::unexpected(base::AppError::plain(base::io_error_text(entries.error())));
    for (const auto& entry : *entries) {
        if (!base::is_valid_utf8(entry.name)) return std::unexpected(name_invalid());
        if (entry.kind == platform::NodeKind::folder) {
            TRY(walk(join(folder, entry.name), prefix + entry.name + "/", level + 1, files, total));
            continue;
        }
        const auto bytes = TRY(dir.read_file(entry.name, kSkillMaxBytes));
        total += bytes.size();
        if (total > kSkillMaxBytes || files.size() >= kSkillMaxFiles) return std::unexpected(too_large());
        files.push_back({prefix + entry.name, bytes.size()});
    }
    return {};
}

// The value of "key:" on the first line that begins with it, unquoted; none
// when that value is empty.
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
            while (!value.empty() && value.front() == '"') value.remove_prefix(1);
            while (!value.empty() && value.back() == '"') value.remove_suffix(1);
            while (!value.empty() && value.front() == '\'') value.remove_prefix(1);
            while (!value.empty() && value.back() == '\'') value.remove_suffix(1);
            if (value.empty()) return std::nullopt;
            return std::string(value);
        }
        start = end + 1;
    }
    return std::nullopt;
}

bool is_skill_agent(std::string_view name) {
    return name == "claude" || name == "codex" || name == "antigravity" || name == "ollama";
}

}  // namespace

std::string skill_slug(std::string_view name) {
    std::string out;
    for (std::size_t pos = 0; pos < name.size();) {
        const auto cp = base::utf8_next(name, pos);
        const char32_t raw = cp ? *cp : 0xFFFD;
        if (!cp) ++pos;
        for (char32_t lower : lower_for_slug(raw)) {
            const char32_t c = fold_accent(lower);
            if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9')) {
                out += static_cast<char>(c);
            } else if (out.empty() || out.back() != '-') {
                out += '-';
            }
        }
    }
    const auto first = out.find_first_not_of('-');
    if (first == std::string::npos) return {};
    out = out.substr(first, out.find_last_not_of('-') - first + 1);
    if (out.size() > kSkillSlugMax) out.resize(kSkillSlugMax);  // ASCII only: bytes are characters
    return out;
}

Result<std::string> skills_data_dir() {
    const auto anchor = core::env_file_path();
    if (!anchor || !anchor->has_parent_path())
        return std::unexpected(base::AppError("SKILLS_DATA_DIR_MISSING", "No se encontró la carpeta de datos de Savrun"));
    return anchor->parent_path().string();
}

Result<std::string> account_skills_dir(std::string_view user_id) { return scope_root("skills-cuentas", user_id); }

Result<std::string> org_skills_dir(std::string_view user_id) { return scope_root("skills-org", user_id); }

Result<std::vector<SkillFile>> list_skill_files(std::string_view folder) {
    std::vector<SkillFile> files;
    std::uint64_t total = 0;
    TRY(walk(std::string(folder), "", 0, files, total));
    std::ranges::sort(files, [](const SkillFile& a, const SkillFile& b) {
        return std::tie(a.path, a.size) < std::tie(b.path, b.size);
    });
    return files;
}

std::vector<std::string> default_skill_agents() { return {"claude", "codex", "antigravity", "ollama"}; }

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
        std::string_view list = *value;
        while (!list.empty() && (list.front() == '[' || list.front() == ']')) list.remove_prefix(1);
        while (!list.empty() && (list.back() == '[' || list.back() == ']')) list.remove_suffix(1);
        std::vector<std::string> agents;
        std::size_t start = 0;
        while (start <= list.size()) {
            auto end = list.find(',', start);
            if (end == std::string_view::npos) end = list.size();
            std::string_view piece = base::trim_unicode_whitespace(list.substr(start, end - start));
            auto quote = [](char c) { return c == '"' || c == '\''; };
            while (!piece.empty() && quote(piece.front())) piece.remove_prefix(1);
            while (!piece.empty() && quote(piece.back())) piece.remove_suffix(1);
            std::string lower(piece);
            for (auto& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
            if (is_skill_agent(lower)) agents.push_back(std::move(lower));
            start = end + 1;
        }
        manifest.agents = std::move(agents);
    }
    return manifest;
}

std::optional<SkillEntry> load_skill_entry(std::string_view folder, std::string_view scope,
                                           std::string_view agent_path_prefix) {
    std::string_view trimmed = folder;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
    const auto slash = trimmed.rfind('/');
    const std::string folder_name =
        base::utf8_lossy(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
    if (folder_name.empty() || folder_name == "/") return std::nullopt;

    auto dir = core::PinnedDir::open_root(folder);
    if (!dir) return std::nullopt;
    auto text = dir->read_file(kManifest, kSkillMaxBytes);
    if (!text || !base::is_valid_utf8(*text)) return std::nullopt;
    auto manifest = parse_skill_manifest(*text);

    SkillEntry entry;
    entry.id = std::string(scope) + ":" + folder_name;
    entry.name = manifest.name.value_or(folder_name);
    entry.description = manifest.description.value_or("");
    entry.agents = manifest.agents ? *manifest.agents : default_skill_agents();
    entry.scope = std::string(scope);
    entry.agent_path = std::string(agent_path_prefix) + "/" + folder_name + "/SKILL.md";
    if (auto files = list_skill_files(folder)) entry.files = std::move(*files);
    return entry;
}

}  // namespace savrun::skills
