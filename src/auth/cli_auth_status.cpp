#include "auth/cli_auth_status.h"
#include "auth/cli_auth_status_internal.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "base/json_depth.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/agent_program.h"

namespace savrun::auth {

namespace {

constexpr std::size_t kStatusJsonDepth = 64;

std::string lower_ascii(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

}  // namespace

Result<core::CliOutput> run_cli_probe(const std::filesystem::path& program, const std::vector<std::string>& args,
                                      const core::Identity& identity, const std::filesystem::path& folder,
                                      bool owner_check, std::uint64_t seconds) {
    auto command = TRY(core::agent_query_command(program, identity));
    for (const auto& arg : args) command.arg(arg);
    command.current_dir(folder).stdin_mode(platform::StdioMode::Null);
    return core::run_cli_with_deadline(identity, std::move(command), seconds, owner_check);
}

std::string combine_cli_output(const core::CliOutput& output) {
    return base::utf8_lossy(output.out) + "\n" + base::utf8_lossy(output.err);
}

Result<std::string> parse_cli_login_status(const core::CliOutput& output, bool accept_signed_out) {
    auto text = combine_cli_output(output);
    if (accept_signed_out) {
        if (lower_ascii(text).find("not logged in") != std::string::npos) return text;
        const auto out = base::utf8_lossy(output.out);
        auto value = base::parse_json_within_depth<nlohmann::json>(base::trim_unicode_whitespace(out), kStatusJsonDepth);
        if (value && value->is_object()) {
            auto logged = value->find("loggedIn");
            if (logged != value->end() && logged->is_boolean() && !logged->get<bool>()) return text;
        }
    }
    if (output.status != 0) {
        // "código 1", never "código exit code: 1": the words say it once.
        const auto status = base::exit_code_text(base::ExitStatus{output.status});
        return std::unexpected(base::AppError("AUTH_CLI_FAILED", "El CLI terminó con error (código " + status + ").")
                                   .param("estado", status));
    }
    return text;
}

namespace {

// The end of the object that starts at `brace`: its closing brace, found
// by counting brackets outside strings.
std::optional<std::size_t> object_end(std::string_view text, std::size_t brace) {
    std::size_t depth = 0;
    bool quoted = false;
    bool escaped = false;
    for (std::size_t i = brace; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
            return i + 1;
        }
    }
    return std::nullopt;
}

}  // namespace

CliAuthState parse_cli_auth_json(std::string_view text) {
    const auto brace = text.find('{');
    if (brace == std::string_view::npos) return {};
    const auto end = object_end(text, brace);
    if (!end) return {};
    auto parsed = base::parse_json_within_depth<nlohmann::json>(text.substr(brace, *end - brace), kStatusJsonDepth);
    if (!parsed) return {};
    const auto& value = *parsed;
    if (!value.is_object()) return {};
    auto logged = value.find("loggedIn");
    if (logged == value.end() || !logged->is_boolean()) return {};
    if (!logged->get<bool>()) return {CliAuthKind::LoggedOut, {}};
    auto method = value.find("authMethod");
    if (method == value.end() || !method->is_string()) return {};
    const auto& text_method = method->get_ref<const std::string&>();
    if (text_method == kClaudeSubscriptionMethod) return {CliAuthKind::ClaudeSubscription, {}};
    auto cleaned = clean_auth_method(text_method);
    if (!cleaned) return {};
    return {CliAuthKind::OtherMethod, std::move(*cleaned)};
}

std::optional<std::string> clean_auth_method(std::string_view text) {
    std::string kept;
    for (char c : text) {
        if (kept.size() == 40) break;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_')
            kept += c;
    }
    if (kept.empty()) return std::nullopt;
    return kept;
}

}  // namespace savrun::auth
