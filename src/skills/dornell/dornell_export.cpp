/*
 * Exports a project's text files into a folder the user chose, through one session at a time that
 * is known by a random token. A pick opens the folder, runs the check and stores the session; a
 * check runs the same tests again on a copy of the session and records the state of the
 * destination. A write repeats the tests and goes on only if that state and the set of files
 * already present are the ones agreed to; otherwise it answers "changed" with the new list. After
 * the pick, work starts from the held folder descriptor, not from its path. A finished write or a
 * vanished folder ends the session, while other failures keep it for another try.
 */
#include "skills/dornell/dornell_export.h"
#include "skills/dornell/dornell_export_internal.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <unordered_map>

#include "base/encoding.h"
#include "base/text.h"
#include "base/utf8.h"
#include "platform/folder_tree.h"
#include "platform/pinned_fs.h"
#include "platform/random.h"
#include "skills/dornell/dornell_project.h"
#include "skills/dornell/dornell_project_internal.h"

namespace savrun::skills::dornell {

namespace {

using core::EntryKind;
using core::PinnedDir;
using Json = nlohmann::ordered_json;

// Ends in a slash so that it can be put straight before a path. Probing walks this text while
// opening uses kDornellFolder, so both must name the same folder.
constexpr std::string_view kSubfolderPrefix = "dornell/";
// A name longer than this (in UTF-16 units) is refused by the file systems
// the projects travel to.
constexpr std::size_t kMaxNameUnits = 255;
// Stands in for the rename's own error text when the temporary file could not be deleted either.
constexpr std::string_view kNameTaken = "El archivo ya existe";
constexpr std::string_view kTempLeft = "; no se pudo eliminar el temporal por handle: ";

// One set for the whole process, built on first use. Callers test each hook before calling it, so
// empty ones cost nothing. No lock guards it, so hooks are to be set while no export runs.
ExportRaceHooks& race_hooks() {
    static ExportRaceHooks hooks;
    return hooks;
}

// Empty names are kept: "a//b" gives "a", "" and "b", and an empty path gives one empty name, so
// the result always has a last element. The views point into the argument, which must outlive
// them.
std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const auto slash = path.find('/', start);
        parts.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) return parts;
        start = slash + 1;
    }
}

// An empty key is the top folder and adds no slash: "" with "a" gives "a", and "a" with "b" gives
// "a/b".
std::string joined(std::string_view key, std::string_view name) {
    return key.empty() ? std::string(name) : std::string(key) + "/" + std::string(name);
}

std::string prefix_of(bool into_subfolder) { return into_subfolder ? std::string(kSubfolderPrefix) : std::string(); }

std::string_view last_name(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The first broken rule of one path, as the path rules list them.
bool breaks_path_rules(std::string_view path, bool migration) {
    // The test for empty has to come first, since front() on an empty string is undefined.
    if (path.empty() || path.find('\\') != std::string_view::npos || path.front() == '/') return true;
    const auto names = split_path(path);
    for (const auto name : names) {
        if (!core::validate_path_component(name) || is_skipped_project_folder(name)) return true;
        // A name whose length cannot be counted is refused like one that is too long.
        const auto units = base::utf16_length(name);
        if (!units || *units > kMaxNameUnits) return true;
    }
    // The file name counts as a component too. A migration is exempt from the file name rule only;
    // every other rule still holds for it.
    return names.size() > kDornellMaxComponents || !(migration || is_project_file_name(names.back()));
}

// For a folder named "work", destino is "work/dornell/" when the files go into the subfolder and
// "work/" when they do not.
Json check_ready(const std::string& token, const ExportSession& session, const std::vector<std::string>& existing) {
    std::string destino;
    if (!session.folder_name) destino = std::string(kSubfolderPrefix);
    else if (session.into_subfolder) destino = *session.folder_name + "/" + std::string(kSubfolderPrefix);
    else destino = *session.folder_name + "/";
    Json out = Json::object();
    out["kind"] = "ready";
    out["token"] = token;
    out["destino"] = destino;
    out["existing"] = existing;
    return out;
}

// A null token tells the caller that there is no session left to use. With a token, the problem
// can be solved and the same session checked again.
Json check_failed(const ExportProblem& problem, const std::optional<std::string>& token) {
    Json out = Json::object();
    out["kind"] = "failed";
    out["problem"] = problem.json();
    out["token"] = token ? Json(*token) : Json(nullptr);
    return out;
}

// What a check hands back to its callers: the answer to send, the state to record, which keeps its
// default unless the probe succeeded, and whether the session must be dropped.
struct CheckOutcome {
    Json answer;
    DestinationState state;
    bool gone = false;
};

// The check that pick and check share: the path rules, then the probe.
CheckOutcome run_export_check(const std::string& token, const ExportSession& session,
                              const std::vector<std::string>& paths, const std::set<std::string>& migrations) {
    // These rules need no disk access, so they run before the probe. Their problems name paths as
    // the caller gave them and get the prefix here; the probe's problems already carry it.
    if (auto problem = check_export_paths(paths, migrations))
        return {check_failed(prefix_problem_paths(std::move(*problem), session.into_subfolder), token), {}};
    auto probe = probe_destination(session, paths);
    if (!probe) {
        // Only a vanished folder takes the token out of the answer and marks the session for
        // dropping.
        const bool gone = probe.error().kind == ExportProblem::Kind::gone;
        return {check_failed(probe.error(), gone ? std::nullopt : std::optional(token)), {}, gone};
    }
    return {check_ready(token, session, probe->existing), probe->state};
}

// The count is of files completed before the failure. They stay on disk; nothing is rolled back.
Json write_failed(const ExportProblem& problem, std::size_t written) {
    Json out = Json::object();
    out["kind"] = "failed";
    out["problem"] = problem.json();
    out["written"] = written;
    return out;
}

// The flag is set apart from the text so that a taken name can be told from other errors without
// reading the message.
struct NewFileFailure {
    std::string text;
    bool name_taken = false;
};

// A new file under `name` in the folder, never over an entry of that name:
// written whole under a temporary name, flushed, then renamed only while the
// name is free. Everything is relative to the held folder descriptor.
std::expected<void, NewFileFailure> create_new_file(const PinnedDir& folder, std::string_view name,
                                                    std::string_view text) {
    auto plain = [](const base::AppError& error) { return std::unexpected(NewFileFailure{error.message()}); };
    if (auto valid = core::validate_path_component(name); !valid) return plain(valid.error());
    if (text.size() > kDornellFileMaxBytes) return std::unexpected(NewFileFailure{"Archivo demasiado grande"});
    const auto dir = folder.folder();
    if (!dir) return plain(dir.error());
    // The temporary file sits in the same folder as the final name, so the rename never crosses
    // file systems. Sixteen random bytes give 32 hex digits, which keeps parallel writes from
    // meeting on one name.
    const std::string temp = ".savrun-replace-" + base::to_hex(platform::random_bytes(16)) + ".tmp";
    auto file = core::create_new_at(**dir, temp);
    if (!file) return plain(file.error());

    // From here on the temporary file exists. TRY returns from this inner function, not the outer
    // one, so each failure below still reaches the cleanup after it.
    const auto placed = [&]() -> std::expected<void, NewFileFailure> {
        TRY(platform::write_all(*file, text), [&](auto&& e) { return NewFileFailure{base::io_error_text(e)}; });
        // The text must reach the disk before the rename, or a crash could leave the final name on
        // a file with missing content.
        TRY(platform::flush_to_disk(*file), [&](auto&& e) { return NewFileFailure{base::io_error_text(e)}; });
        if (auto regular = core::ensure_regular_file(*file); !regular) return plain(regular.error());
        if (race_hooks().before_new_name) race_hooks().before_new_name(name);
        // The test for a free name and the rename are one operation. A separate probe first would
        // leave a gap in which another program's new file could be overwritten.
        TRY(platform::rename_no_replace(**dir, temp, std::string(name)), [&](auto&& e) { return NewFileFailure{base::io_error_text(e),
                                                  e == std::errc::file_exists}; });
        return {};
    }();
    if (placed) return {};
    // Reached only on failure, when the temporary file still has its own name. If deleting it
    // fails as well, both messages are joined so that the leftover is reported.
    if (auto removed = core::delete_by_name(**dir, temp); !removed) {
        const std::string first = placed.error().name_taken ? std::string(kNameTaken) : placed.error().text;
        return std::unexpected(NewFileFailure{first + std::string(kTempLeft) + removed.error().message()});
    }
    return placed;
}

// The flag is true once every file is written, even if reading the project back then fails.
struct WriteOutcome {
    Json answer;
    bool done = false;
};

// Writes the files one after another and stops at the first failure, so a failure at the third
// file reports 2 written. Paths must have passed check_export_paths already, and replace lists the
// ones that may be overwritten.
WriteOutcome write_export_files(const PinnedDir& destination, bool into_subfolder, std::vector<ExportFile> files,
                                const std::vector<std::string>& replace) {
    // Sorts the function's own copy. With a fixed order, the written count tells which files are
    // done: the first k by path.
    std::sort(files.begin(), files.end(), [](const auto& l, const auto& r) { return l.path < r.path; });
    const std::set<std::string> replacing(replace.begin(), replace.end());
    const std::string prefix = prefix_of(into_subfolder);
    std::size_t replaced = 0;
    for (std::size_t k = 0; k < files.size(); ++k) {
        const auto& file = files[k];
        const std::string shown = prefix + file.path;
        const std::string name(last_name(file.path));
        // Folders missing on the way are created here, just before the first file that needs them.
        auto parent = open_parent_folder(destination, into_subfolder, file.path, true);
        if (!parent) return {write_failed(parent.error(), k)};
        if (!*parent) return {write_failed(ExportProblem::gone(), k)};
        // Only agreed files may overwrite. All others go through create_new_file, which fails if
        // something took the name after the probe.
        const bool replacement = replacing.contains(file.path);
        std::optional<NewFileFailure> failure;
        if (replacement) {
            if (auto written = (*parent)->write_file(name, file.text, kDornellFileMaxBytes); !written)
                failure = NewFileFailure{written.error().message()};
        } else if (auto created = create_new_file(**parent, name, file.text); !created) {
            failure = std::move(created.error());
        }
        if (failure) {
            if (failure->name_taken) return {write_failed(ExportProblem::io(shown, "existe"), k)};
            // Looked at again after the failure, because a link at this name deserves its own
            // answer instead of a general write error.
            const auto kind = core::probe_entry(**parent, name);
            if (kind && *kind == EntryKind::link) return {write_failed(ExportProblem::link(shown), k)};
            return {write_failed(io_problem(shown, failure->text), k)};
        }
        if (replacement) ++replaced;
    }
    // The files are already in place, so a failure to read them back is reported inside the answer
    // and does not turn it into a failed write.
    Json read_back = Json::object();
    if (auto read = read_project_files(destination)) read_back["files"] = project_files_json(*read);
    else read_back["error"] = read.error().into_string();
    Json out = Json::object();
    out["kind"] = "done";
    // With 5 files of which 2 were replacements, this gives 3.
    out["created"] = files.size() - replaced;
    out["replaced"] = replaced;
    out["readBack"] = std::move(read_back);
    return {std::move(out), true};
}

std::string new_token() { return base::to_hex(platform::random_bytes(16)); }

}  // namespace

// Each kind writes only the fields it uses. A new kind needs a case here, or its object would come
// out empty.
Json ExportProblem::json() const {
    Json out = Json::object();
    switch (kind) {
        case Kind::link: out["kind"] = "link"; out["ruta"] = ruta; break;
        case Kind::path: out["kind"] = "path"; out["ruta"] = ruta; break;
        case Kind::letter_case: out["kind"] = "case"; out["a"] = a; out["b"] = b; break;
        case Kind::limits: out["kind"] = "limits"; break;
        case Kind::io: out["kind"] = "io"; out["ruta"] = ruta; out["motivo"] = motivo; break;
        case Kind::gone: out["kind"] = "gone"; break;
    }
    return out;
}

// Folds system error numbers into four words: a full disk and an exceeded quota both give "lleno",
// and a failure without a number gives "otro".
std::string_view io_word(std::optional<std::int32_t> os_error) {
    if (!os_error) return "otro";
    switch (*os_error) {
        case ENOENT:
        case ENOTDIR: return "no_existe";
        case EACCES:
        case EPERM:
        case EROFS: return "permiso";
        case ENOSPC:
        case EDQUOT: return "lleno";
        default: return "otro";
    }
}

// The error number is recovered from the message text, so callers pass the message on as they got
// it. If none is found, the word is "otro".
ExportProblem io_problem(std::string ruta, std::string_view failure) {
    return ExportProblem::io(std::move(ruta), std::string(io_word(os_error_number(failure))));
}

// Finds clashes among the paths themselves, without looking at the disk. Returns the first problem
// in list order, or none when all paths can exist side by side.
std::optional<ExportProblem> check_export_paths(const std::vector<std::string>& paths,
                                                const std::set<std::string>& migrations) {
    // The engines file does not count towards the limit, so a list with it may hold one path more.
    const auto counted = std::count_if(paths.begin(), paths.end(), [](const auto& p) { return p != kDornellEnginesFile; });
    if (static_cast<std::size_t>(counted) > kDornellMaxFiles) return ExportProblem::limits();
    struct Seen {
        std::string spelled;
        bool whole_file = false;
    };
    // By the lower-case form of every prefix of every path.
    std::unordered_map<std::string, Seen> seen;
    for (const auto& path : paths) {
        if (breaks_path_rules(path, migrations.contains(path))) return ExportProblem::path(path);
        const auto names = split_path(path);
        std::string prefix;
        for (std::size_t k = 0; k < names.size(); ++k) {
            prefix = joined(prefix, names[k]);
            const bool whole = k + 1 == names.size();
            // Keyed by lower case, so names that differ only in case meet here. "A/x" stores "A";
            // a later "a/y" finds it under "a" with another spelling and is refused with the pair
            // "A" and "a".
            auto [it, added] = seen.try_emplace(base::unicode_lower(prefix), Seen{prefix, whole});
            if (added) continue;
            if (it->second.spelled != prefix) return ExportProblem::letter_case(it->second.spelled, prefix);
            // The same file twice, or a file used as a folder of another.
            if (whole || it->second.whole_file) return ExportProblem::path(path);
        }
    }
    return std::nullopt;
}

// Makes a problem show the path as it will be on disk, such as "dornell/a" for "a". Meant for
// problems from check_export_paths, which carry no prefix yet; those of the probe would get it
// twice.
ExportProblem prefix_problem_paths(ExportProblem problem, bool into_subfolder) {
    if (!into_subfolder) return problem;
    const std::string prefix(kSubfolderPrefix);
    if (problem.kind == ExportProblem::Kind::path) problem.ruta = prefix + problem.ruta;
    if (problem.kind == ExportProblem::Kind::letter_case) {
        problem.a = prefix + problem.a;
        problem.b = prefix + problem.b;
    }
    return problem;
}

// The copy has its own clone of the root, so long file work runs without the lock and survives
// another pick replacing the session. A failed clone gives none, just like an unknown token.
std::optional<ExportSession> ExportSessions::snapshot(std::string_view token) const {
    return current_.with_lock([&](const std::optional<ExportSession>& current) -> std::optional<ExportSession> {
        if (!current || current->token != token) return std::nullopt;
        auto root = current->root.try_clone();
        if (!root) return std::nullopt;
        return ExportSession{current->token, std::move(*root), current->folder_name, current->into_subfolder,
                             current->state};
    });
}

// The token is compared again because another pick may have replaced the session while a check
// ran; its state must not land on the new one.
void ExportSessions::set_state(std::string_view token, DestinationState state) {
    current_.with_lock([&](std::optional<ExportSession>& current) {
        if (current && current->token == token) current->state = state;
    });
}

void ExportSessions::forget(std::string_view token) {
    // Closed outside the lock.
    std::optional<ExportSession> dropped;
    current_.with_lock([&](std::optional<ExportSession>& current) {
        if (current && current->token == token) dropped = std::exchange(current, std::nullopt);
    });
}

// After the swap, dropped holds the previous session, whose folder is closed only when this
// function returns, after the lock is released.
void ExportSessions::store(ExportSession session) {
    std::optional<ExportSession> dropped(std::move(session));
    current_.with_lock([&](std::optional<ExportSession>& current) { std::swap(current, dropped); });
}

void ExportSessions::clear() {
    std::optional<ExportSession> dropped;
    current_.with_lock([&](std::optional<ExportSession>& current) { std::swap(current, dropped); });
}

bool ExportSessions::holds(std::string_view token) const {
    return current_.with_lock(
        [&](const std::optional<ExportSession>& current) { return current && current->token == token; });
}

// None means that the subfolder is missing and was not to be created. Links and files in its place
// are refused.
ExportResult<std::optional<PinnedDir>> open_destination(const ExportSession& session, bool create) {
    // Entering a subfolder moves the handle, so this works on a clone and the session's root stays
    // at the chosen folder.
    auto root = session.root.try_clone();
    if (!root) return std::unexpected(ExportProblem::gone());
    if (!session.into_subfolder) return std::optional<PinnedDir>(std::move(*root));
    const std::string name(kDornellFolder);
    const auto kind = TRY(core::probe_entry(*root, kDornellFolder), [&](auto&& e) { return io_problem(name, e.message()); });
    if (kind == EntryKind::link) return std::unexpected(ExportProblem::link(name));
    if (kind == EntryKind::file) return std::unexpected(ExportProblem::path(name));
    if (kind == EntryKind::missing && !create) return std::nullopt;
    if (auto entered = root->enter(kDornellFolder, kind == EntryKind::missing); !entered) {
        // The entry may have been swapped after the first look, so a failed enter is examined once
        // more to report a link as such.
        const auto again = core::probe_entry(*root, kDornellFolder);
        if (again && *again == EntryKind::link) return std::unexpected(ExportProblem::link(name));
        return std::unexpected(io_problem(name, entered.error().message()));
    }
    return std::optional<PinnedDir>(std::move(*root));
}

// Walks every name but the last, so "a/b/c" enters "a" and then "b" and leaves "c" to the caller.
// None means that a folder on the way is missing and create is false.
ExportResult<std::optional<PinnedDir>> open_parent_folder(const PinnedDir& destination, bool into_subfolder,
                                                          std::string_view path, bool create) {
    const std::string prefix = prefix_of(into_subfolder);
    auto folder = TRY(destination.try_clone(), [&](auto&& e) { return io_problem(prefix + std::string(path), e.message()); });
    const auto names = split_path(path);
    std::string shown = prefix;
    for (std::size_t g = 0; g + 1 < names.size(); ++g) {
        // The prefix already ends in a slash, so only later names add one: "dornell/a", then
        // "dornell/a/b".
        shown += (g == 0 ? "" : "/") + std::string(names[g]);
        const auto kind = TRY(core::probe_entry(folder, names[g]), [&](auto&& e) { return io_problem(shown, e.message()); });
        if (kind == EntryKind::missing && !create) return std::nullopt;
        if (kind == EntryKind::file) return std::unexpected(ExportProblem::path(shown));
        if (kind == EntryKind::link) return std::unexpected(ExportProblem::link(shown));
        // A failed enter leaves the chain as it was.
        if (auto entered = folder.enter(names[g], kind == EntryKind::missing); !entered) {
            const auto again = core::probe_entry(folder, names[g]);
            if (again && *again == EntryKind::link) return std::unexpected(ExportProblem::link(shown));
            return std::unexpected(io_problem(shown, entered.error().message()));
        }
    }
    return std::optional<PinnedDir>(std::move(folder));
}

// Changes nothing on disk. A first pass compares the spelling of each path with the folder
// listings; a second looks at what stands at each path and collects the files already there.
ExportResult<DestinationProbe> probe_destination(const ExportSession& session, const std::vector<std::string>& paths) {
    const std::string prefix = prefix_of(session.into_subfolder);
    // Each folder listed once, by its path below the chosen folder.
    std::map<std::string, std::vector<std::string>> listed;
    for (const auto& path : paths) {
        // Every path starts again from the chosen folder, since entering folders moves the clone.
        auto folder = session.root.try_clone();
        if (!folder) return std::unexpected(ExportProblem::gone());
        const std::string shown = prefix + path;
        const auto names = split_path(shown);
        std::string key;
        for (std::size_t k = 0; k < names.size(); ++k) {
            auto cached = listed.find(key);
            if (cached == listed.end()) {
                auto found = core::list_folder_names(*folder);
                if (!found) {
                    // A chosen folder that cannot be listed counts as gone and ends the session;
                    // deeper down it is an ordinary read error.
                    if (k == 0) return std::unexpected(ExportProblem::gone());
                    return std::unexpected(io_problem(key, found.error().message()));
                }
                std::sort(found->begin(), found->end());
                cached = listed.emplace(key, std::move(*found)).first;
            }
            const auto& here = cached->second;
            const std::string name(names[k]);
            if (std::binary_search(here.begin(), here.end(), name)) {
                // An exact match that cannot be entered is left to the second pass, which tells
                // links and files apart.
                if (k + 1 == names.size() || !folder->enter(name, false)) break;
                key = joined(key, name);
                continue;
            }
            // With "Notes" on disk and "notes" to be written, some file systems would hit the
            // existing file and others would make a second one, so the pair is refused.
            const std::string lower = base::unicode_lower(name);
            const auto twin = std::find_if(here.begin(), here.end(),
                                           [&](const std::string& other) { return base::unicode_lower(other) == lower; });
            if (twin != here.end()) return std::unexpected(ExportProblem::letter_case(joined(key, name), joined(key, *twin)));
            // The name is missing here, so nothing below it can clash.
            break;
        }
    }

    auto destination = TRY(open_destination(session, false));
    if (!destination) return DestinationProbe{std::nullopt, {DestinationState::Kind::absent}, {}};
    const auto held = (destination)->folder();
    if (!held) return std::unexpected(ExportProblem::gone());
    const auto identity = platform::node_info(**held);
    if (!identity) return std::unexpected(ExportProblem::gone());
    // Device and inode identify the folder itself. A write compares them, so another folder put
    // under the same name is noticed.
    DestinationProbe probe{std::nullopt, {DestinationState::Kind::present, identity->device, identity->inode}, {}};
    for (const auto& path : paths) {
        auto parent = TRY(open_parent_folder(*destination, session.into_subfolder, path, false));
        if (!parent) continue;
        const std::string shown = prefix + path;
        const auto kind = TRY(core::probe_entry(*parent, last_name(path)), [&](auto&& e) { return io_problem(shown, e.message()); });
        if (kind == EntryKind::folder) return std::unexpected(ExportProblem::path(shown));
        if (kind == EntryKind::link) return std::unexpected(ExportProblem::link(shown));
        // Kept without the prefix, in the form the caller sends back in its replace list.
        if (kind == EntryKind::file) probe.existing.push_back(path);
    }
    // The open handle goes with the result, so a write lands in the very folder that was probed.
    probe.destination = std::move(destination);
    return probe;
}

// Accepts ["a", "text"] and {"path": "a", "text": "text"}, even mixed in one list. One malformed
// item refuses the whole list; an empty list is valid, and other keys of an object are ignored.
Result<std::vector<ExportFile>> read_export_files(const Json& value) {
    const auto refused = [](std::string reason) { return std::unexpected(base::AppError::plain(std::move(reason))); };
    if (!value.is_array()) return refused("se esperaba una lista de archivos");
    std::vector<ExportFile> files;
    files.reserve(value.size());
    for (const auto& item : value) {
        if (item.is_array()) {
            if (item.size() != 2 || !item[0].is_string() || !item[1].is_string())
                return refused("cada archivo es [ruta, texto]");
            files.push_back({item[0].get<std::string>(), item[1].get<std::string>()});
            continue;
        }
        if (!item.is_object()) return refused("cada archivo es {path, text}");
        const auto path = item.find("path");
        const auto text = item.find("text");
        if (path == item.end() || text == item.end() || !path->is_string() || !text->is_string())
            return refused("cada archivo es {path, text}");
        files.push_back({path->get<std::string>(), text->get<std::string>()});
    }
    return files;
}

Json dornell_export_pick(ExportSessions& sessions, const std::optional<std::string>& chosen,
                         const std::vector<std::string>& paths, const std::set<std::string>& migrations) {
    // A cancelled choice answers null and leaves an earlier session in place.
    if (!chosen) return nullptr;
    // An unusable choice also ends the earlier session, so its token cannot write to the old
    // folder any more.
    const auto unusable = [&] {
        sessions.clear();
        return check_failed(ExportProblem::gone(), std::nullopt);
    };
    // The path must be absolute, and a zero byte inside would cut it short in system calls.
    if (chosen->empty() || chosen->front() != '/' || chosen->find('\0') != std::string::npos) return unusable();
    const auto canonical = platform::canonical_path(*chosen);
    if (!canonical) return unusable();
    auto root = PinnedDir::open_root(*canonical);
    if (!root) return unusable();
    auto name = folder_name_of(*canonical);
    // A folder that already holds a project file, or has the project folder's own name, takes the
    // files directly. Any other gets a subfolder.
    const bool into_subfolder = !(holds_project_file(*root) || name == kDornellFolder);
    ExportSession session{new_token(), std::move(*root), std::move(name), into_subfolder, {}};
    auto outcome = run_export_check(session.token, session, paths, migrations);
    if (outcome.gone) {
        sessions.clear();
        return std::move(outcome.answer);
    }
    // Stored even when the check found a problem such as a bad path, so that the token in the
    // answer can be checked again.
    session.state = outcome.state;
    sessions.store(std::move(session));
    return std::move(outcome.answer);
}

Json dornell_export_check(ExportSessions& sessions, const std::string& token, const std::vector<std::string>& paths,
                          const std::set<std::string>& migrations) {
    const auto snapshot = sessions.snapshot(token);
    if (!snapshot) {
        // A session whose folders no longer pass is dropped.
        sessions.forget(token);
        return check_failed(ExportProblem::gone(), std::nullopt);
    }
    auto outcome = run_export_check(token, *snapshot, paths, migrations);
    // Recorded after a failed check too, where the default state replaces the last one found.
    sessions.set_state(token, outcome.state);
    if (outcome.gone) sessions.forget(token);
    return std::move(outcome.answer);
}

Json dornell_export_forget(ExportSessions& sessions, const std::string& token) {
    sessions.forget(token);
    return nullptr;
}

Json dornell_export_write(ExportSessions& sessions, const std::string& token, const std::vector<ExportFile>& files,
                          const std::vector<std::string>& replace) {
    const auto snapshot = sessions.snapshot(token);
    if (!snapshot) {
        sessions.forget(token);
        return write_failed(ExportProblem::gone(), 0);
    }
    // The state to keep if the session lives on; it changes only when the answer is "changed".
    DestinationState next = snapshot->state;
    bool finished = false;
    const Json answer = [&]() -> Json {
        // The cheap checks first: the rules, the total, each file's size.
        std::vector<std::string> paths;
        paths.reserve(files.size());
        std::set<std::string> migrations;
        for (const auto& file : files) {
            paths.push_back(file.path);
            // Which paths count as migrations comes from the project file being exported. All
            // files are gone through before the path check, so its place in the list does not
            // matter.
            if (file.path == kDornellProjectFile) migrations = migration_paths_of(file.text);
        }
        if (!files.empty()) {
            if (auto problem = check_export_paths(paths, migrations))
                return write_failed(prefix_problem_paths(std::move(*problem), snapshot->into_subfolder), 0);
            std::uint64_t total = 0;
            for (const auto& file : files) total += file.text.size();
            if (total > kDornellTotalMaxBytes) return write_failed(ExportProblem::limits(), 0);
        }
        for (const auto& file : files)
            if (file.text.size() > kDornellFileMaxBytes) return write_failed(ExportProblem::limits(), 0);

        auto probe = probe_destination(*snapshot, paths);
        if (!probe) return write_failed(probe.error(), 0);
        // Only what the user agreed to: the same folder, and exactly the
        // files they agreed to replace.
        const std::set<std::string> agreed(replace.begin(), replace.end());
        const std::set<std::string> found(probe->existing.begin(), probe->existing.end());
        // An unknown state is refused even if both sides are equal. If "a" was agreed to and "a"
        // and "b" are found, the answer is "changed" with both, and nothing is written.
        if (snapshot->state.kind == DestinationState::Kind::unknown || !(snapshot->state == probe->state) ||
            agreed != found) {
            // With the new state recorded, a second write that agrees to the list just returned
            // can pass.
            next = probe->state;
            Json out = Json::object();
            out["kind"] = "changed";
            out["existing"] = probe->existing;
            return out;
        }
        if (race_hooks().after_probe) race_hooks().after_probe();
        std::optional<PinnedDir> destination = std::move(probe->destination);
        // The subfolder was absent at the probe and is created only now, after every check has
        // passed.
        if (!destination) {
            auto opened = open_destination(*snapshot, true);
            if (!opened) return write_failed(opened.error(), 0);
            if (!*opened) return write_failed(ExportProblem::gone(), 0);
            destination = std::move(*opened);
        }
        auto outcome = write_export_files(*destination, snapshot->into_subfolder, files, replace);
        finished = outcome.done;
        return std::move(outcome.answer);
    }();
    // The test for "problem" must come first, since reading a missing key of a const object is
    // undefined.
    const bool gone = answer.contains("problem") && answer["problem"]["kind"] == "gone";
    // After a write that failed midway the session stays. New files it left behind show up in the
    // next probe, so repeating the same request answers "changed".
    if (finished || gone) sessions.forget(token);
    else sessions.set_state(token, next);
    return answer;
}

// Replaces all hooks at once; passing an empty set turns them off.
void set_export_race_hooks(ExportRaceHooks hooks) { race_hooks() = std::move(hooks); }

}  // namespace savrun::skills::dornell
