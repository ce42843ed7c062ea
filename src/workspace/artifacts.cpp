/*
 * Saves, lists and reads private results as rows behind the backend handed in, and turns the
 * decoded answers into JSON. Each command first checks the account, then the ids, and only then
 * sends its request, so a refused call never reaches the backend. Answers are not taken on faith:
 * the parts needed are looked for by type, and what does not fit becomes an error or is left out.
 * The reference that saving and listing build from a row's id is what reading takes apart again.
 */
#include "workspace/artifacts.h"

#include <algorithm>

#include "base/text.h"
#include "workspace/artifact_ref.h"

namespace savrun::workspace {

namespace {

constexpr std::string_view kTable = "savrun_artifacts";

base::AppError artifact_error(const char* code, const char* message) { return base::AppError(code, message); }

// Cuts by characters, not bytes, so a multibyte character at the limit is not split; an empty text
// gives no pieces and needs its own answer.
std::string first_chars(std::string_view text, std::size_t chars) {
    const auto pieces = base::split_utf8_by_chars(text, chars);
    return pieces.empty() ? std::string() : std::string(pieces.front());
}

// The first element of an array answer when it is an object with `key` as
// a text; none otherwise.
std::optional<std::string> first_text(const nlohmann::json& answer, const char* key) {
    // The order of these tests matters: front() may only be called once the answer is known to be
    // an array that is not empty.
    if (!answer.is_array() || answer.empty() || !answer.front().is_object()) return std::nullopt;
    const auto it = answer.front().find(key);
    if (it == answer.front().end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

Result<nlohmann::json> send(const ArtifactBackend& backend, const core::Identity& identity, std::string method,
                            std::string query, std::optional<nlohmann::json> body = std::nullopt) {
    return backend(ArtifactRequest{identity, std::move(method), std::string(kTable), std::move(query), std::move(body)});
}

}  // namespace

// Walks the content line by line until both parts are found or the text ends. "# A\r\n> B" gives
// the title "A" and the summary "B"; "## A" is no title, since its second byte is not a space. A
// line of just "# " counts as found and gives an empty title, not the name.
ArtifactHeading artifact_heading(std::string_view content, std::string_view name) {
    std::optional<std::string_view> title;
    std::optional<std::string_view> summary;
    std::size_t start = 0;
    while (start <= content.size() && !(title && summary)) {
        auto end = content.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = content.size();
        auto line = content.substr(start, end - start);
        // Only a line ended by LF loses its CR; on a last line without LF a CR is kept as text.
        if (!last && line.ends_with('\r')) line.remove_suffix(1);
        if (!title && line.starts_with("# ")) title = line.substr(2);
        if (!summary && line.starts_with("> ")) summary = line.substr(2);
        if (last) break;
        start = end + 1;
    }
    return {first_chars(title.value_or(name), kArtifactTitleMaxChars),
            first_chars(summary.value_or(std::string_view()), kArtifactSummaryMaxChars)};
}

Result<nlohmann::ordered_json> save_artifact(const ArtifactBackend& backend, const std::string& dir,
                                             const std::string& name, const std::string& content,
                                             const std::optional<core::Identity>& identity) {
    const auto account = TRY(core::require_identity(identity));
    TRY(require_project_id(dir));
    // Counted in bytes, unlike the title and summary limits; exactly 2,000,000 bytes still pass.
    if (content.size() > kArtifactMaxBytes)
        return std::unexpected(artifact_error("WORKSPACE_ARTIFACT_TOO_BIG", "El resultado excede el límite de 2 MB"));
    const auto heading = artifact_heading(content, name);
    const auto answer = TRY(send(backend, account, "POST", "select=id",
                                 nlohmann::json{{"project_id", dir},
                                                {"title", heading.title},
                                                {"summary", heading.summary},
                                                {"content", content}}));
    // An answer without an id is a failure even though the request went through, as no reference
    // could be built for the row.
    const auto id = first_text(answer, "id");
    if (!id)
        return std::unexpected(
            artifact_error("WORKSPACE_ARTIFACT_NOT_SAVED", "No se guardó el resultado privado"));
    return nlohmann::ordered_json(std::string(kArtifactRefPrefix) + *id);
}

Result<nlohmann::ordered_json> list_artifacts(const ArtifactBackend& backend, const std::string& dir,
                                              std::uint64_t limit, const std::optional<core::Identity>& identity) {
    const auto account = TRY(core::require_identity(identity));
    TRY(require_project_id(dir));
    // dir goes into the query unescaped, which works because the check above lets through only
    // hexadecimal digits and dashes, never "&" or "=". A limit of 50 is sent as 20, one of 5 as 5.
    const auto answer = TRY(send(backend, account, "GET",
                                 "select=id,title,summary&project_id=eq." + dir +
                                     "&order=created_at.desc&limit=" +
                                     std::to_string(std::min(limit, kArtifactListMax))));
    auto entries = nlohmann::ordered_json::array();
    if (!answer.is_array()) return entries;
    for (const auto& row : answer) {
        if (!row.is_object()) continue;
        const auto id = row.find("id");
        const auto title = row.find("title");
        // A row without a text id or title is skipped, so the list can be shorter than what the
        // backend sent.
        if (id == row.end() || !id->is_string() || title == row.end() || !title->is_string()) continue;
        const auto summary = row.find("summary");
        nlohmann::ordered_json entry;
        entry["path"] = std::string(kArtifactRefPrefix) + id->get<std::string>();
        entry["title"] = title->get<std::string>();
        entry["summary"] = summary != row.end() && summary->is_string() ? summary->get<std::string>() : std::string();
        // Always 0: the query does not ask for the row's time, so only the order of the list tells
        // newer from older.
        entry["modified"] = 0;
        entries.push_back(std::move(entry));
    }
    return entries;
}

Result<nlohmann::ordered_json> read_artifact(const ArtifactBackend& backend, const std::string& project_id,
                                             const std::string& reference,
                                             const std::optional<core::Identity>& identity) {
    const auto account = TRY(core::require_identity(identity));
    TRY(require_project_id(project_id));
    if (!std::string_view(reference).starts_with(kArtifactRefPrefix))
        return std::unexpected(artifact_error(
            "WORKSPACE_ARTIFACT_REF_INVALID",
            "Referencia privada inválida; los archivos heredados requieren apertura explícita"));
    const std::string id = reference.substr(kArtifactRefPrefix.size());
    // The prefix is 16 bytes, so a valid reference has 52. The rest must pass the same check as a
    // project id because it is also put into the query as it stands.
    TRY(require_project_id(id));
    // Both filters must match, so an id that belongs to another project is answered as not found.
    const auto answer = TRY(send(backend, account, "GET",
                                 "select=content&id=eq." + id + "&project_id=eq." + project_id + "&limit=1"));
    auto content = first_text(answer, "content");
    // Tests for a missing text, not an empty one: a row saved with empty content is answered as
    // "".
    if (!content)
        return std::unexpected(
            artifact_error("WORKSPACE_ARTIFACT_NOT_FOUND", "Resultado inexistente o no autorizado"));
    return nlohmann::ordered_json(std::move(*content));
}

}  // namespace savrun::workspace
