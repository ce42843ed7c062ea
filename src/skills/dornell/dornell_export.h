// Exporting an agent team into a Dornell project folder. The user picks the
// folder in the system's chooser; the folder stays pinned in an export
// session behind a random token, and the page names the destination only by
// that token, never by a path. Before writing, the requested paths are held
// to fixed rules and the destination is probed again; files are then written
// one by one, a new file never overwriting an entry the user did not agree
// to replace.
//
// Every expected outcome, good or bad, is an answer tagged by "kind"; what
// stops an export is an ExportProblem, never an error.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/guarded.h"
#include "core/pinned_dir.h"

namespace savrun::skills::dornell {

struct ExportProblem {
    enum class Kind { link, path, letter_case, limits, io, gone };
    Kind kind = Kind::gone;
    // "link", "path", "io": where; "letter_case": the two spellings a and b;
    // "io": the word for what went wrong.
    std::string ruta;
    std::string a;
    std::string b;
    std::string motivo;

    static ExportProblem link(std::string ruta) { return make(Kind::link, std::move(ruta)); }
    static ExportProblem path(std::string ruta) { return make(Kind::path, std::move(ruta)); }
    static ExportProblem letter_case(std::string a, std::string b) {
        return make(Kind::letter_case, {}, std::move(a), std::move(b));
    }
    static ExportProblem limits() { return make(Kind::limits); }
    static ExportProblem io(std::string ruta, std::string motivo) {
        return make(Kind::io, std::move(ruta), {}, {}, std::move(motivo));
    }
    static ExportProblem gone() { return make(Kind::gone); }
    static ExportProblem make(Kind kind, std::string ruta = {}, std::string a = {}, std::string b = {},
                              std::string motivo = {}) {
        return ExportProblem{kind, std::move(ruta), std::move(a), std::move(b), std::move(motivo)};
    }

    // {"kind", then its own keys}.
    nlohmann::ordered_json json() const;
    friend bool operator==(const ExportProblem&, const ExportProblem&) = default;
};

// The destination as the last pick, check or write saw it.
struct DestinationState {
    enum class Kind { absent, present, unknown };
    Kind kind = Kind::unknown;
    // Which folder it is, when present.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const DestinationState&, const DestinationState&) = default;
};

struct ExportSession {
    // 32 lower-case hex digits.
    std::string token;
    // The chosen folder.
    core::PinnedDir root;
    // Its last name; none for "/".
    std::optional<std::string> folder_name;
    // The files go into its `dornell` subfolder.
    bool into_subfolder = true;
    DestinationState state;
};

// The export session of the process: at most one; a new pick replaces it.
// Every step takes the lock for itself alone; no file work happens under it
// but the duplication of the held descriptors.
class ExportSessions {
public:
    // A copy with every descriptor duplicated, when `token` is the session's
    // and its chain still holds folders only.
    std::optional<ExportSession> snapshot(std::string_view token) const;
    void set_state(std::string_view token, DestinationState state);
    void forget(std::string_view token);
    // Replaces (and closes) the current session.
    void store(ExportSession session);
    void clear();
    bool holds(std::string_view token) const;

private:
    // Leaf lock: nothing else is taken while it is held.
    base::Guarded<std::optional<ExportSession>> current_;
};

// What a probe of the destination found, when it found no problem.
struct DestinationProbe {
    // The destination folder when it exists; the caller's own.
    std::optional<core::PinnedDir> destination;
    DestinationState state;
    // The requested paths that exist as plain files there, as requested.
    std::vector<std::string> existing;
};
template <class T>
using ExportResult = std::expected<T, ExportProblem>;

struct ExportFile {
    std::string path;
    std::string text;
};
// {"path", "text"} objects or [path, text] pairs.
Result<std::vector<ExportFile>> read_export_files(const nlohmann::ordered_json& value);

// The commands. `chosen` is what the folder chooser gave (none: cancelled).
// pick: null or {"kind": "ready", "token", "destino", "existing"} or
// {"kind": "failed", "problem", "token"}; check the same without null.
// `migrations`: the migration files of the contract about to be written.
nlohmann::ordered_json dornell_export_pick(ExportSessions& sessions, const std::optional<std::string>& chosen,
                                           const std::vector<std::string>& paths,
                                           const std::set<std::string>& migrations = {});
nlohmann::ordered_json dornell_export_check(ExportSessions& sessions, const std::string& token,
                                            const std::vector<std::string>& paths,
                                            const std::set<std::string>& migrations = {});
nlohmann::ordered_json dornell_export_forget(ExportSessions& sessions, const std::string& token);
// The migration files are those the "project.json" among `files` names.
// {"kind": "done", "created", "replaced", "readBack"}, {"kind": "changed",
// "existing"} or {"kind": "failed", "problem", "written"}.
nlohmann::ordered_json dornell_export_write(ExportSessions& sessions, const std::string& token,
                                            const std::vector<ExportFile>& files,
                                            const std::vector<std::string>& replace);

}  // namespace savrun::skills::dornell
