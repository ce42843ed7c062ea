#include "workspace/pr_create.h"

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/json_depth.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/child_env.h"
#include "platform/folder_tree.h"
#include "platform/pinned_fs.h"
#include "platform/random.h"
#include "workspace/git_info.h"
#include "workspace/git_queries.h"
#include "workspace/pr_status.h"

namespace savrun::workspace {

namespace {

base::AppError error(std::string_view code, std::string_view message) {
    return base::AppError(std::string(code), std::string(message));
}
base::AppError create_failed() {
    return error("PR_CREATE_FAILED", "No se pudo crear el PR; consulta su estado antes de reintentar");
}
base::AppError temp_failed() { return error("PR_TEMP_FAILED", "No se pudo preparar o eliminar el cuerpo temporal"); }
constexpr std::string_view kPushFailedText = "No se pudo publicar la rama; no se creó el PR";
base::AppError push_failed() { return error("PR_PUSH_FAILED", kPushFailedText); }
// A push refused for a setting of git's configuration names the setting, so
// the user knows what to look at.
base::AppError push_refused(const std::vector<std::string>& keys) {
    std::string named;
    for (const auto& key : keys) named += (named.empty() ? "" : ", ") + key;
    return error("PR_PUSH_FAILED",
                 fmt::format("{}: por seguridad no se publica mientras la configuración de git define {}. Quítala "
                             "si no la pusiste tú.",
                             kPushFailedText, named))
        .param("opciones", named);
}

void add_once(std::vector<std::string>& keys, std::string key) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool has_control(std::string_view text, bool line_separators) {
    for (std::size_t pos = 0; pos < text.size();) {
        const auto cp = base::utf8_next(text, pos);
        if (!cp) return true;
        if (is_control(*cp) || (line_separators && (*cp == 0x2028 || *cp == 0x2029))) return true;
    }
    return false;
}

// Keys of a "config --list -z" listing, in ASCII lower case.
std::vector<std::string> listing_keys(std::string_view listing) {
    std::vector<std::string> keys;
    for (const auto entry : nul_records(listing)) {
        std::string key(entry.substr(0, entry.find('\n')));
        for (auto& c : key)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        keys.push_back(std::move(key));
    }
    return keys;
}

bool redirects_a_push(const std::string& key) {
    static constexpr std::array<std::string_view, 8> kRefused = {
        "push.followtags",      "push.recursesubmodules",    "remote.origin.push", "remote.origin.pushurl",
        "remote.origin.mirror", "remote.origin.receivepack", "remote.origin.vcs",  "remote.origin.proxy"};
    if (key.starts_with("url.") || key.starts_with("submodule.")) return true;
    for (auto refused : kRefused)
        if (key == refused) return true;
    return false;
}

// Of the http section, a repository's own configuration may only tune these.
bool http_key_allowed(const std::string& key) {
    return !key.starts_with("http.") || key == "http.version" || key == "http.postbuffer" ||
           key == "http.lowspeedtime" || key == "http.lowspeedlimit";
}

// Letters, digits and - . / _ ~ stay; every other byte is %XX.
std::string encode_ref_name(std::string_view name) {
    std::string out;
    for (unsigned char c : name) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '/' || c == '_' || c == '~';
        if (keep)
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

// Expects exactly `expected` from a query.
Result<void> expect_answer(const GitRepo& git, const std::vector<std::string>& args, std::string_view expected) {
    const auto answer = TRY(git_query(git, args));
    if (!answer || *answer != expected) return std::unexpected(push_failed());
    return {};
}

// A repository whose own configuration makes git run commands (a hook path,
// core.sshCommand…) publishes nothing, and the refusal names those settings.
base::AppError push_refusal_for(const base::AppError& screened) {
    if (screened.code() != "GIT_DISABLED") return push_failed();
    const auto& params = screened.params();
    const auto named = std::find_if(params.begin(), params.end(), [](const auto& p) { return p.first == "opciones"; });
    return named == params.end() ? push_failed() : push_refused({named->second});
}

// The checks and the push; any failure is the caller's PR_PUSH_FAILED.
Result<void> push_branch(const GitRepo& git, const RepoState& state) {
    TRY(screen_git_config(git), push_refusal_for);
    const auto all = TRY(git_query(git, {"config", "--list", "-z"}));
    if (!all) return std::unexpected(push_failed());
    std::vector<std::string> refused;
    for (auto& key : listing_keys(*all))
        if (redirects_a_push(key)) add_once(refused, std::move(key));
    if (!refused.empty()) return std::unexpected(push_refused(refused));
    const auto local = TRY(git_query(git, {"config", "--local", "--list", "-z"}));
    if (!local) return std::unexpected(push_failed());
    const auto worktree = TRY(git_query(git, {"config", "--worktree", "--list", "-z"}));
    for (const auto& listing : {*local, worktree.value_or("")})
        for (auto& key : listing_keys(listing))
            if (!http_key_allowed(key)) add_once(refused, std::move(key));
    if (!refused.empty()) return std::unexpected(push_refused(refused));

    TRY(expect_answer(git, {"branch", "--show-current"}, state.branch));
    TRY(expect_answer(git, {"rev-parse", "--verify", "HEAD"}, state.head));
    TRY(expect_answer(git, {"rev-parse", "--symbolic-full-name", "--verify", state.branch},
                      "refs/heads/" + state.branch));
    TRY(expect_answer(git, {"config", "--get-all", "remote.origin.url"}, state.origin));
    TRY(expect_answer(git, {"remote", "get-url", "--push", "--all", "origin"}, state.origin));
    if (!TRY(git_query(git, {"check-ref-format", "refs/heads/" + state.branch}))) return std::unexpected(push_failed());

    const auto push = TRY(branch_push_args(state.branch));
    const auto pushed = TRY(git_run(git, std::nullopt, push));
    if (pushed.status != 0) return std::unexpected(push_failed());
    return {};
}

Result<std::string> push_and_open_pr(const GitRepo& git, const GhContext& gh, const RepoState& state,
                                     const std::string& title, const std::string& base, bool draft,
                                     const BodyDir& body) {
    TRY(core::require_identity(gh.identity));
    TRY(recheck_repo_state(git, base, state));
    TRY(push_branch(git, state), [&](auto&& e) { return e.code() == "PR_PUSH_FAILED" ? e : push_failed(); });

    TRY(core::require_identity(gh.identity));
    TRY(recheck_repo_state(git, base, state));
    const auto file = body.file();
    if (!base::is_valid_utf8(file)) return std::unexpected(temp_failed());
    std::vector<std::string> args = {"pr", "create", "--base", base, "--head", state.branch, "--title", title,
                                     "--body-file", file};
    if (draft) args.emplace_back("--draft");
    const auto created = run_gh(gh, args, state.repo);
    if (!created || created->exit_code != 0) return std::unexpected(create_failed());
    TRY(core::require_identity(gh.identity));
    TRY(recheck_repo_state(git, base, state));
    return parse_created_pr_url(created->out, state.repo);
}

Result<std::string> create_pr(const GitRepo& git, const GhContext& gh, const std::string& project,
                              const std::string& title, const std::string& body, const std::string& base,
                              bool draft) {
    TRY(core::require_identity(gh.identity));
    const auto state = TRY(read_repo_state(git, base));
    const auto lookup = gh_pr_lookup(gh, state.repo, state.branch);
    if (!lookup) return std::unexpected(create_failed());
    if (lookup->readiness != GhReadiness::ready)
        return std::unexpected(
            error("PR_GH_NOT_READY", fmt::format("Instala gh e inicia sesión en {}", kGithubHost)));
    TRY(core::require_identity(gh.identity));
    TRY(recheck_repo_state(git, base, state));
    if (lookup->existing) return lookup->existing->url;
    TRY(verify_remote_base(gh, state, base));
    auto folder = TRY(BodyDir::create(project, body));
    auto outcome = push_and_open_pr(git, gh, state, title, base, draft, folder);
    TRY(folder.close());
    return outcome;
}

}  // namespace

Result<void> validate_pr_text(std::string_view title, std::string_view body, std::string_view base) {
    const auto title_chars = base::utf8_char_count(title);
    if (base::trim_unicode_whitespace(title).empty() || !title_chars || *title_chars > kPrTitleMaxChars ||
        has_control(title, true))
        return std::unexpected(error("PR_TITLE_INVALID", "Título obligatorio, sin saltos y de hasta 200 caracteres"));
    const auto body_chars = base::utf8_char_count(body);
    if (!body_chars || *body_chars > kPrBodyMaxChars || body.find('\0') != std::string_view::npos)
        return std::unexpected(error("PR_BODY_INVALID", "Cuerpo de hasta 60000 caracteres y sin NUL"));
    if (base.empty() || base.front() == '+' || base.front() == '-' || has_control(base, false))
        return std::unexpected(error("PR_BASE_INVALID", "Base no válida"));
    return {};
}

Result<std::vector<std::string>> branch_push_args(std::string_view branch) {
    if (branch.empty() || branch.front() == '+' || branch.front() == '-' ||
        branch.find(':') != std::string_view::npos || has_control(branch, false))
        return std::unexpected(error("PR_BRANCH_NAME_INVALID", "Rama no válida"));
    return std::vector<std::string>{"push", "-u", "origin", std::string(branch)};
}

Result<RepoState> read_repo_state(const GitRepo& git, std::string_view base) {
    RepoState state;
    state.branch = TRY(git_query_required(git, {"branch", "--show-current"}));
    TRY(branch_push_args(state.branch));
    const auto invalid = error("PR_BRANCH_INVALID", "Rama o base no válida");
    if (!TRY(git_query(git, {"check-ref-format", "refs/heads/" + state.branch}))) return std::unexpected(invalid);
    if (!TRY(git_query(git, {"check-ref-format", "refs/heads/" + std::string(base)}))) return std::unexpected(invalid);
    const auto main = TRY(main_branch(git));
    if (!main) return std::unexpected(error("PR_MAIN_UNKNOWN", "No se conoce la rama principal"));
    state.main = *main;
    if (state.branch == state.main || state.branch == base)
        return std::unexpected(error("PR_ON_BASE", "Cambia a una rama de trabajo"));
    const auto head = TRY(resolve_commit(git, "HEAD"));
    if (!head) return std::unexpected(error("PR_HEAD_MISSING", "Falta HEAD"));
    state.head = *head;
    auto base_commit = TRY(resolve_commit(git, "refs/remotes/origin/" + std::string(base)));
    if (!base_commit) base_commit = TRY(resolve_commit(git, "refs/heads/" + std::string(base)));
    if (!base_commit) return std::unexpected(error("PR_BASE_UNAVAILABLE", "Base no disponible localmente"));
    state.base = *base_commit;
    const auto count =
        parse_count(TRY(git_query_required(git, {"rev-list", "--count", state.base + ".." + state.head, "--"})));
    if (!count) return std::unexpected(invalid_response_error());
    if (*count == 0) return std::unexpected(error("PR_NO_COMMITS", "La rama no tiene commits propios"));
    state.origin = TRY(git_query_required(git, {"config", "--get-all", "remote.origin.url"}));
    const auto repo = github_repo_of(state.origin);
    if (!repo) return std::unexpected(error("PR_ORIGIN_INVALID", "Origin debe ser un único repositorio GitHub"));
    state.repo = *repo;
    return state;
}

Result<void> recheck_repo_state(const GitRepo& git, std::string_view base, const RepoState& previous) {
    const auto again = read_repo_state(git, base);
    if (!again || *again != previous)
        return std::unexpected(error("PR_GIT_CHANGED", "Cambió el repositorio; vuelve a consultar"));
    return {};
}

Result<void> verify_remote_base(const GhContext& gh, const RepoState& state, std::string_view base) {
    const auto out = run_gh(gh, {"api", "--method", "GET",
                                 "repos/" + state.repo + "/git/ref/heads/" + encode_ref_name(base)});
    if (!out) return std::unexpected(create_failed());
    if (out->exit_code != 0)
        return std::unexpected(error("PR_BASE_VERIFY_FAILED", "No se pudo verificar la base en GitHub"));
    const auto parsed = base::parse_json_within_depth<nlohmann::json>(out->out, 16);
    if (!parsed) return std::unexpected(invalid_response_error());
    const auto text_at = [&](const nlohmann::json& value, const char* key) -> std::optional<std::string> {
        if (!value.is_object()) return std::nullopt;
        const auto found = value.find(key);
        if (found == value.end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    };
    const auto object = parsed->is_object() && parsed->contains("object") ? (*parsed)["object"] : nlohmann::json();
    if (text_at(*parsed, "ref") != "refs/heads/" + std::string(base) || text_at(object, "type") != "commit" ||
        text_at(object, "sha") != state.base)
        return std::unexpected(error("PR_BASE_STALE",
                                     "La base remota no coincide; actualiza las referencias y consulta de nuevo"));
    return {};
}

bool local_http_keys_allowed(std::string_view listing) {
    const auto keys = listing_keys(listing);
    return std::all_of(keys.begin(), keys.end(), http_key_allowed);
}

Result<std::string> parse_created_pr_url(std::string_view out, std::string_view repo) {
    if (!base::is_valid_utf8(out)) return std::unexpected(invalid_response_error());
    const auto text = base::trim_unicode_whitespace(out);
    const auto prefix = fmt::format("https://{}/{}/pull/", kGithubHost, repo);
    if (!text.starts_with(prefix)) return std::unexpected(invalid_response_error());
    const auto number = parse_count(text.substr(prefix.size()));
    if (!number || *number == 0 || prefix + std::to_string(*number) != text)
        return std::unexpected(invalid_response_error());
    return std::string(text);
}

Result<BodyDir> BodyDir::create(const std::string& project_dir, std::string_view body) {
    auto temp = core::PinnedDir::open_root(core::system_temp_dir().string());
    if (!temp) return std::unexpected(temp_failed());
    if (path_within(temp->path(), project_dir)) return std::unexpected(temp_failed());
    std::array<std::uint8_t, 16> random{};
    if (platform::fill_random(random)) return std::unexpected(temp_failed());
    const auto name = std::string(kBodyDirPrefix) + base::to_hex(random);
    const auto parent = temp->folder();
    if (!parent) return std::unexpected(temp_failed());
    if (!platform::make_private_folder_at(**parent, name)) return std::unexpected(temp_failed());
    const auto folder = temp->path() + "/" + name;
    BodyDir dir(std::move(*temp), name, folder);
    auto pinned = core::PinnedDir::open_root(folder);
    if (!pinned) return std::unexpected(temp_failed());
    dir.pinned_ = std::move(*pinned);
    const auto held = dir.pinned_->folder();
    if (!held) return std::unexpected(temp_failed());
    auto file = platform::create_exclusive_at(**held, "body.md");
    if (!file) return std::unexpected(temp_failed());
    dir.body_ = std::move(*file);
    if (!platform::set_permissions(dir.body_, 0600) || !platform::write_all(dir.body_, body) ||
        !platform::flush_to_disk(dir.body_))
        return std::unexpected(temp_failed());
    return dir;
}

Result<void> BodyDir::close() {
    if (removed_) return {};
    body_.reset();
    bool failed = false;
    if (pinned_) {
        if (const auto held = pinned_->folder(); held) {
            const auto gone = platform::remove_at(**held, "body.md");
            if (!gone && gone.error() != std::errc::no_such_file_or_directory) failed = true;
        } else {
            failed = true;
        }
        pinned_.reset();
    }
    if (temp_) {
        const auto parent = temp_->folder();
        if (!parent || !platform::remove_empty_folder_at(**parent, name_)) failed = true;
        temp_.reset();
    }
    removed_ = true;
    if (failed) return std::unexpected(temp_failed());
    return {};
}

Result<std::string> create_pr_task(PrCreateLock& lock, const std::string& dir, const std::string& title,
                                   const std::string& body, const std::string& base, bool draft,
                                   const core::Identity& identity, const ToolPlaces& places) {
    const std::lock_guard hold(lock.mutex());
    TRY(core::require_identity(identity));
    TRY(validate_pr_text(title, body, base));
    const auto canonical = platform::canonical_path(dir);
    if (!canonical) return std::unexpected(create_failed());
    const auto git = find_known_program("git", places.git, *canonical);
    if (!git) return std::unexpected(error("PR_GIT_MISSING", "Instala Git en una ubicación conocida"));
    const auto path_value = TRY(tool_path_value(*git));
    auto opened = TRY(open_git_repo(dir, GitRunContext{identity, *git, path_value}), [&](auto&& e) { return e.code() == "GIT_DISABLED" ? push_refusal_for(e)
                                                                       : create_failed(); });
    if (!opened) return std::unexpected(error("PR_NO_REPO", "La carpeta no es la raíz de un repositorio"));
    const GhContext gh{path_value, find_known_program("gh", places.gh, *canonical), identity};
    auto outcome = create_pr(*opened, gh, *canonical, title, body, base, draft);
    (opened)->close();
    TRY(core::require_identity(identity));
    return outcome;
}

}  // namespace savrun::workspace
