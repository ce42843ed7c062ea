/*
 * Answers the window's commands on a project's git state, its pull requests and the chat folder,
 * and binds command names to functions in one table. The git and pull request functions hand their
 * work to a blocking task through one helper, which checks the account on both sides of it, so an
 * answer is not given out under an account that no longer holds. Both diff commands share one path
 * that opens the folder, compares, and passes the handle on to be closed. Failures travel up
 * unchanged as errors, and successes become ordered JSON whose keys keep the order in which they
 * are written.
 */
#include "workspace/commands.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/utf8.h"
#include "core/command_call.h"
#include "core/data_dir.h"
#include "core/task_runtime.h"
#include "workspace/artifacts.h"
#include "workspace/git_diff.h"
#include "workspace/git_info.h"
#include "workspace/git_photo.h"
#include "workspace/pr_create.h"
#include "workspace/pr_status.h"

namespace savrun::workspace {

namespace {

// The account check before and after a blocking job; the second check's
// failure replaces whatever the job answered.
template <class Job>
Result<nlohmann::ordered_json> for_account(const std::optional<core::Identity>& identity, Job job) {
    const auto account = TRY(core::require_identity(identity));
    // get() holds the calling thread until the job has ended. The outcome is kept without looking
    // into it, so that the second check also runs after a job that failed.
    Result<nlohmann::ordered_json> outcome = core::TaskRuntime::shared().spawn_blocking(std::move(job)).get();
    TRY(core::require_identity(account));
    return outcome;
}

// The handle's hook-less folder goes on a task of its own, while the
// answer is on its way.
void close_later(GitRepo repo) {
    // The task owns the handle from here on; mutable is needed because a captured value is
    // otherwise const inside the lambda.
    core::TaskRuntime::shared().spawn([repo = std::move(repo)]() mutable { repo.close(); });
}

Result<GitRepo> open_for_diff(const std::string& dir) {
    auto repo = TRY(open_git_repo(dir, std::nullopt, OpenAsk::head_commit));
    // An empty answer without an error means that the folder holds no repository; a diff has
    // nothing to compare there, so it becomes an error.
    if (!repo)
        return std::unexpected(base::AppError("WORKSPACE_NOT_A_REPO", "La carpeta no es un repositorio de git"));
    return std::move(*repo);
}

// The diff engine on the folder opened as a repository; nothing is left of
// the handle afterwards. A failure on a kept opening is asked again on a
// fresh one: what was kept may no longer hold (a HEAD without its commit).
Result<std::vector<DiffEntry>> diff_in_folder(const std::string& dir, const std::vector<std::string>& paths,
                                              bool with_text, const std::optional<std::string>& base_commit) {
    auto repo = TRY(open_for_diff(dir));
    auto entries = diff_paths(repo, paths, with_text, base_commit);
    // Asked again once at most: a failure on a fresh opening is the real answer and stays in
    // entries.
    if (!entries && repo.from_kept_opening()) {
        // Must come before the second opening, which could otherwise be given the same kept one
        // again.
        forget_kept_opening(dir);
        // The old handle is handed over before the assignment below replaces it, so it is closed
        // even when the second opening fails and returns from there.
        close_later(std::move(repo));
        repo = TRY(open_for_diff(dir));
        entries = diff_paths(repo, paths, with_text, base_commit);
    }
    // entries is not tested before this point, so the handle is closed after a failed diff as
    // well.
    close_later(std::move(repo));
    return entries;
}

// The part that both diff commands answer for a file. The text is not in it: only the single-file
// command adds that, along with its truncated mark.
nlohmann::ordered_json entry_json(const DiffEntry& entry) {
    return {{"path", entry.path},       {"state", diff_state_text(entry.state)}, {"added", entry.added},
            {"removed", entry.removed}, {"binary", entry.binary},                {"tooBig", entry.too_big}};
}

}  // namespace

// Sets cut in every case, so the caller need not clear it first. A text of exactly the limit is
// whole; one byte more is cut back to the last LF within the limit, and that LF goes too. With a
// limit of 10, "abc\ndefghijk" would keep "abc".
std::string diff_text_for_window(std::string_view bytes, bool& cut) {
    cut = bytes.size() > kDiffTextLimit;
    if (cut) {
        const auto head = bytes.substr(0, kDiffTextLimit);
        const auto last_lf = head.rfind('\n');
        // Without any LF inside the limit the head is kept as it is, and may then end in the
        // middle of a character; the lossy conversion below still makes valid UTF-8 of it.
        bytes = last_lf == std::string_view::npos ? head : head.substr(0, last_lf);
    }
    return base::utf8_lossy(bytes);
}

Result<nlohmann::ordered_json> git_diff_stats(const std::string& dir, const std::vector<std::string>& paths,
                                              const std::optional<core::Identity>& identity,
                                              const std::optional<std::string>& base_commit) {
    return for_account(identity, [dir, paths, base_commit]() -> Result<nlohmann::ordered_json> {
        // false leaves the texts out, as this answer carries only counts and states.
        const auto entries = TRY(diff_in_folder(dir, paths, false, base_commit));
        auto answer = nlohmann::ordered_json::array();
        for (const auto& entry : entries) answer.push_back(entry_json(entry));
        return answer;
    });
}

Result<nlohmann::ordered_json> git_diff_file(const std::string& dir, const std::string& path,
                                             const std::optional<core::Identity>& identity,
                                             const std::optional<std::string>& base_commit) {
    return for_account(identity, [dir, path, base_commit]() -> Result<nlohmann::ordered_json> {
        const auto entries = TRY(diff_in_folder(dir, {path}, true, base_commit));
        const auto& entry = entries.front();
        bool cut = false;
        // Has to run before the answer is filled in, since this call is what gives cut its value.
        auto text = diff_text_for_window(entry.text, cut);
        auto answer = entry_json(entry);
        answer["truncated"] = cut;
        answer["text"] = std::move(text);
        return answer;
    });
}

Result<nlohmann::ordered_json> pr_status(const std::string& dir, const std::optional<core::Identity>& identity,
                                         const ToolPlaces& places) {
    // Checked here as well as in the helper, because the job itself needs the identity and not
    // just the fact that there is one.
    const auto account = TRY(core::require_identity(identity));
    return for_account(account, [dir, account, places] { return read_pr_status(dir, account, places); });
}

Result<nlohmann::ordered_json> pr_create(PrCreateLock& lock, const std::string& dir, const std::string& title,
                                         const std::string& body, const std::string& base, bool draft,
                                         const std::optional<core::Identity>& identity, const ToolPlaces& places) {
    const auto account = TRY(core::require_identity(identity));
    // lock is the one capture by reference. It stays valid because the helper waits for the job
    // before it returns; a job left running after this call would need another way to hold it.
    return for_account(account, [&lock, dir, title, body, base, draft, account,
                                 places]() -> Result<nlohmann::ordered_json> {
        return nlohmann::ordered_json(TRY(create_pr_task(lock, dir, title, body, base, draft, account, places)));
    });
}

// The id becomes a folder name, so only ASCII letters, digits and "-" pass: "ab-12" is accepted,
// while "", ".." and "a/b" are refused. Without this an id could lead out of the chats folder.
Result<void> check_chat_user_id(std::string_view user_id) {
    const bool plain = !user_id.empty() && std::all_of(user_id.begin(), user_id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
    if (!plain) return std::unexpected(base::AppError("WORKSPACE_ACCOUNT_INVALID", "Cuenta no válida"));
    return {};
}

Result<nlohmann::ordered_json> chat_dir(const std::optional<core::Identity>& identity) {
    const auto account = TRY(core::require_identity(identity));
    const auto& user = account.user_id;
    // Must stay ahead of the path built below, which takes the id as it stands.
    TRY(check_chat_user_id(user));
    auto anchor = core::env_file_path();
    // A bare file name has an empty parent; going on with it would put the chats under the current
    // working directory.
    if (!anchor || anchor->parent_path().empty())
        return std::unexpected(
            base::AppError("WORKSPACE_DATA_DIR_MISSING", "No se encontró la carpeta de datos de Savrun"));
    // With the env file in /d/savrun and the user ab-12 this gives /d/savrun/chats/ab-12, one
    // folder for each account.
    const auto folder = anchor->parent_path() / "chats" / user;
    // The call answers an error code, so a true value here means that it failed.
    if (auto ec = core::create_private_dir(folder))
        return std::unexpected(
            base::AppError::plain(fmt::format("No se pudo preparar la carpeta de chats: {}", base::io_error_text(ec))));
    return nlohmann::ordered_json(folder.string());
}

Result<nlohmann::ordered_json> git_info(const std::string& dir, const std::optional<core::Identity>& identity) {
    return for_account(identity, [dir] { return read_repo_info(dir); });
}

Result<nlohmann::ordered_json> git_switch(const std::string& dir, const std::string& name,
                                          const std::optional<core::Identity>& identity) {
    return for_account(identity, [dir, name]() -> Result<nlohmann::ordered_json> {
        return nlohmann::ordered_json(TRY(switch_branch(dir, name)));
    });
}

// The text answered here is the starting point that git_changes expects back as its tree argument.
Result<nlohmann::ordered_json> git_snapshot(const std::string& dir, const std::optional<core::Identity>& identity) {
    return for_account(identity, [dir]() -> Result<nlohmann::ordered_json> {
        return nlohmann::ordered_json(photo_text(TRY(take_project_photo(dir))));
    });
}

Result<nlohmann::ordered_json> git_changes(const std::string& dir, const std::string& tree,
                                           const std::optional<core::Identity>& identity,
                                           const std::optional<bool>& digests) {
    return for_account(identity, [dir, tree, digests]() -> Result<nlohmann::ordered_json> {
        // The earlier photo is read first, so a text that cannot be read fails before the work of
        // taking a new photo.
        const auto before = TRY(read_photo_text(tree));
        const auto after = TRY(take_project_photo(dir));
        auto changes = photo_changes(before, after);
        // The shape of the answer depends on digests: left out or false gives the bare list of
        // changes, true gives an object with "changes" and "digests".
        if (!digests.value_or(false)) return nlohmann::ordered_json(changes);
        auto prints = nlohmann::ordered_json::object();
        for (const auto& line : changes) {
            // A path marked "D " gets no digest; for the other lines the two leading bytes are
            // dropped, so "X src/a.cpp" would be looked up as "src/a.cpp".
            if (line.starts_with("D ")) continue;
            const auto path = line.substr(2);
            // The digests come from the new photo, not the earlier one, and a path that is not in
            // it is left out without an error.
            if (const auto found = after.find(path); found != after.end()) prints[path] = found->second;
        }
        return nlohmann::ordered_json{{"changes", std::move(changes)}, {"digests", std::move(prints)}};
    });
}

Result<nlohmann::ordered_json> git_commit(const std::string& dir, const std::string& message,
                                          const std::optional<std::vector<std::string>>& files,
                                          const std::optional<core::Identity>& identity, const CommitSeam& seam) {
    return for_account(identity, [dir, message, files, seam]() -> Result<nlohmann::ordered_json> {
        const auto hash = TRY(commit_files(dir, message, files, seam));
        // No hash is not a failure: the caller gets null and has to tell it apart from an error.
        return hash ? nlohmann::ordered_json(*hash) : nlohmann::ordered_json(nullptr);
    });
}

// The private results' rows reach the backend through the `ArtifactBackend`
// the shell registers.
core::rows::CommandRows command_rows(const core::rows::StateRegistry&) {
    using namespace core::rows;
    using Identity = std::optional<core::Identity>;
    // The declared fields are handed to the function in the order of the row, so the two must be
    // changed together. A lambda stands between them where the function takes its arguments in
    // another order, as git_changes does with digests and identity, or has a last parameter that
    // the command does not offer. call_on puts a registered state in front of the fields. The rows
    // whose functions wait in for_account all carry kBlocking; a new one of that kind needs it
    // too.
    return {
        {"chat_dir", kInDispatcher, {identity_opt()}, call(chat_dir)},
        {"git_snapshot", kAsync, {text("dir"), identity_opt()}, call(git_snapshot), kBlocking},
        {"git_changes", kAsync, {text("dir"), text("tree"), boolean_opt("digests"), identity_opt()},
         call([](const std::string& dir, const std::string& tree, const std::optional<bool>& digests,
                 const Identity& identity) { return git_changes(dir, tree, identity, digests); }),
         kBlocking},
        {"git_info", kAsync, {text("dir"), identity_opt()}, call(git_info), kBlocking},
        {"git_diff_stats", kAsync, {text("dir"), texts("paths"), text_opt("base"), identity_opt()},
         call([](const std::string& dir, const std::vector<std::string>& paths, const std::optional<std::string>& base,
                 const Identity& identity) { return git_diff_stats(dir, paths, identity, base); }),
         kBlocking},
        {"git_diff_file", kAsync, {text("dir"), text("path"), text_opt("base"), identity_opt()},
         call([](const std::string& dir, const std::string& path, const std::optional<std::string>& base,
                 const Identity& identity) { return git_diff_file(dir, path, identity, base); }),
         kBlocking},
        {"pr_status", kAsync, {text("dir"), identity_opt()},
         call([](const std::string& dir, const Identity& identity) { return pr_status(dir, identity); }), kBlocking},
        {"pr_create", kAsync, {text("dir"), text("title"), text("body"), text("base"), boolean("draft"), identity_opt()},
         call_on<PrCreateLock>([](PrCreateLock& lock, const std::string& dir, const std::string& title,
                                  const std::string& body, const std::string& base, bool draft,
                                  const Identity& identity) {
             // places is not among the row's fields, so the command always runs with its default.
             return pr_create(lock, dir, title, body, base, draft, identity);
         }),
         kBlocking},
        {"git_switch", kAsync, {text("dir"), text("name"), identity_opt()}, call(git_switch), kBlocking},
        {"git_commit", kAsync, {text("dir"), text("message"), texts_opt("files"), identity_opt()},
         call([](const std::string& dir, const std::string& message,
                 const std::optional<std::vector<std::string>>& files,
                 const Identity& identity) { return git_commit(dir, message, files, identity); }),
         kBlocking},
        {"run_check", kAsync, {text("dir"), text("command"), whole_opt("timeoutSecs"), identity_opt()}, call(run_check)},
        {"save_artifact", kAsync, {text("dir"), text("name"), text("content"), identity_opt()},
         call_on<ArtifactBackend>(save_artifact)},
        {"list_artifacts", kAsync, {text("dir"), whole("limit"), identity_opt()},
         call_on<ArtifactBackend>(list_artifacts)},
        {"read_artifact", kAsync, {text("projectId"), text("reference"), identity_opt()},
         call_on<ArtifactBackend>(read_artifact)},
        {"capture_preview", kAsync, {record("req", read_as(read_preview_request))}, call(capture_preview)},
        {"read_capture", kSync, {text("dir"), text("path"), identity_opt()}, call(read_capture), kBlocking},
        {"read_legacy_brief", kSync, {text("dir"), identity_opt()}, call(read_legacy_brief), kBlocking},
        {"attach_file", kSync, {text("dir"), text("source"), identity_opt()}, call(attach_file), kBlocking},
        {"read_attachment", kSync, {text("dir"), text("path"), identity_opt()}, call(read_attachment), kBlocking},
    };
}

}  // namespace savrun::workspace
