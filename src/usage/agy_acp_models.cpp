#include "usage/agy_acp_models.h"

#include <system_error>

#include "base/json_depth.h"
#include "core/atomic_write.h"
#include "platform/small_file.h"
#include "usage/json_reading.h"

namespace savrun::usage {

namespace {

namespace fs = std::filesystem;
using acp::AcpModel;
using nlohmann::json;

// A cache of a few hundred models stays far below this.
constexpr std::size_t kCacheMaxBytes = 1024 * 1024;
constexpr std::size_t kCacheMaxDepth = 8;

// The announced models, after one initialize and one session/new.
Result<std::vector<AcpModel>> ask_server(const AgyAcpModelSource& source, std::string_view user_id) {
    auto command = TRY(acp::agy_acp_command(source.build, user_id));
    command.stdin_mode(platform::StdioMode::Pipe)
        .stdout_mode(platform::StdioMode::Pipe)
        .stderr_mode(platform::StdioMode::Pipe);
    if (!source.registry) return std::unexpected(base::AppError::plain("Savrun se está cerrando"));
    auto process = TRY(acp::spawn_acp_server(command, *source.registry));
    // The server asks nothing this listing could serve.
    auto connection = TRY(acp::start_acp_connection(
        std::move(process), [](const std::string& method, const json&) -> acp::AcpOutcome {
            return std::unexpected(acp::acp_method_not_found(method));
        }));

    auto asked = [&]() -> Result<std::vector<AcpModel>> {
        TRY(acp::acp_request(*connection, "initialize", acp::acp_initialize_params(),
                                            source.initialize_limit), acp::acp_failure);
        const auto profile = TRY(acp::agy_acp_profile_dir(user_id));
        auto session = TRY(acp::acp_request(*connection, "session/new",
                                        json{{"cwd", profile.string()}, {"mcpServers", json::array()}},
                                        source.session_limit), acp::acp_failure);
        std::vector<AcpModel> models;
        const json& available = member(member(session, "models"), "availableModels");
        if (available.is_array()) {
            auto at = available.cbegin();
            while (auto model = acp::next_acp_model(at, available.cend())) models.push_back(std::move(*model));
        }
        return models;
    }();
    ignore_failure(acp::close_acp_server(*connection), "the listing is over either way");
    return asked;
}

void write_cache(const fs::path& file, const std::vector<AcpModel>& models) {
    // json keeps keys sorted, which is the file's order: "id", then "name".
    json array = json::array();
    for (const auto& model : models) array.push_back(json{{"id", model.id}, {"name", model.name}});
    ignore_failure(core::write_atomic(file, array.dump()), "an unwritten cache only costs a slower next listing");
}

}  // namespace

std::optional<std::vector<AcpModel>> read_agy_models_cache(const fs::path& file) {
    auto bytes = platform::read_small_file(file, kCacheMaxBytes);
    if (!bytes) return std::nullopt;
    auto value = base::parse_json_within_depth<json>(*bytes, kCacheMaxDepth);
    if (!value || !value->is_array()) return std::nullopt;
    std::vector<AcpModel> models;
    for (const auto& element : *value) {
        if (!element.is_object()) continue;
        auto id = element.find("id");
        auto name = element.find("name");
        if (id == element.end() || name == element.end() || !id->is_string() || !name->is_string()) continue;
        models.push_back(AcpModel{id->get<std::string>(), name->get<std::string>()});
    }
    if (models.empty()) return std::nullopt;
    return models;
}

bool agy_models_cache_fresh(fs::file_time_type written, fs::file_time_type now) {
    return now >= written && now - written < kAgyModelsCacheFresh;
}

Result<std::vector<AcpModel>> list_agy_acp_models(const AgyAcpModelSource& source, std::string_view user_id) {
    const auto file = TRY(acp::agy_acp_profile_dir(user_id)) / kAgyModelsCacheFile;
    auto cached = read_agy_models_cache(file);
    if (cached) {
        std::error_code ec;
        const auto written = fs::last_write_time(file, ec);
        if (!ec && agy_models_cache_fresh(written, fs::file_time_type::clock::now())) return std::move(*cached);
    }

    auto asked = ask_server(source, user_id);
    if (!asked) {
        if (cached) return std::move(*cached);
        return std::unexpected(std::move(asked).error());
    }
    if (asked->empty()) {
        // Leaving the file's time alone makes the next call ask again.
        if (cached) return std::move(*cached);
        return asked;
    }
    write_cache(file, *asked);
    return asked;
}

}  // namespace savrun::usage
