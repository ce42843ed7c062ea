// The private-result commands: save a text as a row of savrun_artifacts,
// list a project's newest rows, read one back by its reference. The rows
// are reached through the backend's REST executor, handed in by the shell,
// so that the backend's row security keeps every user to their own rows.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/identity.h"

namespace savrun::workspace {

inline constexpr std::size_t kArtifactMaxBytes = 2'000'000;
inline constexpr std::size_t kArtifactTitleMaxChars = 200;
inline constexpr std::size_t kArtifactSummaryMaxChars = 500;
inline constexpr std::uint64_t kArtifactListMax = 20;

// One request of the REST executor: the table is always savrun_artifacts.
struct ArtifactRequest {
    core::Identity identity;
    std::string method;
    std::string table;
    std::string query;
    std::optional<nlohmann::json> body;
};

// Sends one request and answers the backend's decoded 2xx body; its errors
// (unreachable, refused, account changed) are answered unchanged.
using ArtifactBackend = std::function<Result<nlohmann::json>(const ArtifactRequest&)>;

// "savrun-artifact:<id>" of the new row, as a JSON string.
Result<nlohmann::ordered_json> save_artifact(const ArtifactBackend& backend, const std::string& dir,
                                             const std::string& name, const std::string& content,
                                             const std::optional<core::Identity>& identity);
// The project's newest rows (at most 20): [{"path","title","summary","modified"}].
Result<nlohmann::ordered_json> list_artifacts(const ArtifactBackend& backend, const std::string& dir,
                                              std::uint64_t limit, const std::optional<core::Identity>& identity);
// The content of the row the reference names, as a JSON string.
Result<nlohmann::ordered_json> read_artifact(const ArtifactBackend& backend, const std::string& project_id,
                                             const std::string& reference,
                                             const std::optional<core::Identity>& identity);

// The title and summary a saved text gets: its first "# " line (else the
// name) and its first "> " line (else empty), cut to their limits.
struct ArtifactHeading {
    std::string title;
    std::string summary;
};
ArtifactHeading artifact_heading(std::string_view content, std::string_view name);

}  // namespace savrun::workspace
