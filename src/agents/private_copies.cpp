#include "agents/private_copies.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "base/text.h"
#include "base/utf8.h"
#include "skills/skills.h"
#include "workspace/workspace.h"

namespace savrun::agents {

namespace {

constexpr std::string_view kResultsSection =
    "\n\n# Resultados privados disponibles en esta ejecución\nCopias temporales de solo lectura de los resultados de "
    "tu cuenta citados arriba; se borran al terminar tu turno. Ábrelas solo si las necesitas, no las copies al "
    "proyecto y en tu respuesta cita la referencia `savrun-artifact:…`, no la ruta.\n";
constexpr std::string_view kSkillsSection =
    "\n\n# Skills de tu cuenta y de tu organización\nInstrucciones guardadas por el usuario o su organización, en una "
    "copia temporal de solo lectura que se borra al terminar tu turno. Abre el SKILL.md solo si tu tarea coincide con "
    "su descripción, y síguelo; no copies estos archivos al proyecto.\n";

struct FetchedResult {
    std::string id;
    std::string content;
};

Result<std::vector<FetchedResult>> fetch_results(const PrivateCopiesInput& input, const std::vector<std::string>& ids,
                                                 const BackendRead& read) {
    if (!input.project_id || !workspace::require_project_id(*input.project_id))
        return std::unexpected(
            base::AppError("WORKSPACE_CITED_PROJECT_MISSING", "Falta el proyecto de los resultados citados"));
    std::string joined;
    for (const auto& id : ids) joined += (joined.empty() ? "" : ",") + id;
    const auto answer = TRY(read(input.identity, "savrun_artifacts",
                                 fmt::format("select=id,content&project_id=eq.{}&id=in.({})", *input.project_id, joined)));
    if (!answer.is_array())
        return std::unexpected(base::AppError("WORKSPACE_ARTIFACT_RESPONSE_INVALID",
                                              "Respuesta inválida al consultar resultados privados"));
    std::vector<FetchedResult> fetched;
    for (const auto& id : ids) {
        auto found = std::ranges::find_if(answer, [&](const nlohmann::json& row) {
            if (!row.is_object()) return false;
            auto it = row.find("id");
            return it != row.end() && it->is_string() && it->get_ref<const std::string&>() == id;
        });
        if (found == answer.end())
            return std::unexpected(
                base::AppError("WORKSPACE_CITED_NOT_FOUND",
                               "Resultado citado inexistente o no autorizado: savrun-artifact:" + id)
                    .param("id", id));
        auto content = found->find("content");
        if (content == found->end() || !content->is_string())
            return std::unexpected(
                base::AppError("WORKSPACE_ARTIFACT_CONTENT_INVALID", "Resultado privado sin contenido válido"));
        if (content->get_ref<const std::string&>().size() > kCitedResultMaxBytes)
            return std::unexpected(
                base::AppError("WORKSPACE_ARTIFACT_CONTENT_TOO_BIG", "Resultado privado supera 2 000 000 bytes"));
        fetched.push_back({id, content->get<std::string>()});
    }
    return fetched;
}

std::string parent_of(std::string_view relative) {
    const auto slash = relative.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(relative.substr(0, slash));
}

std::string name_of(std::string_view relative) {
    const auto slash = relative.rfind('/');
    return std::string(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
}

// The folder `relative` (below the workspace) made and recorded once, its
// parents first; answers its index among the workspace's folders.
Result<std::size_t> enter_folder(PrivateWorkspace& workspace, std::map<std::string, std::size_t>& entered,
                                 const std::string& relative) {
    if (auto it = entered.find(relative); it != entered.end()) return it->second;
    const auto parent = parent_of(relative);
    std::string parent_path = workspace.path();
    if (!parent.empty()) parent_path = workspace.folders().at(TRY(enter_folder(workspace, entered, parent))).dir.path();
    auto dir = TRY(core::PinnedDir::open_root(parent_path));
    TRY(dir.enter(name_of(relative), true));
    workspace.add_folder(relative, std::move(dir));
    entered.emplace(relative, workspace.folders().size() - 1);
    return workspace.folders().size() - 1;
}

// The first `chars` characters of the text.
std::string_view first_chars(std::string_view text, std::size_t chars) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < chars && pos < text.size(); ++n) base::utf8_next(text, pos);
    return text.substr(0, pos);
}

Result<std::vector<std::string>> copy_skills(PrivateWorkspace& workspace, const PrivateCopiesInput& input) {
    std::vector<std::string> lines;
    std::uint64_t total = 0;
    std::size_t inlined = 0;
    std::map<std::string, std::size_t> entered;
    for (const auto& skill : input.skills) {
        const auto files = TRY(skills::list_skill_files(skill.path));
        std::uint64_t size = 0;
        for (const auto& file : files) size += file.size;
        if (total + size > kAccountSkillsMaxBytes) break;
        total += size;

        const auto top = TRY(enter_folder(workspace, entered, skill.folder_name));
        for (const auto& file : files) {
            const auto within = parent_of(file.path);
            const auto source = TRY(core::PinnedDir::open_root(within.empty() ? skill.path : skill.path + "/" + within));
            const auto bytes = TRY(source.read_file(name_of(file.path), skills::kSkillMaxBytes));
            const std::string relative = skill.folder_name + "/" + file.path;
            const auto folder = TRY(enter_folder(workspace, entered, parent_of(relative)));
            auto handle = TRY(workspace.folders().at(folder).dir.write_new_verified(name_of(relative), bytes,
                                                                                   skills::kSkillMaxBytes));
            workspace.add_file(relative, std::move(handle));
        }
        const auto& dir = workspace.folders().at(top).dir;
        lines.push_back(fmt::format("- {} — {} · `{}`", skill.name, skill.description,
                                    core::strip_verbatim_prefix(dir.path() + "/SKILL.md")));
        if (input.inline_skills && inlined < kInlineSkillsLimit) {
            const auto text = base::utf8_lossy(TRY(dir.read_file("SKILL.md", skills::kSkillMaxBytes)));
            const auto part = first_chars(text, kInlineSkillsLimit - inlined);
            inlined += base::utf8_char_count(part).value_or(0);
            lines.push_back(std::string(kInlineSkillHeader) + std::string(part) + "\n");
        }
    }
    return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += (out.empty() ? "" : "\n") + line;
    return out;
}

}  // namespace

std::vector<std::string> cited_result_ids(std::string_view prompt) {
    std::vector<std::string> ids;
    constexpr std::string_view kPrefix = workspace::kArtifactRefPrefix;
    for (auto at = prompt.find(kPrefix); at != std::string_view::npos && ids.size() < kMaxCitedResults;
         at = prompt.find(kPrefix, at + kPrefix.size())) {
        const auto candidate = first_chars(prompt.substr(at + kPrefix.size()), 36);
        if (!workspace::require_project_id(candidate)) continue;
        if (std::ranges::find(ids, candidate) == ids.end()) ids.emplace_back(candidate);
    }
    return ids;
}

Result<std::optional<PrivateWorkspace>> prepare_private_copies(const PrivateCopiesInput& input,
                                                               const BackendRead& read) {
    const auto ids = cited_result_ids(input.prompt);
    if (ids.empty() && input.skills.empty()) return std::optional<PrivateWorkspace>();
    std::vector<FetchedResult> fetched;
    if (!ids.empty()) fetched = TRY(fetch_results(input, ids, read));

    auto workspace = TRY(create_private_workspace(input.cwd));
    std::vector<std::string> result_lines;
    for (const auto& result : fetched) {
        const std::string name = result.id + ".md";
        auto handle = TRY(workspace.root().write_new_verified(name, result.content, kCitedResultMaxBytes));
        workspace.add_file(name, std::move(handle));
        result_lines.push_back(fmt::format("- `savrun-artifact:{}` → `{}`", result.id,
                                           core::strip_verbatim_prefix(workspace.path() + "/" + name)));
    }
    const auto skill_lines = TRY(copy_skills(workspace, input));
    TRY(core::require_identity(input.identity));

    if (result_lines.empty() && skill_lines.empty())
        return std::unexpected(base::AppError("WORKSPACE_CITED_NOT_COPIED", "No se copiaron los resultados citados"));
    if (!result_lines.empty()) workspace.text() += std::string(kResultsSection) + join_lines(result_lines);
    if (!skill_lines.empty()) workspace.text() += std::string(kSkillsSection) + join_lines(skill_lines);
    return std::optional<PrivateWorkspace>(std::move(workspace));
}

}  // namespace savrun::agents
