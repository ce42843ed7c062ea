/*
 * Gathers what git says about the current branch, asks gh whether that branch already has an open
 * pull request, and joins both into one JSON object. read_pr_status drives the work: git queries
 * first, then gh_pr_lookup with the repository and branch they gave, while suggest_pr_text turns
 * git's NUL-separated output into a draft title and body. A pull request printed by gh must pass
 * existing_of for its shape and validate_existing for its content before it is returned. The
 * queries are separate processes, so HEAD and the branch name are read again at the end, and a
 * difference discards the answer.
 */
#include "workspace/pr_status.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/json_depth.h"
#include "base/text.h"
#include "base/utf8.h"
#include "platform/folder_tree.h"
#include "workspace/git_info.h"
#include "workspace/git_queries.h"

namespace savrun::workspace {

namespace {

// gh's answers are small objects or a short array of them.
constexpr std::size_t kGhJsonDepth = 8;
// Caps the file list only; commit subjects are all listed.
constexpr std::size_t kBodyFileLines = 30;

// Checks shape, not meaning: a missing field or a wrong type gives nothing. The number must be an
// unsigned integer, so -1 or 1.5 is refused before the conversion to uint64.
std::optional<Existing> existing_of(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto url = value.find("url");
    const auto number = value.find("number");
    const auto state = value.find("state");
    if (url == value.end() || number == value.end() || state == value.end()) return std::nullopt;
    if (!url->is_string() || !number->is_number_unsigned() || !state->is_string()) return std::nullopt;
    return Existing{url->get<std::string>(), number->get<std::uint64_t>(), state->get<std::string>()};
}

// ASCII digits only; empty text is false, so the caller tests for emptiness itself.
bool is_digits_only(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string_view gh_readiness_text(GhReadiness readiness) {
    switch (readiness) {
        case GhReadiness::absent: return "ausente";
        case GhReadiness::no_session: return "sin-sesion";
        case GhReadiness::ready: return "listo";
    }
    return "ausente";
}

// The address is rebuilt from `repo` and the number and compared whole: number 7 of "o/r" must end
// in "/o/r/pull/7", and an extra slash or query fails.
Result<Existing> validate_existing(Existing existing, std::string_view repo) {
    const bool state_ok = existing.state == "OPEN" || existing.state == "CLOSED" || existing.state == "MERGED";
    const auto url = fmt::format("https://{}/{}/pull/{}", kGithubHost, repo, existing.number);
    if (existing.number == 0 || existing.url != url || !state_ok) return std::unexpected(invalid_response_error());
    return existing;
}

// Each step can end the call: program present, session valid, then "pr view", and "pr list" only
// when the view gave no open pull request.
Result<PrLookup> gh_pr_lookup(const GhContext& context, const std::optional<std::string>& repo,
                              const std::optional<std::string>& branch) {
    if (!context.gh) return PrLookup{GhReadiness::absent, std::nullopt};
    const auto auth = TRY(run_gh(context, {"auth", "status", "--hostname", std::string(kGithubHost)}));
    // Exit codes 1 and 4 are taken as a missing session, which is an answer to show; another
    // non-zero code is an error.
    if (auth.exit_code == 1 || auth.exit_code == 4) return PrLookup{GhReadiness::no_session, std::nullopt};
    if (auth.exit_code != 0) return std::unexpected(pr_query_failed());
    if (!repo || !branch) return PrLookup{GhReadiness::ready, std::nullopt};

    // A name of digits would be read by "pr view" as a pull-request number.
    std::string_view bare = *branch;
    // "#12" is tested like "12", so both skip the view and go straight to the list; "12-fix" does
    // not. A bare "#" becomes empty and skips it too.
    if (bare.starts_with('#')) bare.remove_prefix(1);
    if (!bare.empty() && !is_digits_only(bare)) {
        // The "--" keeps a branch name that starts with "-" from being read as an option.
        const auto view =
            TRY(run_gh(context, {"pr", "view", "--repo", *repo, "--json", "url,number,state", "--", *branch}));
        if (view.exit_code == 0) {
            const auto parsed = base::parse_json_within_depth<nlohmann::json>(view.out, kGhJsonDepth);
            const auto found = parsed ? existing_of(*parsed) : std::nullopt;
            if (!found) return std::unexpected(invalid_response_error());
            auto checked = TRY(validate_existing(*found, *repo));
            // A closed or merged pull request does not settle the question; control falls through
            // to the list, which asks for open ones only.
            if (checked.state == "OPEN") return PrLookup{GhReadiness::ready, std::move(checked)};
        } else if (view.exit_code != 1) {
            // Exit code 1 also goes on to the list, since the view may simply have found nothing.
            return std::unexpected(pr_query_failed());
        }
    }

    // Two results are enough to tell a single pull request from an ambiguous answer.
    const auto list = TRY(run_gh(context, {"pr", "list", "--repo", *repo, "--head", *branch, "--state", "open",
                                           "--limit", "2", "--json", "url,number,state"}));
    if (list.exit_code != 0) return std::unexpected(pr_query_failed());
    const auto parsed = base::parse_json_within_depth<nlohmann::json>(list.out, kGhJsonDepth);
    if (!parsed || !parsed->is_array()) return std::unexpected(invalid_response_error());
    std::vector<Existing> found;
    for (const auto& item : *parsed) {
        auto one = existing_of(item);
        // One malformed element refuses the whole answer; skipping it could report a branch as
        // having no pull request.
        if (!one) return std::unexpected(invalid_response_error());
        found.push_back(std::move(*one));
    }
    if (found.size() > 1) return std::unexpected(invalid_response_error());
    if (found.empty()) return PrLookup{GhReadiness::ready, std::nullopt};
    auto checked = TRY(validate_existing(found.front(), *repo));
    if (checked.state != "OPEN") return std::unexpected(invalid_response_error());
    return PrLookup{GhReadiness::ready, std::move(checked)};
}

// Works on code points because the bytes 0x80 to 0x9F also occur inside valid UTF-8 characters,
// where a byte test would damage them. Bytes that do not decode are copied unchanged. Each control
// character becomes its own space, so "a\r\nb" keeps two.
std::string clean_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const auto start = pos;
        const auto cp = base::utf8_next(text, pos);
        if (cp && (*cp < 0x20 || (*cp >= 0x7F && *cp <= 0x9F)))
            out += ' ';
        else
            out.append(text.substr(start, pos - start));
    }
    return std::string(base::trim_unicode_whitespace(out));
}

// Cleaning comes first so that no line break can end the list item the text is placed in.
std::string escape_markdown(std::string_view text) {
    const auto clean = clean_line(text);
    std::string out;
    out.reserve(clean.size() + 8);
    for (char c : clean) {
        // Testing bytes is enough: these characters are ASCII and never occur inside a multi-byte
        // one. "a_[b]" becomes "a\_\[b\]".
        if (std::string_view("\\*_[]<>#!|`").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// Without subjects both texts stay empty, even if files were given. The title is cleaned but not
// escaped; only the body is Markdown.
SuggestedText suggest_pr_text(std::string_view log, std::string_view files_text) {
    const auto subjects = nul_records(log);
    if (subjects.empty()) return {};
    auto files = nul_records(files_text);
    // unique drops adjacent duplicates only, so the sort must come first.
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());

    SuggestedText text{clean_line(subjects.front()), "## Cambios\n"};
    for (const auto& subject : subjects) text.body += "- " + escape_markdown(subject) + "\n";
    text.body += "\n## Archivos\n";
    for (std::size_t i = 0; i < files.size() && i < kBodyFileLines; ++i)
        text.body += "- " + escape_markdown(files[i]) + "\n";
    // Counted after duplicates are gone: 32 files give 30 lines and "- y 2 más"; exactly 30 give
    // no such line.
    if (files.size() > kBodyFileLines) text.body += fmt::format("- y {} más\n", files.size() - kBodyFileLines);
    return text;
}

Result<nlohmann::ordered_json> read_pr_status(const std::string& dir, const core::Identity& identity,
                                              const ToolPlaces& places) {
    TRY(core::require_identity(identity));
    const auto canonical = platform::canonical_path(dir);
    if (!canonical) return std::unexpected(pr_query_failed());
    const auto git = find_known_program("git", places.git, *canonical);
    if (!git) return std::unexpected(base::AppError("PR_GIT_MISSING", "Instala Git en una ubicación conocida"));
    const auto path_value = TRY(tool_path_value(*git));
    auto opened = open_git_repo(dir, GitRunContext{identity, *git, path_value});
    if (!opened) return std::unexpected(pr_query_failed());
    if (!*opened)
        return std::unexpected(base::AppError("PR_NO_REPO", "La carpeta no es la raíz de un repositorio"));
    const GitRepo& repo = **opened;

    // Empty on a detached HEAD. The raw text is kept for the comparison at the end.
    const auto branch_text = TRY(git_query_required(repo, {"branch", "--show-current"}));
    const std::optional<std::string> branch =
        branch_text.empty() ? std::nullopt : std::optional<std::string>(branch_text);
    const auto base = TRY(main_branch(repo));
    const auto head = TRY(resolve_commit(repo, "HEAD"));
    const auto origin = TRY(git_query(repo, {"config", "--get", "remote.origin.url"}));
    const auto github = origin ? github_repo_of(*origin) : std::nullopt;

    // Stays null when there is no head or base commit to compare, which differs from 0 commits
    // ahead.
    nlohmann::ordered_json ahead = nullptr;
    bool pushed = false;
    SuggestedText suggested;
    if (head && base) {
        // Full ref names keep a tag with the same name from being picked.
        auto base_commit = TRY(resolve_commit(repo, "refs/remotes/origin/" + *base));
        if (!base_commit) base_commit = TRY(resolve_commit(repo, "refs/heads/" + *base));
        if (base_commit) {
            // Built from commit ids, not branch names, so the count, the log and the diff describe
            // the same commits even if a branch moves meanwhile.
            const auto range = *base_commit + ".." + *head;
            const auto count = parse_count(TRY(git_query_required(repo, {"rev-list", "--count", range, "--"})));
            if (!count) return std::unexpected(invalid_response_error());
            ahead = *count;
            const auto log = TRY(git_query_required(repo, {"log", "-z", "--format=%s", range, "--"}));
            // Diffing from the merge base leaves out files that changed only on the base since the
            // branch split off.
            const auto merge_base = TRY(git_query_required(repo, {"merge-base", *base_commit, *head}));
            const auto files = TRY(git_query_required(repo, {"diff", "--no-ext-diff", "--no-textconv", "--no-renames",
                                                             "--name-only", "-z", merge_base, *head, "--"}));
            suggested = suggest_pr_text(log, files);
        }
    }
    if (head && branch) {
        // True only if the upstream is origin's branch of the same name and its tracking ref
        // equals HEAD. This reads local refs, so it is as fresh as the last fetch or push.
        const auto upstream = TRY(git_query(repo, {"rev-parse", "--symbolic-full-name", "@{upstream}"}));
        if (upstream && *upstream == "refs/remotes/origin/" + *branch)
            pushed = TRY(resolve_commit(repo, "@{upstream}")) == head;
    }

    const GhContext context{path_value, find_known_program("gh", places.gh, *canonical), identity};
    // A branch without commits has a name but no head; it is passed as absent, so no pull request
    // is looked up.
    const auto lookup =
        TRY(gh_pr_lookup(context, github, head && branch ? branch : std::optional<std::string>()));

    const auto moved = base::AppError("PR_BRANCH_CHANGED", "La rama cambió durante la consulta; vuelve a consultar");
    // Both checks are needed: a new commit moves HEAD but keeps the name, while switching to
    // another branch at the same commit changes only the name.
    if (TRY(resolve_commit(repo, "HEAD")) != head) return std::unexpected(moved);
    if (TRY(git_query_required(repo, {"branch", "--show-current"})) != branch_text) return std::unexpected(moved);

    nlohmann::ordered_json existing = nullptr;
    if (lookup.existing)
        existing = {{"url", lookup.existing->url}, {"number", lookup.existing->number}, {"state", lookup.existing->state}};
    return nlohmann::ordered_json{
        {"gh", gh_readiness_text(lookup.readiness)},
        {"github", github.has_value()},
        {"branch", branch ? nlohmann::ordered_json(*branch) : nlohmann::ordered_json(nullptr)},
        {"base", base ? nlohmann::ordered_json(*base) : nlohmann::ordered_json(nullptr)},
        {"onBase", branch && base && *branch == *base},
        {"ahead", ahead},
        {"pushed", pushed},
        {"existing", existing},
        {"suggestedTitle", suggested.title},
        {"suggestedBody", suggested.body},
    };
}

}  // namespace savrun::workspace
