#include "workspace/git_queries.h"

#include <algorithm>
#include <limits>

#include "base/text.h"

namespace savrun::workspace {

base::AppError invalid_response_error() { return base::AppError("PR_INVALID_RESPONSE", "Respuesta no válida"); }

Result<std::optional<std::string>> git_query(const GitRepo& repo, const std::vector<std::string>& args) {
    auto output = git_run(repo, std::nullopt, args);
    if (!output) return std::unexpected(base::AppError("PR_GIT_QUERY_FAILED", "Falló la consulta de Git"));
    if (output->status != 0) return std::optional<std::string>();
    if (!base::is_valid_utf8(output->out))
        return std::unexpected(base::AppError("PR_GIT_NOT_UTF8", "Git no devolvió UTF-8"));
    return std::optional<std::string>(std::string(trim_line_ends(output->out)));
}

Result<std::string> git_query_required(const GitRepo& repo, const std::vector<std::string>& args) {
    auto answer = SAVRUN_TRY(git_query(repo, args));
    if (!answer) return std::unexpected(base::AppError("PR_QUERY_FAILED", "No se pudo comprobar el estado del PR"));
    return std::move(*answer);
}

Result<std::optional<std::string>> resolve_commit(const GitRepo& repo, std::string_view revision) {
    auto answer = SAVRUN_TRY(git_query(repo, {"rev-parse", "--verify", "--quiet", std::string(revision) + "^{commit}"}));
    if (!answer) return std::optional<std::string>();
    const bool hex = std::all_of(answer->begin(), answer->end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
    if ((answer->size() != 40 && answer->size() != 64) || !hex) return std::unexpected(invalid_response_error());
    return answer;
}

std::optional<std::uint64_t> parse_count(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (kMax - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace savrun::workspace
