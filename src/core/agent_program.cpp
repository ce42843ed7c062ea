#include "core/agent_program.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/child_env.h"
#include "core/profiles.h"
#include "base/text.h"

namespace savrun::core {

namespace {

namespace fs = std::filesystem;

#if defined(__x86_64__) || defined(_M_X64)
constexpr std::string_view kArchWord = "x64";
constexpr std::string_view kTripleWord = "x86_64";
#else
constexpr std::string_view kArchWord = "arm64";
constexpr std::string_view kTripleWord = "aarch64";
#endif

constexpr std::string_view kClaudePackage = "@anthropic-ai/claude-code";
constexpr std::string_view kClaudeBin = "bin/claude.exe";
constexpr std::string_view kClaudeNative = "@anthropic-ai/claude-code-win32-{}";
constexpr std::string_view kClaudeExe = "claude.exe";
constexpr std::string_view kCodexPackage = "@openai/codex";
constexpr std::string_view kCodexNative = "@openai/codex-win32-{}";
constexpr std::string_view kCodexVendor = "vendor/{}-pc-windows-msvc/bin/codex.exe";

bool is_shim(const fs::path& program) {
    const auto extension = program.extension().string();  // ".cmd"; none for ".name" and ".."
    return base::ascii_iequals(extension, ".cmd") || base::ascii_iequals(extension, ".bat");
}

std::vector<fs::path> claude_candidates(const fs::path& root) {
    const auto native = fmt::format(fmt::runtime(kClaudeNative), kArchWord);
    return {root / kClaudePackage / kClaudeBin,
            root / kClaudePackage / "node_modules" / native / kClaudeExe,
            root / native / kClaudeExe};
}

std::vector<fs::path> codex_candidates(const fs::path& root) {
    const auto native = fmt::format(fmt::runtime(kCodexNative), kArchWord);
    const auto vendor = fmt::format(fmt::runtime(kCodexVendor), kTripleWord);
    return {root / kCodexPackage / "node_modules" / native / vendor,
            root / native / vendor,
            root / kCodexPackage / vendor};
}

bool is_plain_file(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

bool is_codex_shim(const fs::path& program) {
    return is_shim(program) && base::ascii_iequals(program.stem().string(), "codex");
}

}  // namespace

std::optional<fs::path> native_program_for_shim(const fs::path& program) {
    if (!is_shim(program) || !program.has_parent_path()) return std::nullopt;
    const auto stem = program.stem().string();
    const auto root = program.parent_path() / "node_modules";
    std::vector<fs::path> candidates;
    if (base::ascii_iequals(stem, "claude"))
        candidates = claude_candidates(root);
    else if (base::ascii_iequals(stem, "codex"))
        candidates = codex_candidates(root);
    for (const auto& candidate : candidates)
        if (is_plain_file(candidate)) return candidate;
    return std::nullopt;
}

Command agent_cli_command(const fs::path& program) {
    const auto native = native_program_for_shim(program);
    auto command = temp_dir_command(native ? *native : program);
    if (native && is_codex_shim(program)) {
        command.env("CODEX_MANAGED_BY_NPM", "1");
        command.env("CODEX_MANAGED_PACKAGE_ROOT",
                    (program.parent_path() / "node_modules" / kCodexPackage).string());
    }
    return command;
}

Result<Command> agent_query_command(const fs::path& program, const std::optional<Identity>& identity) {
    auto command = agent_cli_command(program);
    const auto account = TRY(require_identity(identity));
    for (const auto& [name, dir] : TRY(profile_agent_env(account))) command.env(name, dir.string());
    if (is_shim(command.program()))
        return std::unexpected(base::AppError(
            "AGENTS_QUERY_SUSPENDED",
            "Consulta automática suspendida: no se encontró el ejecutable nativo del CLI y su shim podría abrir una "
            "terminal. Reinstala el CLI con su instalador oficial; la conexión explícita sigue disponible."));
    return command;
}

}  // namespace savrun::core
