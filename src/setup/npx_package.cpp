#include "setup/npx_package.h"
#include "setup/npx_package_internal.h"

#include <cstdlib>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "base/json_limits.h"
#include "base/text.h"
#include "core/child_env.h"
#include "core/cli_runner.h"
#include "core/npm_failure.h"
#include "core/refreshed_path.h"
#include "platform/paths.h"
#include "platform/small_file.h"

namespace savrun::setup {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPackageJsonBytes = 1024 * 1024;
// npx keeps one folder per set of packages it was asked for; a cache with
// more than this many is only partly looked through.
constexpr std::size_t kNpxFolders = 2000;
constexpr std::uint64_t kViewSeconds = 20;

// Versions the registry was seen to have, for the life of the process: a
// published version stays published. g_known is guarded by g_known_mutex.
std::mutex g_known_mutex;
std::set<std::string> g_known;

base::AppError unavailable(const core::ProviderSpec& spec, std::string_view version, std::string reason) {
    const std::string name(spec.display_name);
    return base::AppError("SETUP_NPX_VERSION_UNAVAILABLE",
                          fmt::format("{} {} no está disponible: {}", name, version, reason))
        .param("agente", name)
        .param("version", std::string(version))
        .param("motivo", reason);
}

}  // namespace

std::optional<fs::path> npm_cache_dir() {
    for (const char* name : {"NPM_CONFIG_CACHE", "npm_config_cache"})
        if (const char* value = std::getenv(name); value && *value) return fs::path(value);
    if (auto home = platform::home_dir()) return *home / ".npm";
    return std::nullopt;
}

std::optional<std::string> package_json_version(std::string_view text) {
    auto value = base::parse_json_bounded(text, 64);
    if (!value || !value->is_object()) return std::nullopt;
    auto version = value->find("version");
    if (version == value->end() || !version->is_string()) return std::nullopt;
    return version->get<std::string>();
}

bool npx_cache_holds(const fs::path& cache, std::string_view package, std::string_view version) {
    std::error_code error;
    fs::directory_iterator folders(cache / "_npx", error);
    if (error) return false;
    std::size_t seen = 0;
    for (const auto& folder : folders) {
        if (++seen > kNpxFolders) break;
        const auto manifest = folder.path() / "node_modules" / fs::path(std::string(package)) / "package.json";
        auto text = platform::read_small_file(manifest, kPackageJsonBytes);
        if (!text) continue;
        if (package_json_version(*text) == version) return true;
    }
    return false;
}

namespace {

// `npm view <spec> version --json`, without retries.
Result<core::CliOutput> npm_view(std::string_view spec, const core::Identity& identity) {
    const auto npm = core::find_in_path("npm");
    if (!npm) return std::unexpected(base::AppError::plain("no se encontró npm para consultarla"));
    auto command = core::temp_dir_command(*npm);
    command.arg("view").arg(std::string(spec)).arg("version").arg("--json").arg("--fetch-retries=0");
    command.stdin_mode(platform::StdioMode::Null);
    core::pass_npm_settings(command);
    return core::run_cli_with_deadline(identity, std::move(command), kViewSeconds, false);
}

}  // namespace

Result<void> npm_registry_reachable(std::string_view package, const core::Identity& identity) {
    auto output = npm_view(package, identity);
    if (!output) return {};
    const auto code = core::npm_error_code(output->err);
    if (!code || !core::is_npm_network_code(*code)) return {};
    return std::unexpected(base::AppError::plain(*core::npm_failure_words(output->err)));
}

Result<void> npx_package_available(const core::ProviderSpec& spec, const core::Identity& identity) {
    const auto* npm_launch = spec.npm_package();
    if (!npm_launch) return {};
    const std::string wanted = fmt::format("{}@{}", npm_launch->package, npm_launch->version);
    {
        std::lock_guard lock(g_known_mutex);
        if (g_known.contains(wanted)) return {};
    }
    if (auto cache = npm_cache_dir(); cache && npx_cache_holds(*cache, npm_launch->package, npm_launch->version))
        return {};
    auto output = npm_view(wanted, identity);
    if (!output) return std::unexpected(unavailable(spec, npm_launch->version, output.error().message()));
    // The version itself, as a JSON string, when the registry has it.
    const auto answer = base::parse_json_bounded(base::trim_unicode_whitespace(output->out), 8);
    if (output->status == 0 && answer && answer->is_string() && answer->get<std::string>() == npm_launch->version) {
        std::lock_guard lock(g_known_mutex);
        g_known.insert(wanted);
        return {};
    }
    auto reason = core::npm_failure_words(output->err);
    return std::unexpected(unavailable(spec, npm_launch->version,
                                       reason ? *reason : std::string("el registro de npm no la ofrece")));
}

}  // namespace savrun::setup
