/*
 * Runs one account's sign-in from start to finish: installs the server, starts it, asks it for a
 * session, and turns what it prints into login events. agy_acp_login reports every outcome through
 * finish_login, with a failure's text sent as output just before. run_server owns the server's
 * life and returns only the outcome, while route_agy_login_line sorts the lines that are no
 * protocol messages into links and plain output. The cancel flag is shared through the context's
 * registry and is handed to both requests.
 */
#include "acp/agy_login.h"

#include "acp/agy_install.h"
#include "acp/agy_login_internal.h"
#include "acp/connection_internal.h"
#include "base/text.h"

namespace savrun::acp {

namespace {

using Flag = auth::AgyAcpLogins::Flag;

// Steps from the server's command to its answer to "session/new"; the
// server is closed before a failure after its start is returned.
Result<void> run_server(const AgyLoginSource& source, const auth::LoginContext& context, const Flag& cancel) {
    const auto& user_id = context.identity.user_id;
    auto command = TRY(agy_acp_command(source.build, user_id));
    command.stdin_mode(platform::StdioMode::Pipe)
        .stdout_mode(platform::StdioMode::Pipe)
        .stderr_mode(platform::StdioMode::Pipe);
    // Checked before the spawn, so no server is ever started that the registry does not know.
    if (!source.registry) return std::unexpected(base::AppError::plain("Savrun se está cerrando"));
    auto process = TRY(spawn_acp_server(command, *source.registry));

    // Both callbacks hold their own copy of the context, so they do not depend on the caller's
    // reference.
    AgyLoginLineHandler handler{
        [context](std::string_view link) { auth::emit_login_url(context, link); },
        [context](std::string_view text) { auth::emit_login_output(context, text); },
    };
    auto connection = TRY(start_acp_connection(
        std::move(process),
        // The sign-in serves none of the server's requests.
        [](const std::string& method, const Json&) -> AcpOutcome {
            return std::unexpected(acp_method_not_found(method));
        },
        [handler](const std::string& line) { route_agy_login_line(handler, line); }));

    // The requests run in a lambda so that each failure, TRY's included, still passes through the
    // close below.
    auto asked = [&]() -> Result<void> {
        TRY(acp_request(*connection, "initialize", acp_initialize_params(), source.initialize_limit,
                                       cancel.get()), acp_failure);
        // The session's folder is the same profile folder the command uses as its working folder.
        const auto profile = TRY(agy_acp_profile_dir(user_id));
        auto session = acp_request(*connection, "session/new",
                                   Json{{"cwd", profile.string()}, {"mcpServers", Json::array()}},
                                   source.session_limit, cancel.get());
        // What the session holds is not looked at: that an answer came is the whole result.
        if (session) return {};
        // A cancellation is told apart from other failures by its message alone, so this depends
        // on the request reporting exactly that text.
        if (session.error().message == kAcpCancelledText)
            return std::unexpected(base::AppError("AGY_ACP_LOGIN_CANCELLED", "Inicio de sesión cancelado"));
        return std::unexpected(acp_failure(session.error()));
    }();
    ignore_failure(close_acp_server(*connection), "the sign-in's outcome is already decided");
    return asked;
}

}  // namespace

// The marker may stand anywhere in the line; what precedes it is ignored. A marked line whose link
// is refused is dropped, not shown as output.
void route_agy_login_line(const AgyLoginLineHandler& handler, std::string_view line) {
    const auto marker = line.find(kAgyLoginMarker);
    if (marker == std::string_view::npos) {
        if (handler.on_output) handler.on_output(line);
        return;
    }
    const auto link = base::trim_unicode_whitespace(line.substr(marker + kAgyLoginMarker.size()));
    // The prefix ends with a slash, so a longer host name that merely begins the same way does not
    // match.
    if (link.size() >= kAgyLoginLinkPrefix.size() && link.starts_with(kAgyLoginLinkPrefix) && handler.on_link)
        handler.on_link(link);
}

void agy_acp_login(const AgyLoginSource& source, const auth::LoginContext& context) {
    auto installed = install_agy_acp_server(
        source.build,
        [&context](int stage, std::uint64_t done, std::uint64_t total) {
            auth::emit_login_progress(context, static_cast<unsigned>(stage), done, total);
        },
        source.transport);
    if (!installed) {
        auth::emit_login_output(context, base::error_message(installed.error().into_string()));
        auth::finish_login(context, 0, false);
        return;
    }

    auth::emit_login_output(context, kAgyLoginStartText);
    auto& running = context.logins->agy_acp;
    // Registered only once the installation is over, so the flag covers the server's run and not
    // the download.
    const auto cancel = running.insert(context.identity.user_id);
    auto outcome = run_server(source, context, cancel);
    // Taken out before finish_login, so the flag is no longer registered when the end of the login
    // is announced.
    running.remove_own(context.identity.user_id, cancel);
    if (!outcome) auth::emit_login_output(context, base::error_message(outcome.error().into_string()));
    auth::finish_login(context, 0, outcome.has_value());
}

}  // namespace savrun::acp
