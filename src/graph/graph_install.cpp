// The code-map tool's installation with uv into the data folder's tools.
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "base/encoding.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/atomic_write.h"
#include "core/child_env.h"
#include "core/cli_runner.h"
#include "core/data_dir.h"
#include "graph/commands.h"
#include "graph/tool_lookup.h"
#include "platform/folders.h"
#include "platform/http.h"
#include "platform/sha256.h"

#ifndef SAVRUN_UV_INSTALLER_URL
#define SAVRUN_UV_INSTALLER_URL "https://astral.sh/uv/install.sh"
#endif
#ifndef SAVRUN_UV_INSTALLER_SHA256
#define SAVRUN_UV_INSTALLER_SHA256 ""
#endif

namespace savrun::graph {

namespace {

constexpr std::string_view kRequirement = "graphifyy[mcp]==0.9.61";
constexpr std::string_view kJoiner = " · ";
constexpr std::size_t kFailureLines = 6;
// uv's installer script is some tens of kilobytes.
constexpr std::size_t kInstallerMaxBytes = 4 * 1024 * 1024;
constexpr std::string_view kRetryHint = "; instala uv (en el PATH o en ~/.local/bin) y vuelve a intentarlo";

std::optional<std::filesystem::path> tools_dir() {
    auto data = core::data_dir();
    if (!data) return std::nullopt;
    return *data / "tools";
}

void emit_graph_install(CodeMaps& maps, const core::Identity& identity, std::string_view text) {
    std::shared_lock lock(core::current_account_lock());
    if (!maps.events || !core::identity_matches_locked(identity)) return;
    nlohmann::ordered_json payload;
    core::json_write_identity_field(payload, identity);
    payload["text"] = text;
    (void)maps.events->emit(kGraphInstallEvent, payload);
}

base::AppError step_failed(std::string_view code, std::string_view what, const std::string& reason) {
    return base::AppError(std::string(code), std::string(what) + reason).param("motivo", reason);
}

// The lines of a text cut at "\n" (a "\r" before it dropped); a final "\n"
// opens no empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        auto line = text.substr(start, end - start);
        if (!last && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

bool is_file(const std::filesystem::path& path) { return platform::is_executable_file(path); }

// Downloads uv's installer, checks its digest and keeps it in `tools`.
Result<std::filesystem::path> fetch_uv_installer(const UvInstaller& uv, const std::filesystem::path& tools) {
    auto fail = [](const std::string& reason) {
        return std::unexpected(step_failed("TOOLS_UV_INSTALL_FAILED", "No se pudo instalar uv: ", reason));
    };
    if (uv.sha256.empty())
        return fail(std::string("Esta versión de Savrun no trae la huella SHA-256 del instalador de uv") +
                    std::string(kRetryHint));
    platform::HttpClientSettings settings;
    settings.trust_only_ca_file = uv.trust_only_ca_file;
    settings.connect_to = uv.connect_to;
    auto client = platform::make_http_client(settings);
    platform::HttpStreamSettings stream_settings;
    stream_settings.total_timeout = std::chrono::minutes(2);
    auto stream = client->open_stream({.method = "GET", .url = uv.url, .headers = {}, .body = std::nullopt},
                                      stream_settings);
    if (!stream) return fail(stream.error().text);
    std::string body;
    while (!(*stream)->finished()) {
        auto piece = (*stream)->next(std::chrono::seconds(1));
        if (!piece) return fail(piece.error().text);
        body += *piece;
        if (body.size() > kInstallerMaxBytes) return fail("El instalador de uv supera " + std::to_string(kInstallerMaxBytes) + " bytes");
        if (const auto& head = (*stream)->head(); head && head->status != 200)
            return fail("HTTP " + base::http_status_text(head->status));
    }
    const auto& head = (*stream)->head();
    if (!head || head->status != 200) return fail("HTTP " + base::http_status_text(head ? head->status : 0));
    if (base::ascii_lower(base::to_hex(platform::sha256_digest(body))) != base::ascii_lower(uv.sha256))
        return fail(std::string("El instalador de uv no coincide con su huella SHA-256") + std::string(kRetryHint));
    const auto script = tools / "uv-install.sh";
    if (auto written = core::write_atomic(script, body); !written) return fail(written.error().message());
    return script;
}

}  // namespace

UvInstaller default_uv_installer() {
    return UvInstaller{.url = SAVRUN_UV_INSTALLER_URL, .sha256 = SAVRUN_UV_INSTALLER_SHA256, .trust_only_ca_file = {},
                       .connect_to = {}};
}

std::optional<std::filesystem::path> find_uv() {
    if (auto tools = tools_dir()) {
        for (const auto& candidate : {*tools / "uv" / "uv", *tools / "uv" / "bin" / "uv"})
            if (is_file(candidate)) return candidate;
    }
    return find_tool_executable("uv");
}

std::optional<std::string> run_install_step(CodeMaps& maps, core::Command command, const core::Identity& identity) {
    command.stdin_mode(platform::StdioMode::Null);
    auto ran = core::run_cli_with_deadline(identity, std::move(command), maps.install_deadline_seconds, false);
    if (!ran) return ran.error().into_string();
    const std::string joined = base::utf8_lossy(ran->out) + "\n" + base::utf8_lossy(ran->err);
    if (auto still = core::require_identity(identity); !still) return still.error().into_string();
    const auto lines = split_lines(joined);
    for (const auto line : lines)
        if (!base::trim_unicode_whitespace(line).empty()) emit_graph_install(maps, identity, line);
    if (ran->status == 0) return std::nullopt;
    std::string failure;
    for (std::size_t taken = 0; taken < kFailureLines && taken < lines.size(); ++taken) {
        if (taken > 0) failure += kJoiner;
        failure += lines[lines.size() - 1 - taken];
    }
    return failure;
}

Result<nlohmann::ordered_json> graph_install(CodeMaps& maps, const std::optional<core::Identity>& identity) {
    const auto resolved = TRY(core::require_identity(identity));
    TRY(core::require_identity(resolved));
    if (find_tool_executable("graphify") && find_tool_executable("graphify-mcp")) return "ya estaba";
    const auto tools = tools_dir();
    if (!tools)
        return std::unexpected(base::AppError("SAVRUN_DATA_DIR_MISSING", "No se encontró la carpeta de datos de Savrun"));
    if (auto err = core::ensure_private_dir(*tools))
        return std::unexpected(base::AppError::plain(base::io_error_text(err)));
    auto uv = find_uv();
    if (!uv) {
        emit_graph_install(maps, resolved, "Descargando uv (instalador de Python de Astral)…");
        const auto script = TRY(fetch_uv_installer(maps.uv, *tools));
        core::Command command = core::temp_dir_command("/bin/sh");
        command.arg(script.string()).env("UV_INSTALL_DIR", (*tools / "uv").string()).env("UV_NO_MODIFY_PATH", "1");
        if (auto failure = run_install_step(maps, std::move(command), resolved))
            return std::unexpected(step_failed("TOOLS_UV_INSTALL_FAILED", "No se pudo instalar uv: ", *failure));
        uv = find_uv();
        if (!uv)
            return std::unexpected(base::AppError("TOOLS_UV_MISSING_AFTER_INSTALL",
                                                  "uv se instaló pero no aparece en la carpeta de Savrun"));
    }
    emit_graph_install(maps, resolved,
                       "Instalando graphify (la primera vez descarga Python; tarda alrededor de un minuto)…");
    core::Command command = core::temp_dir_command(*uv);
    command.arg("tool").arg("install").arg(std::string(kRequirement)).arg("--python").arg("3.12").arg("--force");
    command.env("UV_TOOL_DIR", (*tools / "uv-tools").string())
        .env("UV_TOOL_BIN_DIR", (*tools / "bin").string())
        .env("UV_PYTHON_INSTALL_DIR", (*tools / "python").string())
        .env("UV_CACHE_DIR", (*tools / "cache").string())
        .env("UV_PYTHON_PREFERENCE", "only-managed")
        .env("UV_NO_MODIFY_PATH", "1");
    if (auto failure = run_install_step(maps, std::move(command), resolved))
        return std::unexpected(step_failed("TOOLS_GRAPHIFY_INSTALL_FAILED", "No se pudo instalar graphify: ", *failure));
    if (!find_tool_executable("graphify"))
        return std::unexpected(base::AppError("TOOLS_GRAPHIFY_MISSING_AFTER_INSTALL",
                                              "graphify se instaló pero no aparece en la carpeta de Savrun"));
    emit_graph_install(maps, resolved, "graphify listo.");
    return "instalado";
}

}  // namespace savrun::graph
