// The build of a project's map and its status.
#include <chrono>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <utility>

#include "base/encoding.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/child_env.h"
#include "core/cli_runner.h"
#include "core/pinned_dir.h"
#include "graph/commands.h"
#include "graph/graph_build_internal.h"
#include "graph/tool_lookup.h"
#include "platform/folder_tree.h"
#include "platform/pinned_fs.h"
#include "platform/random.h"

namespace savrun::graph {

namespace {

constexpr std::size_t kMotivoChars = 2'000;

std::string unreadable_text() {
    return base::AppError("GRAPH_UNREADABLE", "Mapa ilegible, inválido o con enlaces no permitidos").into_string();
}

std::string first_chars(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t seen = 0; pos < text.size() && seen < count; ++seen) (void)base::utf8_next(text, pos);
    return std::string(text.substr(0, pos));
}

// Milliseconds since 1970 of the file's last change; none before 1970.
std::optional<std::int64_t> updated_millis(const std::filesystem::path& path) {
    std::error_code ec;
    const auto when = std::filesystem::last_write_time(path, ec);
    if (ec) return std::nullopt;
    const auto sys = std::chrono::file_clock::to_sys(when);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sys.time_since_epoch()).count();
    if (ms < 0) return std::nullopt;
    return ms;
}

// Whether `inner` is `outer` or lies inside it, whole components compared
// without regard to letter case.
bool lies_within(std::string_view inner, std::string_view outer) {
    const auto a = std::filesystem::path(base::unicode_lower(base::utf8_lossy(inner))).lexically_normal();
    const auto b = std::filesystem::path(base::unicode_lower(base::utf8_lossy(outer))).lexically_normal();
    auto ai = a.begin();
    for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
        if (bi->empty()) continue;  // a trailing separator
        if (ai == a.end() || *ai != *bi) return false;
    }
    return true;
}

// The build's exclusive temporary folder: pinned, held by one more handle,
// emptied and removed when the build ends.
class GraphTempDir {
public:
    static Result<GraphTempDir> create(const core::PinnedDir& project) {
        const auto random = platform::random_bytes(16);
        const std::string name = "savrun-graph-" + base::to_hex(random);
        auto root = TRY(core::PinnedDir::open_root(core::system_temp_dir().string()));
        if (lies_within(root.path(), project.path()))
            return std::unexpected(
                base::AppError("GRAPH_TEMP_INSIDE_PROJECT", "La carpeta temporal debe estar fuera del proyecto"));
        const platform::UniqueFd* parent = TRY(root.folder());
        TRY(platform::make_private_folder_at(*parent, name), [&](auto&& e) { return base::AppError::plain("No se pudo crear temporal exclusivo: " + base::io_error_text(e)); });
        GraphTempDir temp(std::move(root), name);
        auto pinned = TRY(core::PinnedDir::open_root(temp.path_.string()));
        temp.pinned_ = std::move(pinned);
        auto held = TRY(core::open_dir_no_links(temp.path_.string()));
        temp.held_ = std::move(held);
        return temp;
    }

    GraphTempDir(GraphTempDir&& other) noexcept
        : root_(std::exchange(other.root_, std::nullopt)),
          name_(std::move(other.name_)),
          path_(std::move(other.path_)),
          pinned_(std::exchange(other.pinned_, std::nullopt)),
          held_(std::move(other.held_)) {}
    GraphTempDir& operator=(GraphTempDir&&) = delete;
    ~GraphTempDir() { clean_up(); }

    const std::filesystem::path& path() const { return path_; }
    const std::optional<core::PinnedDir>& pinned() const { return pinned_; }
    bool held() const { return held_.valid(); }

private:
    GraphTempDir(core::PinnedDir root, std::string name)
        : root_(std::move(root)), name_(std::move(name)), path_(std::filesystem::path(root_->path()) / name_) {}

    void clean_up() {
        if (!root_) return;
        pinned_.reset();
        std::optional<std::string> failure;
        if (held_.valid()) {
            if (auto entries = platform::list_folder(held_)) {
                for (const auto& entry : *entries) {
                    if (auto removed = platform::remove_tree_at(held_, entry.name); !removed) {
                        failure = base::io_error_text(removed.error());
                        break;
                    }
                }
            } else {
                failure = base::io_error_text(entries.error());
            }
            held_ = platform::UniqueFd();
        }
        if (auto parent = root_->folder()) {
            if (auto removed = platform::remove_empty_folder_at(**parent, name_); !removed && !failure)
                failure = base::io_error_text(removed.error());
        }
        if (failure)
            std::fprintf(stderr, "No se pudo limpiar el temporal de Graphify %s: %s\n", path_.c_str(), failure->c_str());
        root_.reset();
    }

    std::optional<core::PinnedDir> root_;
    std::string name_;
    std::filesystem::path path_;
    std::optional<core::PinnedDir> pinned_;
    platform::UniqueFd held_;
};

Result<void> store_graph_json(const core::Identity& identity, const core::PinnedDir& folder, std::string_view bytes) {
    std::shared_lock lock(core::current_account_lock());
    if (!core::identity_matches_locked(identity)) return std::unexpected(core::identity_changed_error());
    return folder.write_file("graph.json", bytes, kGraphMaxBytes);
}

constexpr std::uint64_t kExcludeMaxBytes = 64 * 1024;

// The map's folder is the program's own: listed in the repository's own
// exclude file (never in the user's .gitignore), `git status` does not show
// it and no commit of all the files takes it. Only a ".git" folder at the
// project's top is looked at; anything unusual leaves the file alone, and a
// failure never stops the map.
void exclude_savrun_from_git(std::string_view dir) {
    auto git = core::PinnedDir::open_root(dir);
    if (!git || !git->enter(".git", false) || !git->enter("info", true)) return;
    const auto folder = git->folder();
    if (!folder) return;
    std::string text;
    if (const auto info = platform::node_info_at(**folder, "exclude"); info) {
        if (info->kind != platform::NodeKind::regular_file || info->size > kExcludeMaxBytes) return;
        auto read = git->read_file("exclude", kExcludeMaxBytes);
        if (!read) return;
        text = std::move(*read);
    } else if (info.error() != std::errc::no_such_file_or_directory) {
        return;
    }
    for (std::size_t start = 0; start < text.size();) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const auto line = base::trim_unicode_whitespace(std::string_view(text).substr(start, end - start));
        if (line == ".savrun" || line == ".savrun/" || line == "/.savrun" || line == "/.savrun/") return;
        start = end + 1;
    }
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += "/.savrun/\n";
    ignore_failure(git->write_file("exclude", text, kExcludeMaxBytes), "git status then shows the folder");
}

// The build from its tool lookup to the stored map; the failure is the
// build's error.
Result<void> build_map(CodeMaps& maps, const std::string& dir, const core::Identity& identity) {
    TRY(core::require_identity(identity));
    auto tool = find_tool_executable("graphify");
    if (!tool) return std::unexpected(base::AppError("GRAPH_NOT_INSTALLED", "Graphify no está instalado"));
    core::Command command(*tool);
    core::apply_child_env(command);
    command.env("PYTHONIOENCODING", "utf-8");
    TRY(core::require_identity(identity));
    auto project = TRY(core::PinnedDir::open_root(dir));
    auto out = TRY(core::PinnedDir::open_root(dir));
    {
        std::shared_lock lock(core::current_account_lock());
        if (!core::identity_matches_locked(identity)) return std::unexpected(core::identity_changed_error());
        const auto top = TRY(out.folder());
        const bool created = !platform::node_info_at(*top, ".savrun");
        TRY(out.enter(".savrun", true));
        TRY(out.enter("graphify-out", true));
        if (created) exclude_savrun_from_git(dir);
    }
    auto temp = TRY(GraphTempDir::create(project));
    command.current_dir(temp.path())
        .arg("extract")
        .arg(project.path())
        .arg("--code-only")
        .arg("--no-cluster")
        .arg("--out")
        .arg(temp.path().string())
        .stdin_mode(platform::StdioMode::Null);
    auto ran = TRY(core::run_cli_with_deadline(identity, std::move(command), maps.extract_deadline_seconds, false));
    if (ran.status != 0) {
        const std::string state = base::exit_status_text(base::ExitStatus{ran.status});
        const std::string reason = first_chars(base::utf8_lossy(ran.err), kMotivoChars);
        return std::unexpected(base::AppError("GRAPH_EXTRACT_FAILED", "Graphify falló (" + state + "): " + reason)
                                   .param("estado", state)
                                   .param("motivo", reason));
    }
    if (!temp.held() || !temp.pinned())
        return std::unexpected(base::AppError("GRAPH_TEMP_NOT_HELD", "Sin temporal retenido"));
    core::PinnedDir output = TRY(core::PinnedDir::open_root(temp.pinned()->path()));
    TRY(output.enter("graphify-out", false));
    const std::string bytes = TRY(output.read_file("graph.json", kGraphMaxBytes));
    TRY(validate_graph_json(bytes));
    return store_graph_json(identity, out, bytes);
}

}  // namespace

nlohmann::ordered_json compute_graph_status(MapReads& reads, const std::filesystem::path& dir,
                                            const std::optional<std::string>& error) {
    const auto path = graph_json_path(dir);
    struct Counts {
        std::size_t nodes = 0;
        std::size_t edges = 0;
        std::optional<std::size_t> files;
    };
    // Only the counts are used; a graph_map of the same file that comes
    // while this read is under way shares it (MapReads).
    std::optional<Counts> document;
    reads.read(path, [&](const GraphView& map) {
        document = Counts{map.nodes.size(), map.edge_count,
                          map.files_listed ? std::optional(map.files) : std::nullopt};
    }, EdgeEnds::counted);
    std::error_code ec;
    const bool present = std::filesystem::exists(path, ec) && !ec;
    nlohmann::ordered_json out;
    out["available"] = find_tool_executable("graphify").has_value();
    out["mcp"] = find_tool_executable("graphify-mcp").has_value();
    out["exists"] = document.has_value();
    out["path"] = document ? nlohmann::ordered_json(path.string()) : nlohmann::ordered_json();
    out["nodes"] = document ? nlohmann::ordered_json(document->nodes) : nlohmann::ordered_json();
    out["edges"] = document ? nlohmann::ordered_json(document->edges) : nlohmann::ordered_json();
    out["files"] = document && document->files ? nlohmann::ordered_json(*document->files) : nlohmann::ordered_json();
    const auto updated = updated_millis(path);
    out["updated"] = updated ? nlohmann::ordered_json(*updated) : nlohmann::ordered_json();
    if (error)
        out["error"] = *error;
    else if (present && !document)
        out["error"] = unreadable_text();
    else
        out["error"] = nullptr;
    return out;
}

Result<nlohmann::ordered_json> graph_status(CodeMaps& maps, const std::string& dir,
                                            const std::optional<core::Identity>& identity) {
    const auto resolved = TRY(core::require_identity(identity));
    std::shared_lock lock(core::current_account_lock());
    if (!core::identity_matches_locked(resolved)) return std::unexpected(core::identity_changed_error());
    return compute_graph_status(maps.reads, dir, std::nullopt);
}

Result<nlohmann::ordered_json> graph_refresh(CodeMaps& maps, const std::string& dir,
                                             const std::optional<core::Identity>& identity) {
    const auto resolved = TRY(core::require_identity(identity));
    auto built = build_map(maps, dir, resolved);
    std::optional<std::string> error;
    if (!built) error = built.error().into_string();
    std::shared_lock lock(core::current_account_lock());
    if (!core::identity_matches_locked(resolved)) return std::unexpected(core::identity_changed_error());
    return compute_graph_status(maps.reads, dir, error);
}

}  // namespace savrun::graph
