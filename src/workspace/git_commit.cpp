#include "workspace/git_commit.h"

#include <array>
#include <chrono>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/text.h"
#include "base/utf8.h"
#include "platform/folder_tree.h"
#include "platform/pinned_fs.h"
#include "platform/random.h"
#include "workspace/git_info.h"
#include "workspace/git_queries.h"

namespace savrun::workspace {

namespace {

constexpr std::size_t kBatchBytes = 8192;
constexpr std::int64_t kLeftoverSeconds = 3600;
constexpr std::string_view kSavrunFolder = ".savrun";
// git keeps no limit of its own; this is far above the index of the largest
// public monorepos (a few hundred thousand paths make tens of MiB).
constexpr std::uint64_t kIndexMaxBytes = 512ull * 1024 * 1024;

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string joined(std::string_view folder, std::string_view name) {
    if (name.starts_with('/')) return std::string(name);
    std::string out(folder);
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
}

base::AppError index_unreadable(std::string_view reason) {
    return base::AppError("GIT_INDEX_UNREADABLE", fmt::format("No se pudo leer el índice de git: {}", reason))
        .param("motivo", reason);
}

base::AppError index_not_regular() {
    return base::AppError("GIT_INDEX_UNREADABLE", "No se pudo leer el índice de git: no es un archivo normal")
        .param("motivo", "no es un archivo normal");
}

// The user's index (or a copy of it) read whole, bounded.
platform::SysResult<std::string> read_index_bytes(const platform::UniqueFd& file) {
    auto bytes = TRY(platform::read_from_start(file, kIndexMaxBytes + 1));
    if (bytes.size() > kIndexMaxBytes) return std::unexpected(std::make_error_code(std::errc::file_too_large));
    return bytes;
}

// The reason an inner failure gives inside another message.
std::string reason_of(const base::AppError& error) { return error.message(); }


std::vector<std::string> with(std::vector<std::string> front, const std::vector<std::string>& back) {
    front.insert(front.end(), back.begin(), back.end());
    return front;
}

// The folder of the user's index, held for one attempt. Its path text is
// the one git is given; the descriptor is what the files are made under.
struct IndexFolder {
    platform::UniqueFd fd;
    std::string path;
    std::string index_name;

    std::string path_of(std::string_view name) const { return joined(path, name); }
    std::string index_path() const { return path_of(index_name); }
};

Result<IndexFolder> open_index_folder(std::string_view index_path) {
    const auto slash = index_path.rfind('/');
    IndexFolder folder;
    folder.path = slash == 0 ? std::string("/") : std::string(index_path.substr(0, slash));
    folder.index_name = std::string(index_path.substr(slash + 1));
    const auto real = TRY(platform::canonical_path(folder.path), [&](auto&& e) { return index_unreadable(base::io_error_text(e)); });
    auto fd = TRY(platform::open_folder_by_path(real), [&](auto&& e) { return index_unreadable(base::io_error_text(e)); });
    const auto info = platform::node_info(fd);
    if (!info || info->kind != platform::NodeKind::folder) return std::unexpected(index_not_regular());
    folder.fd = std::move(fd);
    return folder;
}

// Private index files a crash left behind, once they are an hour old.
void remove_leftovers(const IndexFolder& folder) {
    auto entries = platform::list_folder(folder.fd);
    if (!entries) return;
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    for (const auto& entry : *entries) {
        if (!entry.name.starts_with(kPrivateIndexPrefix) || entry.kind != platform::NodeKind::regular_file) continue;
        if (now - entry.modified_unix > kLeftoverSeconds)
            ignore_failure(platform::remove_at(folder.fd, entry.name), "a leftover that stays is tried next time");
    }
}

// A copy of an index beside it, "index.savrun-" and 16 hex digits; deleted
// with its ".lock" when let go. A missing source gives a copy without a
// file, which git then starts empty.
class PrivateIndex {
public:
    static Result<PrivateIndex> copy_from(const IndexFolder& folder, const std::string& source_name) {
        std::array<std::uint8_t, 8> random{};
        if (const auto err = platform::fill_random(random))
            return std::unexpected(index_unreadable(base::io_error_text(err)));
        PrivateIndex copy(folder, std::string(kPrivateIndexPrefix) + base::to_hex(random));

        const auto info = platform::node_info_at(folder.fd, source_name);
        if (!info) {
            if (info.error() == std::errc::no_such_file_or_directory) return copy;
            return std::unexpected(index_unreadable(base::io_error_text(info.error())));
        }
        if (info->kind != platform::NodeKind::regular_file) return std::unexpected(index_not_regular());
        const auto failed = [&](const std::error_code& err) -> Result<PrivateIndex> {
            return std::unexpected(index_unreadable(base::io_error_text(err)));
        };
        auto source = platform::open_for_read_at(folder.fd, source_name);
        if (!source) return failed(source.error());
        auto bytes = read_index_bytes(*source);
        if (!bytes) return failed(bytes.error());
        auto out = platform::create_exclusive_at(folder.fd, copy.name_);
        if (!out) return failed(out.error());
        // A partial copy goes with the object.
        if (auto written = platform::write_all(*out, *bytes); !written) return failed(written.error());
        // git trusts an entry's file times only when they are older than the
        // index file: a copy dated now would hide an edit made in the same
        // second as the user's index, so the copy keeps the original's times.
        if (auto dated = platform::copy_times(*source, *out); !dated) return failed(dated.error());
        return copy;
    }

    PrivateIndex(PrivateIndex&& other) noexcept
        : folder_(other.folder_), name_(std::move(other.name_)), owned_(std::exchange(other.owned_, false)) {}
    PrivateIndex& operator=(PrivateIndex&&) = delete;
    ~PrivateIndex() {
        if (!owned_) return;
        ignore_failure(platform::remove_at(folder_->fd, name_), "a leftover copy is swept by a later commit");
        ignore_failure(platform::remove_at(folder_->fd, name_ + ".lock"), "a leftover lock is swept by a later commit");
    }

    const std::string& name() const { return name_; }
    std::string path() const { return folder_->path_of(name_); }

private:
    PrivateIndex(const IndexFolder& folder, std::string name) : folder_(&folder), name_(std::move(name)) {}

    const IndexFolder* folder_;
    std::string name_;
    bool owned_ = true;
};

// git's lock on the user's index ("index.lock"), made exclusively: while it
// exists no other git writes the index. Let go without being installed, the
// lock file is deleted.
class IndexLock {
public:
    static Result<IndexLock> take(const IndexFolder& folder) {
        const std::string name = folder.index_name + ".lock";
        auto fd = platform::create_exclusive_at(folder.fd, name);
        if (!fd) {
            const auto text = fmt::format("{}: {}", folder.path_of(name), base::io_error_text(fd.error()));
            return std::unexpected(base::AppError::plain(add_git_hint(text)));
        }
        return IndexLock(folder, name, std::move(*fd));
    }

    IndexLock(IndexLock&& other) noexcept
        : folder_(other.folder_), name_(std::move(other.name_)), handle_(std::move(other.handle_)),
          held_(std::exchange(other.held_, false)) {}
    IndexLock& operator=(IndexLock&&) = delete;
    ~IndexLock() {
        handle_.reset();
        if (held_) ignore_failure(platform::remove_at(folder_->fd, name_), "releasing the lock cannot fail the commit");
    }

    // Writes the bytes as the new index, dated like `source` (the index
    // they come from, for the same reason as the private copies), and moves
    // the lock over the index; a failure answers its reason.
    std::optional<std::string> install(std::string_view bytes, const platform::UniqueFd& source) {
        if (!handle_) return std::string("El bloqueo del índice ya se usó");
        auto handle = std::move(handle_);
        const auto lock_failure = [&](const std::error_code& err) {
            return fmt::format("{}: {}", folder_->path_of(name_), base::io_error_text(err));
        };
        if (auto written = platform::write_all(handle, bytes); !written) return lock_failure(written.error());
        if (auto dated = platform::copy_times(source, handle); !dated) return lock_failure(dated.error());
        if (auto flushed = platform::flush_to_disk(handle); !flushed) return lock_failure(flushed.error());
        handle.reset();
        if (auto moved = platform::rename_within(folder_->fd, name_, folder_->index_name); !moved)
            return fmt::format("{}: {}", folder_->index_path(), base::io_error_text(moved.error()));
        held_ = false;
        return std::nullopt;
    }

private:
    IndexLock(const IndexFolder& folder, std::string name, platform::UniqueFd handle)
        : folder_(&folder), name_(std::move(name)), handle_(std::move(handle)) {}

    const IndexFolder* folder_;
    std::string name_;
    platform::UniqueFd handle_;
    bool held_ = true;
};

// git with the given index, standard output as text.
Result<std::string> run_git_with_index(const GitRepo& repo, const std::string& index_path,
                                       const std::vector<std::string>& args) {
    return git_run_text(repo, index_path, args);
}

// Runs one git command per batch of specs; the first failure ends it.
Result<void> run_batched(const GitRepo& repo, const std::string& index_path, const std::vector<std::string>& head,
                         const std::vector<std::string>& specs) {
    for (const auto& batch : pathspec_batches(specs)) TRY(run_git_with_index(repo, index_path, with(head, batch)));
    return {};
}

// The pathspec list of the command: "--", "." or the accepted files, then
// ":(exclude).savrun". None when no file is to be committed.
Result<std::optional<std::vector<std::string>>> choose_pathspecs(const GitRepo& repo,
                                                                 const std::optional<std::vector<std::string>>& files) {
    std::vector<std::string> specs{"--"};
    if (!files) {
        specs.emplace_back(".");
    } else {
        for (const auto& file : *files) {
            if (file.find('\0') != std::string::npos || file.starts_with(':'))
                return std::unexpected(
                    base::AppError("GIT_COMMIT_PATH_INVALID", fmt::format("Ruta inválida para el commit: {}", file))
                        .param("archivo", file));
            const std::string spec = ":(literal)" + file;
            bool tracked = git_run_text(repo, std::nullopt, {"ls-files", "--error-unmatch", "--", spec}).has_value();
            if (!tracked) {
                const auto at_head = TRY(git_query(repo, {"ls-tree", "-r", "--name-only", "HEAD", "--", spec}));
                tracked = at_head && !at_head->empty();
            }
            // A tracked file missing from the disk is a deletion to commit.
            if (!tracked) {
                if (!platform::node_info_by_path(joined(repo.folder(), file))) continue;
                if (git_run_text(repo, std::nullopt, {"check-ignore", "-q", "--", file})) continue;
            }
            specs.push_back(spec);
        }
        if (specs.size() == 1) return std::optional<std::vector<std::string>>();
    }
    specs.emplace_back(":(exclude).savrun");
    return std::optional<std::vector<std::string>>(std::move(specs));
}

// Committed paths the user did not change meanwhile take the commit's
// entries in the user's index, installed through the lock; a failure
// answers its reason.
std::optional<std::string> sync_user_index(const GitRepo& repo, const IndexFolder& folder, IndexLock& lock,
                                           const PrivateIndex& snapshot, const std::string& full_hash) {
    auto committed = git_run_ok(repo, std::nullopt,
                                {"diff-tree", "-r", "--root", "--no-commit-id", "--name-only", "-z", full_hash});
    if (!committed) return reason_of(committed.error());
    const auto paths = nul_records(*committed);
    if (paths.empty()) return std::nullopt;

    auto current = PrivateIndex::copy_from(folder, folder.index_name);
    if (!current) return reason_of(current.error());
    auto before = read_index_entries(repo, snapshot.path());
    if (!before) return reason_of(before.error());
    auto now = read_index_entries(repo, current->path());
    if (!now) return reason_of(now.error());

    std::vector<std::string> kept;
    for (const auto path_view : paths) {
        const std::string path(path_view);
        const auto a = before->find(path);
        const auto c = now->find(path);
        const bool same = (a == before->end() && c == now->end()) ||
                          (a != before->end() && c != now->end() && a->second == c->second);
        if (!same) continue;  // the user staged, unstaged or changed it meanwhile
        auto spec = literal_pathspec(path);
        if (!spec) return reason_of(spec.error());
        kept.push_back(std::move(*spec));
    }
    if (kept.empty()) return std::nullopt;
    if (auto reset = run_batched(repo, current->path(), {"reset", "-q", full_hash, "--"}, kept); !reset)
        return reason_of(reset.error());

    auto source = platform::open_for_read_at(folder.fd, current->name());
    auto bytes = source ? read_index_bytes(*source)
                        : platform::SysResult<std::string>(std::unexpected(source.error()));
    if (!bytes) return fmt::format("{}: {}", current->path(), base::io_error_text(bytes.error()));
    return lock.install(*bytes, *source);
}

// What one attempt ended with, short of an error.
struct Attempt {
    bool head_moved = false;
    std::optional<std::string> short_hash;
};

Result<Attempt> attempt_commit(const GitRepo& repo, const std::string& message, const std::vector<std::string>& specs,
                               int number, const CommitSeam& seam) {
    const auto head_query = std::vector<std::string>{"rev-parse", "--verify", "-q", "HEAD^{commit}"};
    const auto head_before = git_run_text(repo, std::nullopt, head_query);
    const auto index_text = TRY(git_run_text(repo, std::nullopt, {"rev-parse", "--git-path", "index"}));
    const auto folder = TRY(open_index_folder(joined(repo.folder(), index_text)));
    remove_leftovers(folder);

    const auto snapshot = TRY(PrivateIndex::copy_from(folder, folder.index_name));
    const auto work = TRY(PrivateIndex::copy_from(folder, snapshot.name()));
    const std::string work_path = work.path();
    TRY(screen_git_config(repo));

    std::set<std::string> gitlinks;
    const auto stage = TRY(git_run_ok(repo, work_path, with({"ls-files", "--cached", "--stage", "-z"}, specs)));
    for (const auto record : nul_records(stage)) {
        const auto tab = record.find('\t');
        if (record.starts_with("160000 ") && tab != std::string_view::npos)
            gitlinks.emplace(record.substr(tab + 1));
    }
    // Submodules are never committed, whatever the pathspecs match.
    std::vector<std::string> commit_specs = specs;
    for (const auto& link : gitlinks) commit_specs.push_back(":(exclude,literal)" + link);

    const std::array<std::pair<const char*, const char*>, 2> passes{{{"--cached", "-u"}, {"--others", "-A"}}};
    for (const auto& [option, flag] : passes) {
        const auto listed = TRY(
            git_run_ok(repo, work_path, with({"ls-files", option, "-t", "--exclude-standard", "-z"}, specs)));
        std::vector<std::string> to_add;
        for (const auto record : nul_records(listed)) {
            const auto space = record.find(' ');
            if (space == std::string_view::npos) continue;
            const auto tag = record.substr(0, space);
            const auto path = record.substr(space + 1);
            if (tag == "S" || path == kSavrunFolder || path.starts_with(".savrun/")) continue;
            if (gitlinks.contains(std::string(path))) continue;
            // An untracked nested repository.
            if (std::string_view(option) == "--others" && record.ends_with('/')) continue;
            to_add.push_back(TRY(literal_pathspec(path)));
        }
        TRY(run_batched(repo, work_path, {"add", flag, "--"}, to_add));
    }
    const auto unchanged = git_run(repo, work_path, with({"diff", "--cached", "--quiet"}, commit_specs));
    if (unchanged && unchanged->status == 0) return Attempt{};

    if (seam.before_lock) seam.before_lock(number);
    auto lock = TRY(IndexLock::take(folder));
    const auto head_after = git_run_text(repo, std::nullopt, head_query);
    const bool same_head = (!head_before && !head_after) || (head_before && head_after && *head_before == *head_after);
    if (!same_head) return Attempt{true, std::nullopt};
    TRY(screen_git_config(repo));

    const auto committed = TRY(
        git_run(repo, work_path, with({"-c", "gc.auto=0", "commit", "-q", "--no-verify", "-m", message}, commit_specs)));
    if (committed.status != 0)
        return std::unexpected(base::AppError::plain(add_git_hint(git_failure_text(committed.err), committed.err)));
    const auto full = TRY(git_run_text(repo, std::nullopt, {"rev-parse", "--verify", "HEAD^{commit}"}));
    const auto short_hash = TRY(git_run_text(repo, std::nullopt, {"rev-parse", "--short", full}));
    if (auto reason = sync_user_index(repo, folder, lock, snapshot, full))
        return std::unexpected(
            base::AppError("GIT_INDEX_SYNC_FAILED",
                           fmt::format("El commit {} quedó guardado, pero el índice no se pudo actualizar: {}. "
                                       "Revisa `git status` antes de tu próximo commit.",
                                       short_hash, *reason))
                .param("commit", short_hash)
                .param("motivo", *reason));
    return Attempt{false, short_hash};
}

}  // namespace

Result<std::string> literal_pathspec(std::string_view path) {
    if (!base::is_valid_utf8(path))
        return std::unexpected(base::AppError("GIT_PATH_NOT_UTF8", "Git devolvió una ruta que no es UTF-8"));
    return ":(literal)" + std::string(path);
}

Result<std::map<std::string, std::string>> read_index_entries(const GitRepo& repo, const std::string& index_path) {
    const auto listed = TRY(git_run_ok(repo, index_path, {"ls-files", "-s", "-z"}));
    std::map<std::string, std::string> entries;
    for (const auto record : nul_records(listed)) {
        const auto tab = record.find('\t');
        if (tab == std::string_view::npos) continue;
        entries[std::string(record.substr(tab + 1))].append(record.substr(0, tab));
    }
    return entries;
}

std::vector<std::vector<std::string>> pathspec_batches(const std::vector<std::string>& specs) {
    std::vector<std::vector<std::string>> batches;
    std::size_t used = 0;
    for (const auto& spec : specs) {
        if (batches.empty() || (!batches.back().empty() && used + spec.size() + 1 > kBatchBytes)) {
            batches.emplace_back();
            used = 0;
        }
        batches.back().push_back(spec);
        used += spec.size() + 1;
    }
    return batches;
}

std::string add_git_hint(std::string_view text, std::string_view details) {
    const std::string seen = ascii_lower(std::string(text) + "\n" + base::utf8_lossy(details));
    const auto has = [&](std::string_view part) { return seen.find(part) != std::string::npos; };
    std::string_view hint;
    if (has("please tell me who you are") || has("empty ident") || has("unable to auto-detect email")) {
        hint = "git no sabe quién eres: corre `git config --global user.name \"Tu nombre\"` y "
               "`git config --global user.email \"tu@correo.com\"`";
    } else if (has("gpg") || has("signing failed") || (has("failed to write commit object") && has("sign"))) {
        hint = "tu git firma los commits (`commit.gpgsign`) y la firma falló aquí; Savrun no puede pedirte la "
               "clave. Haz el commit tú o ajusta la firma";
    } else if (has("dubious ownership") || has("safe.directory")) {
        hint = "git no confía en esta carpeta (dueño distinto): corre `git config --global --add safe.directory "
               "<carpeta>`";
    } else if (has("index.lock")) {
        hint = "hay otro git abierto en el proyecto (archivo `.git/index.lock`): ciérralo o bórralo si quedó huérfano";
    }
    if (hint.empty()) return std::string(text);
    return fmt::format("{} — {}", text, hint);
}

Result<std::optional<std::string>> commit_with_private_index(const GitRepo& repo, const std::string& message,
                                                             const std::optional<std::vector<std::string>>& files,
                                                             const CommitSeam& seam) {
    const auto specs = TRY(choose_pathspecs(repo, files));
    if (!specs) return std::optional<std::string>();
    for (int number = 1; number <= kCommitAttempts; ++number) {
        const auto attempt = TRY(attempt_commit(repo, message, *specs, number, seam));
        if (!attempt.head_moved) return attempt.short_hash;
    }
    return std::unexpected(base::AppError("GIT_HEAD_MOVED",
                                          "Otro git guardó commits mientras Savrun preparaba el suyo; no se guardó "
                                          "nada. Vuelve a intentarlo."));
}

Result<std::optional<std::string>> commit_files(const std::string& dir, const std::string& message,
                                                const std::optional<std::vector<std::string>>& files,
                                                const CommitSeam& seam) {
    auto opened = TRY(open_git_repo(dir));
    if (!opened) return std::unexpected(base::AppError::plain(std::string(kNotARepoText)));
    auto committed = commit_with_private_index(*opened, message, files, seam);
    opened->close();
    return committed;
}

}  // namespace savrun::workspace
