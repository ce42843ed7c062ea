// The read-only pull-request question the window asks before it offers to
// open one: gh's readiness, the GitHub repository of origin, branch, base,
// commits ahead, push state, an open pull request of the branch and a
// suggested title and body. Blocking.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/identity.h"
#include "workspace/gh_invoker.h"

namespace savrun::workspace {

enum class GhReadiness { absent, no_session, ready };
// "ausente", "sin-sesion", "listo".
std::string_view gh_readiness_text(GhReadiness readiness);

// An open (or closed, merged) pull request as gh reports it.
struct Existing {
    std::string url;
    std::uint64_t number = 0;
    std::string state;
};

struct PrLookup {
    GhReadiness readiness = GhReadiness::absent;
    std::optional<Existing> existing;
};

// gh's readiness and, with a repository and a branch, the branch's open pull
// request (two of them is PR_INVALID_RESPONSE).
Result<PrLookup> gh_pr_lookup(const GhContext& context, const std::optional<std::string>& repo,
                              const std::optional<std::string>& branch);

// The pull request when its number, address (of this repository) and state
// are well formed; else PR_INVALID_RESPONSE.
Result<Existing> validate_existing(Existing existing, std::string_view repo);

struct SuggestedText {
    std::string title;
    std::string body;
};
// Title: the newest subject; body: every subject and the first 30 changed
// files as Markdown lists. `log` and `files` are NUL-separated.
SuggestedText suggest_pr_text(std::string_view log, std::string_view files);
// Control characters as spaces, white space trimmed.
std::string clean_line(std::string_view text);
// clean_line, then a backslash before \ * _ [ ] < > # ! | and `.
std::string escape_markdown(std::string_view text);

// The status of the project folder as the window's JSON object.
Result<nlohmann::ordered_json> read_pr_status(const std::string& dir, const core::Identity& identity,
                                              const ToolPlaces& places);

}  // namespace savrun::workspace
