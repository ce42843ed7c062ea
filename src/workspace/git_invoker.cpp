#include "workspace/git_invoker.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/child_env.h"
#include "core/cli_runner.h"
#include "core/pinned_dir.h"
#include "core/refreshed_path.h"
#include "platform/folder_tree.h"
#include "platform/random.h"
#include "platform/run_to_end.h"

namespace savrun::workspace {

namespace {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

base::AppError hooks_dir_failed(const std::string& reason) {
    return base::AppError("GIT_HOOKS_DIR_FAILED", fmt::format("git: no se pudo preparar la carpeta sin hooks: {}", reason))
        .param("motivo", reason);
}

base::AppError spawn_failed(const std::error_code& err) {
    const auto reason = base::io_error_text(err);
    return base::AppError("GIT_SPAWN_FAILED", fmt::format("No se pudo ejecutar git: {}", reason))
        .param("motivo", reason);
}

// Git LFS writes these values itself; anything else under "filter.lfs." is a
// filter like any other.
bool is_plain_lfs_value(std::string_view value) {
    const auto trimmed = base::trim_unicode_whitespace(value);
    return trimmed == "true" || trimmed == "git-lfs clean -- %f" || trimmed == "git-lfs smudge -- %f" ||
           trimmed == "git-lfs filter-process";
}

// Keys (lower case) with which git starts a program of the configuration's
// choosing.
bool runs_a_command(std::string_view key, std::string_view value) {
    const auto both = [&](std::string_view begin, std::string_view end) {
        return key.starts_with(begin) && key.ends_with(end);
    };
    if (key.starts_with("filter.lfs.") && is_plain_lfs_value(value)) return false;
    if (key.starts_with("filter.")) return true;
    if (both("merge.", ".driver")) return true;
    if (key.starts_with("include.") || key.starts_with("includeif.")) return true;
    if (both("diff.", ".textconv") || both("diff.", ".command")) return true;
    if (both("gpg.", "program") || both("gpg.", "keycommand")) return true;
    if (both("credential.", "helper")) return true;
    if (key.starts_with("lfs.extension.") || key.starts_with("lfs.customtransfer.")) return true;
    if (both("remote.", ".uploadpack") || both("remote.", ".receivepack") || both("remote.", ".proxy")) return true;
    static constexpr std::array<std::string_view, 13> kExact = {
        "lfs.standalonetransferagent", "core.pager",     "core.editor",     "core.askpass",
        "core.gitproxy",               "core.worktree",  "diff.external",   "core.fsmonitor",
        "core.sshcommand",             "sequence.editor", "credential.helper", "core.alternaterefscommand",
        "uploadpack.packobjectshook",
    };
    for (auto exact : kExact)
        if (key == exact) return true;
    return false;
}

// The local and worktree configuration as "config --list --show-scope -z"
// prints it, and the refusal it may call for.
Result<std::string> config_listing(const GitRepo& repo);
Result<void> screen_listing(Result<std::string> answer);

struct TopLevel {
    std::string path;
    std::optional<bool> head_commit;
};

// The top level git names for the folder; none when git names none or
// cannot run. Asked for the head too, one run prints the top level and then
// HEAD's commit id, or ends with status 1 right after the top level when
// HEAD names no commit.
std::vector<std::string> top_level_args(OpenAsk ask) {
    if (ask != OpenAsk::head_commit) return {"rev-parse", "--show-toplevel"};
    return {"rev-parse", "--show-toplevel", "--verify", "--quiet", "HEAD^{commit}"};
}

std::string text_of(std::string_view bytes) { return std::string(trim_line_ends(base::utf8_lossy(bytes))); }

std::optional<TopLevel> read_top_level(OpenAsk ask, Result<GitOutput> output) {
    if (ask != OpenAsk::head_commit) {
        auto top = git_output_ok(std::move(output));
        if (!top) return std::nullopt;
        return TopLevel{text_of(*top), std::nullopt};
    }
    if (!output) return std::nullopt;
    const auto printed = trim_line_ends(output->out);
    if (output->status == 0) {
        const auto last = printed.rfind('\n');
        if (last == std::string_view::npos) return std::nullopt;
        return TopLevel{text_of(printed.substr(0, last)), true};
    }
    if (output->status == 1 && !printed.empty()) return TopLevel{text_of(printed), false};
    return std::nullopt;
}

const std::vector<std::string> kConfigListingArgs = {"config", "--list", "--show-scope", "-z"};

// One entry as a kept opening saw it; an entry that cannot be read is absent.
struct NodeStamp {
    bool present = false;
    platform::NodeKind kind = platform::NodeKind::other;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    unsigned permissions = 0;
    bool own = false;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const NodeStamp&) const = default;
};

NodeStamp stamp_of(const platform::SysResult<platform::NodeInfo>& info) {
    if (!info) return {};
    return {true,        info->kind, info->device,      info->inode,     info->size,
            info->permissions, info->own, info->modified_ns, info->changed_ns};
}

// What the answers of a diff opening stand on (git_invoker.h).
struct OpeningStamp {
    std::string folder_real;
    NodeStamp folder;
    NodeStamp dot_git;
    NodeStamp config;
    NodeStamp worktree_config;
    bool operator==(const OpeningStamp&) const = default;
};

// None when the folder is no plain work tree with its own `.git` folder and
// configuration file: such a folder is opened afresh every time.
std::optional<OpeningStamp> opening_stamp(const std::string& folder) {
    auto real = platform::canonical_path(folder);
    if (!real) return std::nullopt;
    OpeningStamp stamp{std::move(*real), stamp_of(platform::node_info_by_path(folder)), {}, {}, {}};
    stamp.dot_git = stamp_of(platform::node_info_no_follow(folder + "/.git"));
    if (!stamp.dot_git.present || stamp.dot_git.kind != platform::NodeKind::folder) return std::nullopt;
    stamp.config = stamp_of(platform::node_info_by_path(folder + "/.git/config"));
    if (!stamp.config.present || stamp.config.kind != platform::NodeKind::regular_file) return std::nullopt;
    stamp.worktree_config = stamp_of(platform::node_info_by_path(folder + "/.git/config.worktree"));
    return stamp;
}

// The folders whose diff openings are kept, by the folder as the caller
// gave it, the newest last; the oldest goes beyond `kLimit`.
class KeptOpenings {
public:
    bool holds(const std::string& folder, const OpeningStamp& stamp) {
        std::lock_guard lock(mutex_);
        const auto found = find(folder);
        return found != kept_.end() && found->second == stamp;
    }
    void keep(const std::string& folder, OpeningStamp stamp) {
        std::lock_guard lock(mutex_);
        if (const auto found = find(folder); found != kept_.end()) kept_.erase(found);
        if (kept_.size() >= kLimit) kept_.erase(kept_.begin());
        kept_.emplace_back(folder, std::move(stamp));
    }
    void forget(std::string_view folder) {
        std::lock_guard lock(mutex_);
        if (const auto found = find(folder); found != kept_.end()) kept_.erase(found);
    }

private:
    static constexpr std::size_t kLimit = 64;
    std::vector<std::pair<std::string, OpeningStamp>>::iterator find(std::string_view folder) {
        return std::find_if(kept_.begin(), kept_.end(), [&](const auto& entry) { return entry.first == folder; });
    }
    std::mutex mutex_;
    std::vector<std::pair<std::string, OpeningStamp>> kept_;
};

KeptOpenings kept_openings;

}  // namespace

GitRepo::GitRepo(std::string folder, std::optional<GitRunContext> context, platform::UniqueFd temp,
                 std::string hooks_name, std::string hooks_dir)
    : folder_(std::move(folder)),
      run_context_(std::move(context)),
      temp_(std::move(temp)),
      hooks_name_(std::move(hooks_name)),
      hooks_dir_(std::move(hooks_dir)) {}

GitRepo::GitRepo(GitRepo&& other) noexcept
    : folder_(std::move(other.folder_)),
      run_context_(std::move(other.run_context_)),
      temp_(std::move(other.temp_)),
      hooks_name_(std::exchange(other.hooks_name_, {})),
      hooks_dir_(std::move(other.hooks_dir_)),
      head_has_commit_(other.head_has_commit_),
      from_kept_opening_(other.from_kept_opening_) {}

GitRepo& GitRepo::operator=(GitRepo&& other) noexcept {
    if (this != &other) {
        close();
        folder_ = std::move(other.folder_);
        run_context_ = std::move(other.run_context_);
        temp_ = std::move(other.temp_);
        hooks_name_ = std::exchange(other.hooks_name_, {});
        hooks_dir_ = std::move(other.hooks_dir_);
        head_has_commit_ = other.head_has_commit_;
        from_kept_opening_ = other.from_kept_opening_;
    }
    return *this;
}

void GitRepo::close() {
    if (temp_ && !hooks_name_.empty())
        ignore_failure(platform::remove_tree_at(temp_, hooks_name_), "a hook-less folder left behind is harmless");
    hooks_name_.clear();
    temp_.reset();
}

Result<std::optional<GitRepo>> open_git_repo(std::string_view folder, std::optional<GitRunContext> context,
                                             OpenAsk ask) {
    const auto info = platform::node_info_by_path(std::string(folder));
    if (!info || info->kind != platform::NodeKind::folder)
        return std::unexpected(base::AppError("GIT_PROJECT_DIR_MISSING", "La carpeta del proyecto no existe"));

    // The hook-less folder: fresh, owner-only, in the process's own
    // temporary folder, never written to.
    std::array<std::uint8_t, 8> random{};
    if (const auto err = platform::fill_random(random)) return std::unexpected(hooks_dir_failed(base::io_error_text(err)));
    const std::string name = std::string(kHooklessPrefix) + base::to_hex(random);
    auto temp = TRY(core::PinnedDir::open_root(core::system_temp_dir().string()), [&](auto&& e) { return hooks_dir_failed(e.into_string()); });
    auto parent = TRY(temp.folder(), [&](auto&& e) { return hooks_dir_failed(e.into_string()); });
    TRY(platform::make_private_folder_at(*parent, name), [&](auto&& e) { return hooks_dir_failed(base::io_error_text(e)); });
    // Only the deepest folder is kept, to remove the hook-less one by name.
    auto held = platform::open_node_at(*parent, ".");
    if (!held) {
        ignore_failure(platform::remove_tree_at(*parent, name), "the opening's failure is the answer");
        return std::unexpected(hooks_dir_failed(base::io_error_text(held.error())));
    }
    GitRepo repo(std::string(folder), std::move(context), std::move(*held), name, temp.path() + "/" + name);

    // A plain diff opening of a folder found sound before, whose entries are
    // as they were then, starts no git. The stamp is taken before git runs,
    // so a change meanwhile shows at the next opening.
    std::optional<OpeningStamp> stamp;
    if (ask == OpenAsk::head_commit && !repo.run_context()) {
        stamp = opening_stamp(repo.folder());
        if (stamp && kept_openings.holds(repo.folder(), *stamp)) {
            repo.head_has_commit_ = true;
            repo.from_kept_opening_ = true;
            return std::optional<GitRepo>(std::move(repo));
        }
    }

    // A failure to name a top level, including git missing, means "not a
    // repository"; the handle closes on the way out. Listing the
    // configuration runs nothing, so an opening asked to may list it
    // meanwhile; its answer counts only for a top level.
    std::optional<TopLevel> top;
    std::optional<Result<std::string>> listing;
    if (ask != OpenAsk::top_level) {
        auto answers = git_run_all(repo, {top_level_args(ask), kConfigListingArgs});
        top = read_top_level(ask, std::move(answers[0]));
        auto listed = git_output_ok(std::move(answers[1]));
        listing = listed ? Result<std::string>(text_of(*listed)) : std::unexpected(listed.error());
    } else {
        top = read_top_level(ask, git_run(repo, std::nullopt, top_level_args(ask)));
    }
    if (!top) return std::optional<GitRepo>();
    repo.head_has_commit_ = top->head_commit;
    const auto top_real = platform::canonical_path(top->path);
    const auto folder_real = platform::canonical_path(std::string(folder));
    if (!top_real || !folder_real || *top_real != *folder_real) {
        // A work tree moved elsewhere by the folder's own configuration is
        // named as the refused key it is, not passed off as no repository.
        auto listing = git_run_text(repo, std::nullopt, kConfigListingArgs);
        if (listing) {
            for (const auto& key : refused_config_keys(*listing))
                if (ascii_lower(key) == "core.worktree") TRY(screen_git_config(repo));
        }
        return std::optional<GitRepo>();
    }

    TRY(screen_listing(listing ? std::move(*listing) : config_listing(repo)));
    if (stamp && repo.head_has_commit_ == true) kept_openings.keep(repo.folder(), std::move(*stamp));
    return std::optional<GitRepo>(std::move(repo));
}

void forget_kept_opening(std::string_view folder) { kept_openings.forget(folder); }

Result<core::Command> git_base_command(const GitRepo& repo) {
    std::filesystem::path program;
    if (const auto& context = repo.run_context()) {
        program = context->git;
    } else {
        // Looked up here, never left to a search from the project folder.
        auto found = core::find_in_path("git");
        if (!found) return std::unexpected(spawn_failed(std::make_error_code(std::errc::no_such_file_or_directory)));
        program = std::move(*found);
    }
    core::Command command(program);
    core::apply_child_env(command);
    command.current_dir(repo.folder());
    command.env("GIT_TERMINAL_PROMPT", "0");
    command.env("GIT_ALLOW_PROTOCOL", "file:git:http:https:ssh");
    command.env("GIT_NO_LAZY_FETCH", "1");
    command.stdin_mode(platform::StdioMode::Null);
    command.arg("--no-pager")
        .arg("-c")
        .arg("core.hooksPath=" + repo.hooks_dir())
        .arg("-c")
        .arg("core.fsmonitor=false");
    return command;
}

Result<GitOutput> git_run(const GitRepo& repo, const std::optional<std::string>& index_file,
                          const std::vector<std::string>& args) {
    auto command = TRY(git_base_command(repo));
    if (index_file) command.env("GIT_INDEX_FILE", *index_file);
    for (const auto& arg : args) command.arg(arg);

    if (const auto& context = repo.run_context()) {
        command.env("PATH", context->path_value);
        command.env("GIT_OPTIONAL_LOCKS", "0");
        auto output = TRY(core::run_cli_with_deadline(context->identity, std::move(command),
                                                             kGitDeadlineSeconds, false));
        return GitOutput{std::move(output.out), std::move(output.err), output.status};
    }
    auto finished = TRY(platform::run_to_end(command.spawn_spec()), spawn_failed);
    return GitOutput{std::move(finished.out), std::move(finished.err),
                     static_cast<std::uint32_t>(finished.exit_code)};
}

std::vector<Result<GitOutput>> git_run_all(const GitRepo& repo, const std::vector<std::vector<std::string>>& arg_lists) {
    std::vector<Result<GitOutput>> answers;
    if (repo.run_context()) {
        for (const auto& args : arg_lists) answers.push_back(git_run(repo, std::nullopt, args));
        return answers;
    }
    std::vector<platform::SpawnSpec> specs;
    std::vector<std::size_t> spec_of;  // the answer each spec fills
    for (const auto& args : arg_lists) {
        auto command = git_base_command(repo);
        if (!command) {
            answers.push_back(std::unexpected(command.error()));
            continue;
        }
        for (const auto& arg : args) command->arg(arg);
        spec_of.push_back(answers.size());
        specs.push_back(command->spawn_spec());
        answers.push_back(GitOutput{});
    }
    auto finished = platform::run_all_to_end(std::move(specs));
    for (std::size_t i = 0; i < finished.size(); ++i) {
        auto& answer = answers[spec_of[i]];
        if (!finished[i]) {
            answer = std::unexpected(spawn_failed(finished[i].error()));
            continue;
        }
        answer = GitOutput{std::move(finished[i]->out), std::move(finished[i]->err),
                           static_cast<std::uint32_t>(finished[i]->exit_code)};
    }
    return answers;
}

Result<std::string> git_output_ok(Result<GitOutput> output) {
    auto ran = TRY(std::move(output));
    if (ran.status != 0) return std::unexpected(base::AppError::plain(git_failure_text(ran.err)));
    return std::move(ran.out);
}

Result<std::string> git_run_ok(const GitRepo& repo, const std::optional<std::string>& index_file,
                               const std::vector<std::string>& args) {
    return git_output_ok(git_run(repo, index_file, args));
}

Result<std::string> git_run_text(const GitRepo& repo, const std::optional<std::string>& index_file,
                                 const std::vector<std::string>& args) {
    const auto bytes = TRY(git_run_ok(repo, index_file, args));
    return text_of(bytes);
}

std::vector<std::string> refused_config_keys(std::string_view listing) {
    std::vector<std::string> pieces;
    for (std::size_t start = 0; start <= listing.size();) {
        auto end = listing.find('\0', start);
        if (end == std::string_view::npos) end = listing.size();
        pieces.emplace_back(listing.substr(start, end - start));
        start = end + 1;
    }
    std::vector<std::string> refused;
    for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) {
        const auto& scope = pieces[i];
        if (scope != "local" && scope != "worktree") continue;
        const std::string_view entry = pieces[i + 1];
        const auto line_feed = entry.find('\n');
        const auto key = entry.substr(0, line_feed);
        const auto value = line_feed == std::string_view::npos ? std::string_view() : entry.substr(line_feed + 1);
        if (key.empty() || !runs_a_command(ascii_lower(key), value)) continue;
        if (std::find(refused.begin(), refused.end(), key) == refused.end()) refused.emplace_back(key);
    }
    return refused;
}

Result<void> screen_git_config(const GitRepo& repo) { return screen_listing(config_listing(repo)); }

namespace {

Result<std::string> config_listing(const GitRepo& repo) {
    return git_run_text(repo, std::nullopt, kConfigListingArgs);
}

Result<void> screen_listing(Result<std::string> answer) {
    const auto listing = TRY(std::move(answer));
    const auto refused = refused_config_keys(listing);
    if (refused.empty()) return {};
    std::string keys;
    for (const auto& key : refused) keys += (keys.empty() ? "" : ", ") + key;
    return std::unexpected(
        base::AppError("GIT_DISABLED",
                       fmt::format("Git desactivado en este proyecto por seguridad: su configuración local "
                                   "(.git/config) define {} que harían que git ejecute comandos. Revísalas y "
                                   "quítalas si no las pusiste tú; mientras, haz los commits tú mismo.",
                                   keys))
            .param("opciones", keys));
}

}  // namespace

std::string git_failure_text(std::string_view stderr_bytes) {
    const std::string text = base::utf8_lossy(stderr_bytes);
    std::string_view chosen;
    bool found = false;
    for (std::size_t start = 0; start <= text.size() && !found;) {
        auto end = text.find('\n', start);
        std::string_view line;
        if (end == std::string::npos) {
            line = std::string_view(text).substr(start);
            end = text.size();
        } else {
            line = std::string_view(text).substr(start, end - start);
            if (line.ends_with('\r')) line.remove_suffix(1);
        }
        if (!base::trim_unicode_whitespace(line).empty()) {
            chosen = line;
            found = true;
        }
        start = end + 1;
    }
    if (!found) return "git falló";
    while (chosen.starts_with("error: ")) chosen.remove_prefix(7);
    while (chosen.starts_with("fatal: ")) chosen.remove_prefix(7);
    return std::string(chosen);
}

std::vector<std::string_view> nul_records(std::string_view bytes) {
    std::vector<std::string_view> out;
    for (std::size_t start = 0; start < bytes.size();) {
        auto end = bytes.find('\0', start);
        if (end == std::string_view::npos) end = bytes.size();
        if (end > start) out.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string_view trim_line_ends(std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    return text;
}

}  // namespace savrun::workspace
