// Small read-only questions asked on an open repository: does a revision
// name a commit, what does a setting hold, how many commits lie in a range.
// git's own refusal (a non-zero exit) is an ordinary "no answer", not an
// error. The error codes carry the prefix of the pull-request code, which
// asks most of these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "workspace/git_invoker.h"

namespace savrun::workspace {

// git's standard output without trailing carriage returns and line feeds,
// or none when git exited with another code than 0. A run that fails is
// PR_GIT_QUERY_FAILED (its own text dropped); output that is not UTF-8 is
// PR_GIT_NOT_UTF8.
Result<std::optional<std::string>> git_query(const GitRepo& repo, const std::vector<std::string>& args);
// The same; no answer is PR_QUERY_FAILED.
Result<std::string> git_query_required(const GitRepo& repo, const std::vector<std::string>& args);
// The commit id (40 or 64 hexadecimal digits) the revision names, none when
// it names no commit; any other answer is PR_INVALID_RESPONSE.
Result<std::optional<std::string>> resolve_commit(const GitRepo& repo, std::string_view revision);
// A decimal unsigned 64-bit count, one leading "+" allowed; none for anything
// else (callers answer PR_INVALID_RESPONSE).
std::optional<std::uint64_t> parse_count(std::string_view text);

// PR_INVALID_RESPONSE "Respuesta no válida".
base::AppError invalid_response_error();

}  // namespace savrun::workspace
