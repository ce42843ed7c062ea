#include "workspace/git_info.h"

#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "base/utf8.h"
#include "core/task_runtime.h"
#include "workspace/git_queries.h"

namespace savrun::workspace {

namespace {

constexpr std::size_t kBranchNameChars = 60;

nlohmann::ordered_json no_repo_info() {
    return nlohmann::ordered_json{{"repo", false}, {"branch", nullptr}, {"main", nullptr}, {"changed", 0}, {"head", nullptr}};
}

// The full lower-case mapping, as far as it can give a letter the branch
// name keeps: everything else becomes a separator whatever its lower case.
std::u32string lower_case(char32_t cp) {
    if (cp >= U'A' && cp <= U'Z') return std::u32string(1, cp + 0x20);
    if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return std::u32string(1, cp + 0x20);
    if (cp == 0x130) return U"i\u0307";  // capital I with dot above
    if (cp == 0x212A) return U"k";       // Kelvin sign
    return std::u32string(1, cp);
}

std::optional<char> plain_letter(char32_t cp) {
    if ((cp >= U'a' && cp <= U'z') || (cp >= U'0' && cp <= U'9')) return static_cast<char>(cp);
    switch (cp) {
        case U'à': case U'á': case U'ä': return 'a';
        case U'è': case U'é': case U'ë': return 'e';
        case U'ì': case U'í': case U'ï': return 'i';
        case U'ñ': return 'n';
        case U'ò': case U'ó': case U'ö': return 'o';
        case U'ù': case U'ú': case U'ü': return 'u';
        default: return std::nullopt;
    }
}

std::string_view trim_separators(std::string_view text) {
    while (!text.empty() && (text.front() == '-' || text.front() == '/')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '-' || text.back() == '/')) text.remove_suffix(1);
    return text;
}

// What "status --porcelain=v2 --branch" says: one entry a line after the
// "# " header lines, and among these the checked-out branch.
struct StatusAnswer {
    // The header's branch when `branch --show-current` would print the same:
    // a name in parentheses (detached, unknown) or under "refs/" (HEAD
    // outside refs/heads, or a branch named so) does not tell.
    std::optional<std::string> branch;
    // Entries, the project's own ".savrun/" left out.
    std::uint64_t changed = 0;
    // False when the header says "(initial)": HEAD names no object, as
    // `rev-parse --verify HEAD` would find.
    bool head_named = true;
    // HEAD's commit id, when the header names one.
    std::optional<std::string> head;
};

StatusAnswer read_status(std::string_view status) {
    constexpr std::string_view kBranchHead = "# branch.head ";
    constexpr std::string_view kBranchOid = "# branch.oid ";
    StatusAnswer answer;
    for (std::size_t start = 0; start < status.size();) {
        auto end = status.find('\n', start);
        if (end == std::string_view::npos) end = status.size();
        auto line = status.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        start = end + 1;
        if (line.starts_with("# ")) {
            if (line.starts_with(kBranchOid)) {
                const auto oid = line.substr(kBranchOid.size());
                answer.head_named = oid != "(initial)";
                if (answer.head_named) answer.head = std::string(oid);
            }
            if (!line.starts_with(kBranchHead)) continue;
            const auto name = line.substr(kBranchHead.size());
            if (!name.empty() && !name.starts_with('(') && !name.starts_with("refs/")) answer.branch = std::string(name);
            continue;
        }
        if (line.find(".savrun/") == std::string_view::npos) ++answer.changed;
    }
    return answer;
}

}  // namespace

Result<std::optional<std::string>> main_branch(const GitRepo& repo) {
    const auto origin = TRY(git_query(repo, {"symbolic-ref", "--short", "refs/remotes/origin/HEAD"}));
    if (origin && origin->starts_with("origin/")) return std::optional<std::string>(origin->substr(7));
    for (const char* name : {"main", "master"}) {
        const auto found =
            TRY(git_query(repo, {"rev-parse", "--verify", "--quiet", std::string("refs/heads/") + name}));
        if (found) return std::optional<std::string>(name);
    }
    return std::optional<std::string>();
}

Result<std::string> branch_name_from_text(std::string_view typed) {
    const auto trimmed = base::trim_unicode_whitespace(typed);
    std::string out;
    const auto separator = [&](char written) {
        if (out.empty() || (out.back() != '-' && out.back() != '/')) out.push_back(written);
    };
    for (std::size_t pos = 0; pos < trimmed.size();) {
        const auto cp = base::utf8_next(trimmed, pos);
        for (const char32_t lower : lower_case(cp.value_or(base::kReplacementChar))) {
            if (auto letter = plain_letter(lower)) {
                out.push_back(*letter);
            } else {
                separator(lower == U'/' ? '/' : '-');
            }
        }
    }
    auto name = std::string(trim_separators(out).substr(0, kBranchNameChars));
    name = std::string(trim_separators(name));
    if (name.empty()) return std::unexpected(base::AppError("GIT_BRANCH_EMPTY", "Nombre de rama vacío"));
    return name;
}

Result<nlohmann::ordered_json> read_repo_info(std::string_view dir) {
    auto opened = TRY(open_git_repo(dir, std::nullopt, OpenAsk::listing_at_once));
    if (!opened) return no_repo_info();
    GitRepo repo = std::move(*opened);

    // The status (the longest run: it looks at every file) and the main
    // branch's questions at the same time. The status's header also tells
    // whether HEAD names anything: a repository without a first commit
    // counts as none.
    Result<std::string> status = std::unexpected(base::AppError::plain("git falló"));
    nlohmann::ordered_json main = nullptr;
    std::vector<core::ThreadPool::Job> jobs;
    jobs.push_back([&] {
        status = git_run_text(repo, std::nullopt,
                              {"status", "--porcelain=v2", "--branch", "--no-ahead-behind", "--ignore-submodules=all"});
    });
    jobs.push_back([&] {
        if (auto name = main_branch(repo); name && *name) main = **name;
    });
    core::TaskRuntime::shared().run_together(std::move(jobs));

    std::optional<std::string> current;
    std::optional<std::string> head;
    std::uint64_t changed = 0;
    if (status) {
        auto read = read_status(*status);
        if (!read.head_named) return no_repo_info();
        current = std::move(read.branch);
        head = std::move(read.head);
        changed = read.changed;
    } else if (auto id = git_run_text(repo, std::nullopt, {"rev-parse", "--verify", "--quiet", "HEAD"}); !id) {
        return no_repo_info();
    } else {
        head = std::string(base::trim_unicode_whitespace(*id));
    }
    if (!current) {
        if (auto shown = git_run_text(repo, std::nullopt, {"branch", "--show-current"}); shown && !shown->empty())
            current = std::move(*shown);
    }
    const nlohmann::ordered_json branch = current ? nlohmann::ordered_json(*current) : nlohmann::ordered_json(nullptr);
    repo.close();
    return nlohmann::ordered_json{{"repo", true},
                                  {"branch", branch},
                                  {"main", main},
                                  {"changed", changed},
                                  {"head", head ? nlohmann::ordered_json(*head) : nlohmann::ordered_json(nullptr)}};
}

Result<std::string> switch_branch(std::string_view dir, std::string_view typed) {
    auto opened = TRY(open_git_repo(dir));
    if (!opened) return std::unexpected(base::AppError::plain(std::string(kNotARepoText)));
    GitRepo repo = std::move(*opened);
    const auto name = TRY(branch_name_from_text(typed));
    if (!git_run_text(repo, std::nullopt, {"check-ref-format", "--branch", name}))
        return std::unexpected(
            base::AppError("GIT_BRANCH_NAME_INVALID", fmt::format("«{}» no es un nombre de rama válido", name))
                .param("nombre", name));
    const bool exists = git_run_text(repo, std::nullopt, {"rev-parse", "--verify", "--quiet", "refs/heads/" + name})
                            .has_value();
    if (exists) {
        TRY(git_run_text(repo, std::nullopt, {"switch", name}));
    } else {
        TRY(git_run_text(repo, std::nullopt, {"switch", "-c", name}));
    }
    return name;
}

}  // namespace savrun::workspace
