/*
 * Turns a JSON array of path and Base64 pairs into decoded files, refusing the whole array at the
 * first element that breaks a rule. Each path is split and checked before its content is decoded,
 * so a refused path costs no decoding, while the byte total runs across the elements. Paths leave
 * here as component lists, and the joined form is rebuilt from them on demand. Nothing is kept
 * between calls.
 */
#include "skills/org_files.h"

#include <fmt/format.h>

#include "base/encoding.h"
#include "core/pinned_dir.h"
#include "skills/skill_store_internal.h"

namespace savrun::skills {

namespace {

base::AppError coded(const char* code, const char* message) { return base::AppError(code, message); }

base::AppError path_denied(const std::string& path) {
    return base::AppError("SKILLS_PATH_DENIED", fmt::format("Ruta no permitida en la skill: {}", path))
        .param("path", path);
}

// The path's components, or none when any of them may not name a file.
std::optional<std::vector<std::string>> path_parts(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const auto slash = path.find('/', start);
        parts.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        // Tested while splitting, so a path of thousands of slashes stops at the first component
        // over the limit.
        if (parts.size() > kSkillMaxDepth) return std::nullopt;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    for (const auto& part : parts) {
        // A leading, trailing or doubled slash shows up here as an empty part: "a//b" splits into
        // "a", "" and "b". The empty path gives one empty part.
        if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string::npos) return std::nullopt;
        if (!core::validate_path_component(part)) return std::nullopt;
    }
    return parts;
}

}  // namespace

Result<std::vector<OrgFile>> validate_org_files(const nlohmann::json& files) {
    if (!files.is_array()) return std::unexpected(coded("SKILLS_ORG_NO_FILES", "Skill de organización sin archivos"));
    if (files.size() > kSkillMaxFiles)
        return std::unexpected(coded("SKILLS_ORG_TOO_MANY_FILES", "Skill de organización con demasiados archivos"));
    std::vector<OrgFile> out;
    out.reserve(files.size());
    std::uint64_t total = 0;
    bool manifest = false;
    for (const auto& element : files) {
        // For an element that is not an object, end() only fills the variable: the is_object test
        // below comes first.
        const auto path = element.is_object() ? element.find("path") : element.end();
        if (!element.is_object() || path == element.end() || !path->is_string())
            return std::unexpected(coded("SKILLS_ORG_FILE_NO_PATH", "Archivo sin ruta"));
        const auto& text = path->get_ref<const std::string&>();
        auto parts = path_parts(text);
        if (!parts) return std::unexpected(path_denied(text));
        const auto b64 = element.find("b64");
        if (b64 == element.end() || !b64->is_string())
            return std::unexpected(coded("SKILLS_ORG_FILE_NO_CONTENT", "Archivo sin contenido"));
        auto bytes = base::base64_decode(b64->get_ref<const std::string&>(), base::Base64Padding::canonical);
        if (!bytes)
            return std::unexpected(
                base::AppError("SKILLS_CONTENT_INVALID", fmt::format("Contenido inválido en {}", text)).param("path", text));
        total += bytes->size();
        // A total of exactly kSkillMaxBytes still passes.
        if (total > kSkillMaxBytes)
            return std::unexpected(coded("SKILLS_ORG_TOO_LARGE", "Skill de organización de más de 5 MB"));
        // Must run before the parts are moved out below. "docs/SKILL.md" has two parts and does
        // not count.
        if (parts->size() == 1 && (*parts)[0] == kManifestName) manifest = true;
        out.push_back({std::move(*parts), std::move(*bytes)});
    }
    if (!manifest) return std::unexpected(coded("SKILLS_ORG_MANIFEST_MISSING", "Skill de organización sin SKILL.md"));
    return out;
}

std::string org_file_path(const OrgFile& file) {
    std::string out;
    for (const auto& part : file.parts) {
        // Checked parts are never empty, so this puts back exactly the slashes the split took out.
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

}  // namespace savrun::skills
