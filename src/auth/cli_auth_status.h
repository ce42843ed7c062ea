// Reading what an agent's command-line program says about its sign-in:
// the status answer's exit and text, Claude Code's JSON status, and the
// method text it names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/cli_runner.h"
#include "core/identity.h"

namespace savrun::auth {

inline constexpr std::uint64_t kCliProbeSeconds = 10;

// The program as a background query of the account (its profile
// environment; a program still behind a shim is refused) with the arguments
// in `folder`, empty standard input, both outputs captured (4 MiB each), for
// at most 10 seconds: the output and its exit status, or the error text of
// the command's preparation or of the runner.
Result<core::CliOutput> run_cli_probe(const std::filesystem::path& program, const std::vector<std::string>& args,
                                      const core::Identity& identity, const std::filesystem::path& folder,
                                      bool owner_check = false, std::uint64_t seconds = kCliProbeSeconds);

// The combined text. A signed-out answer ("not logged in" in any case, or
// standard output that is a JSON object with loggedIn false) is accepted
// whatever the exit status when `accept_signed_out`; otherwise a failing
// exit gives AUTH_CLI_FAILED "El CLI terminó con error (código N)." with
// param "estado" N (the code alone, `base::exit_code_text`).
Result<std::string> parse_cli_login_status(const core::CliOutput& output, bool accept_signed_out);

enum class CliAuthKind { ClaudeSubscription, OtherMethod, LoggedOut, Unrecognized };

struct CliAuthState {
    CliAuthKind kind = CliAuthKind::Unrecognized;
    std::string method;  // the cleaned method of OtherMethod

    friend bool operator==(const CliAuthState&, const CliAuthState&) = default;
};

// The JSON object that starts at the text's first "{" (what follows it is
// ignored): loggedIn false, the subscription method, another method
// (cleaned), or unrecognized.
CliAuthState parse_cli_auth_json(std::string_view text);

// The ASCII letters, digits, "-", "." and "_" of the text, at most 40 of
// them; none when nothing is kept.
std::optional<std::string> clean_auth_method(std::string_view text);

}  // namespace savrun::auth
