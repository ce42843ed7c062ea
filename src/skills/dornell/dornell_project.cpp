#include "skills/dornell/dornell_project.h"
#include "skills/dornell/dornell_project_internal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "base/json_depth.h"
#include "base/text.h"
#include "base/utf8.h"
#include "platform/folder_tree.h"
#include "platform/pinned_fs.h"

namespace savrun::skills::dornell {

namespace {

using base::AppError;
using core::EntryKind;
using core::PinnedDir;
using Json = nlohmann::ordered_json;

// The deepest folder read: the project folder is level 0.
constexpr std::size_t kMaxFolderDepth = kDornellMaxComponents - 1;

AppError folder_unreadable() { return AppError("DORNELL_FOLDER_UNREADABLE", "No se pudo leer la carpeta"); }
AppError subfolder_unreadable(std::string_view folder) {
    return AppError("DORNELL_SUBFOLDER_UNREADABLE", fmt::format("No se pudo leer la carpeta «{}»", folder))
        .param("carpeta", folder);
}
AppError file_too_big(std::string_view file) {
    return AppError("DORNELL_FILE_TOO_BIG", fmt::format("«{}» pesa más de 1 MB; Dornell no lo acepta", file))
        .param("archivo", file);
}
AppError folder_too_big() {
    return AppError("DORNELL_FOLDER_TOO_BIG", "La carpeta tiene demasiados archivos o pesa demasiado");
}
AppError file_unreadable(std::string_view file) {
    return AppError("DORNELL_FILE_UNREADABLE", fmt::format("No se pudo leer el archivo «{}»", file))
        .param("archivo", file);
}

bool ends_with_lower(std::string_view name, std::string_view suffix) {
    return name.size() > suffix.size() && base::ascii_lower(name.substr(name.size() - suffix.size())) == suffix;
}

struct Reading {
    std::uint64_t total = 0;
    // Files in `files` other than the engines file at the top.
    std::size_t counted = 0;
    std::vector<ProjectFile> files;
    // Files of any name the contract keeps as text, by relative path.
    std::set<std::string> migrations;
};

// Too many open descriptors is this process's trouble, not the file's: it
// fails the read instead of leaving the file out unnoticed.
bool out_of_descriptors(const AppError& failure) {
    const auto number = os_error_number(failure.message());
    return number && (*number == EMFILE || *number == ENFILE);
}

Result<void> read_one_file(const PinnedDir& dir, const std::string& name, const std::string& path, Reading& reading) {
    auto file = dir.open_file(name, std::numeric_limits<std::uint64_t>::max());
    if (!file) {
        if (out_of_descriptors(file.error())) return std::unexpected(file_unreadable(path));
        return {};
    }
    const auto info = platform::node_info(*file);
    if (!info) return {};
    if (info->size > kDornellFileMaxBytes) return std::unexpected(file_too_big(path));
    const bool engines = path == kDornellEnginesFile;
    reading.total += info->size;
    if (reading.total > kDornellTotalMaxBytes || reading.counted + (engines ? 0 : 1) > kDornellMaxFiles)
        return std::unexpected(folder_too_big());
    // One byte more than allowed tells a file that grew since its size was read.
    auto bytes = platform::read_from_start(*file, kDornellFileMaxBytes + 1);
    if (!bytes) return {};
    if (bytes->size() > kDornellFileMaxBytes) return std::unexpected(file_too_big(path));
    if (!base::is_valid_utf8(*bytes)) return {};
    reading.files.push_back({path, std::move(*bytes)});
    if (!engines) ++reading.counted;
    return {};
}

Result<void> read_folder(const PinnedDir& dir, const std::string& prefix, std::size_t depth, Reading& reading) {
    if (depth > kMaxFolderDepth) return {};
    auto names = core::list_folder_names(dir);
    if (!names) return std::unexpected(folder_unreadable());
    // By bytes, a sub-folder read where its name sorts: "a" (and a/z.md)
    // comes before "a.md".
    std::sort(names->begin(), names->end());
    for (const auto& name : *names) {
        const std::string path = prefix.empty() ? name : prefix + "/" + name;
        const auto kind = core::probe_entry(dir, name);
        if (!kind) continue;
        if (*kind == EntryKind::folder) {
            if (is_skipped_project_folder(name)) continue;
            auto sub = dir.try_clone();
            if (!sub) return std::unexpected(folder_unreadable());
            if (!sub->enter(name, false)) {
                const auto again = core::probe_entry(dir, name);
                if (again && *again == EntryKind::folder) return std::unexpected(subfolder_unreadable(path));
                continue;
            }
            TRY(read_folder(*sub, path, depth + 1, reading));
        } else if (*kind == EntryKind::file && (is_project_file_name(name) || reading.migrations.contains(path))) {
            TRY(read_one_file(dir, name, path, reading));
        }
    }
    return {};
}

AppError project_json_missing(const std::optional<std::string>& name) {
    constexpr std::string_view kRest =
        "no es un proyecto de Agent Dornell: no tiene project.json ni una subcarpeta dornell/ con él. Elige la "
        "carpeta dornell/ del proyecto o la carpeta del repo que la contiene.";
    if (!name) return AppError("DORNELL_PROJECT_JSON_MISSING_UNNAMED", fmt::format("La carpeta que elegiste {}", kRest));
    return AppError("DORNELL_PROJECT_JSON_MISSING", fmt::format("«{}» {}", *name, kRest)).param("carpeta", *name);
}

// The path without its last component; "/" has none.
std::optional<std::string> parent_path(std::string_view path) {
    const auto slash = path.rfind('/');
    if (path.size() <= 1 || slash == std::string_view::npos) return std::nullopt;
    return std::string(slash == 0 ? "/" : path.substr(0, slash));
}

// A project up to three folders above the pick, looked for by path with no
// link followed: the answer names the folder to pick instead.
std::optional<AppError> project_above(const std::string& canonical, const std::string& name) {
    std::optional<std::string> ancestor = parent_path(canonical);
    for (int level = 0; level < 3 && ancestor; ++level, ancestor = parent_path(*ancestor)) {
        const std::string candidate = (*ancestor == "/" ? std::string() : *ancestor) + "/" +
                                      std::string(kDornellProjectFile);
        const auto info = platform::node_info_no_follow(candidate);
        if (!info || info->kind != platform::NodeKind::regular_file) continue;
        const auto root = folder_name_of(*ancestor);
        if (!root) continue;
        return AppError("DORNELL_PROJECT_ABOVE",
                        fmt::format("«{}» es parte de un proyecto de Agent Dornell. Elige la carpeta de arriba, «{}», "
                                    "la que tiene project.json.",
                                    name, *root))
            .param("carpeta", name)
            .param("raiz", *root);
    }
    return std::nullopt;
}

// The project folder of a pick: the folder itself, its `dornell` folder, or
// none.
Result<std::optional<PinnedDir>> find_project(const PinnedDir& chosen) {
    if (holds_project_file(chosen)) {
        auto copy = chosen.try_clone();
        if (!copy) return std::unexpected(folder_unreadable());
        return std::optional<PinnedDir>(std::move(*copy));
    }
    const auto sub = core::probe_entry(chosen, kDornellFolder);
    if (!sub || *sub != EntryKind::folder) return std::nullopt;
    auto copy = chosen.try_clone();
    if (!copy) return std::unexpected(folder_unreadable());
    if (!copy->enter(kDornellFolder, false)) {
        const auto again = core::probe_entry(chosen, kDornellFolder);
        if (again && *again == EntryKind::folder) return std::unexpected(subfolder_unreadable(kDornellFolder));
        return std::nullopt;
    }
    if (!holds_project_file(*copy)) return std::nullopt;
    return std::optional<PinnedDir>(std::move(*copy));
}

}  // namespace

bool is_skipped_project_folder(std::string_view name) {
    static constexpr std::array<std::string_view, 4> kSkipped = {".git", "target", ".savrun", "node_modules"};
    return std::find(kSkipped.begin(), kSkipped.end(), name) != kSkipped.end();
}

bool is_project_file_name(std::string_view name) { return ends_with_lower(name, ".json") || ends_with_lower(name, ".md"); }

bool holds_project_file(const PinnedDir& dir) {
    const auto kind = core::probe_entry(dir, kDornellProjectFile);
    return kind && *kind == EntryKind::file;
}

std::set<std::string> migration_paths_of(std::string_view project_json) {
    const auto contract = base::parse_json_within_depth<Json>(project_json, base::kStoredJsonMaxDepth);
    if (!contract || !contract->is_object()) return {};
    const auto listed = contract->find("migration_paths");
    if (listed == contract->end() || !listed->is_array()) return {};
    std::set<std::string> paths;
    for (const auto& path : *listed)
        if (path.is_string()) paths.insert(path.get<std::string>());
    return paths;
}

Result<std::vector<ProjectFile>> read_project_files(const PinnedDir& dir) {
    Reading reading;
    // The contract is read first for the names of its migration files; a
    // contract too big or unreadable here fails or is skipped in the walk.
    const auto kind = core::probe_entry(dir, kDornellProjectFile);
    if (kind && *kind == EntryKind::file)
        if (auto contract = dir.read_file(kDornellProjectFile, kDornellFileMaxBytes))
            reading.migrations = migration_paths_of(*contract);
    TRY(read_folder(dir, std::string(), 0, reading));
    return std::move(reading.files);
}

Json project_files_json(const std::vector<ProjectFile>& files) {
    Json out = Json::array();
    for (const auto& file : files) out.push_back(Json::array({file.path, file.text}));
    return out;
}

std::optional<std::int32_t> os_error_number(std::string_view text) {
    constexpr std::string_view kMark = "(os error ";
    const auto start = text.rfind(kMark);
    if (start == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(start + kMark.size());
    const auto close = rest.find(')');
    if (close == std::string_view::npos) return std::nullopt;
    rest = rest.substr(0, close);
    if (rest.starts_with('+')) rest.remove_prefix(1);
    if (rest.empty() || rest == "-") return std::nullopt;
    std::int32_t number = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
    if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
    return number;
}

std::optional<std::string> folder_name_of(std::string_view canonical) {
    while (canonical.size() > 1 && canonical.back() == '/') canonical.remove_suffix(1);
    const auto slash = canonical.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? canonical : canonical.substr(slash + 1);
    if (last.empty()) return std::nullopt;
    return base::utf8_lossy(last);
}

Result<Json> dornell_pick_folder(const std::optional<std::string>& chosen) {
    if (!chosen) return nullptr;
    if (chosen->empty() || chosen->front() != '/' || chosen->find('\0') != std::string::npos)
        return std::unexpected(AppError("DORNELL_FOLDER_INVALID", "Carpeta no válida"));
    const auto canonical = platform::canonical_path(*chosen);
    if (!canonical) return std::unexpected(AppError("DORNELL_FOLDER_MISSING", "La carpeta no existe"));
    // The system's own refusal (a link on the way, no access) is not shown.
    const auto root = PinnedDir::open_root(*canonical);
    if (!root) return std::unexpected(folder_unreadable());
    const auto name = folder_name_of(*canonical);

    const auto project = TRY(find_project(*root));
    if (!project) {
        if (name)
            if (auto above = project_above(*canonical, *name)) return std::unexpected(std::move(*above));
        return std::unexpected(project_json_missing(name));
    }
    const auto files = TRY(read_project_files(*project));
    Json out = Json::object();
    out["name"] = name.value_or("");
    out["files"] = project_files_json(files);
    return out;
}

}  // namespace savrun::skills::dornell
