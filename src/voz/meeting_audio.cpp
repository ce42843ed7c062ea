#include "voz/meeting_audio.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <vector>

#include "base/utf8.h"
#include "core/data_dir.h"
#include "core/pinned_dir.h"
#include "platform/folder_tree.h"
#include "voz/meetings_state.h"
#include "voz/meeting_audio_internal.h"

namespace savrun::voz {

namespace {

using Json = nlohmann::ordered_json;

// The engine's audio files: microphone, system audio, imported recording.
constexpr std::array<std::string_view, 3> kAudioFiles = {"yo.wav", "ellos.wav", "audio.wav"};

bool is_audio_file(std::string_view name) {
    for (auto audio : kAudioFiles)
        if (name == audio) return true;
    return false;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The account's meetings folder, open; none when it does not exist or
// cannot be opened as a folder of its own.
struct MeetingsFolder {
    std::optional<platform::UniqueFd> fd;
};

Result<MeetingsFolder> open_meetings_folder(const std::string& user_id) {
    auto scoped = core::scoped_data_dir();
    if (!scoped) return std::unexpected(base::AppError::plain("No se encontró la carpeta de datos de Savrun"));
    MeetingsFolder folder;
    auto juntas = core::open_dir_no_links((*scoped / "juntas").string());
    if (!juntas) return folder;
    auto own = core::open_at(*juntas, user_id, core::OpenIntent::folder);
    if (!own) return folder;
    auto info = platform::node_info(*own);
    if (!info || info->kind != platform::NodeKind::folder) return folder;
    folder.fd = std::move(*own);
    return folder;
}

std::optional<std::string> active_session_of(Juntas& juntas, const core::Identity& caller) {
    std::lock_guard hold(juntas.lock);
    if (!juntas.session) return std::nullopt;
    const auto& owner = juntas.session->owner;
    if (owner.user_id != caller.user_id || owner.generation != caller.generation) return std::nullopt;
    return juntas.session->session_id;
}

// The session folders among the meetings folder's direct entries (links and
// files are not), in the system's order.
std::vector<std::string> session_folders(const platform::UniqueFd& meetings) {
    std::vector<std::string> names;
    auto entries = platform::list_folder(meetings);
    if (!entries) return names;
    for (auto& entry : *entries)
        if (entry.kind == platform::NodeKind::folder && is_session_name(entry.name))
            names.push_back(std::move(entry.name));
    return names;
}

// The session folder itself, never through a link.
std::optional<platform::UniqueFd> open_session_folder(const platform::UniqueFd& meetings, const std::string& name) {
    auto fd = core::open_at(meetings, name, core::OpenIntent::folder);
    if (!fd) return std::nullopt;
    auto info = platform::node_info(*fd);
    if (!info || info->kind != platform::NodeKind::folder) return std::nullopt;
    return std::move(*fd);
}

// The folder's direct regular files, with their sizes.
std::vector<platform::FolderEntry> regular_files(const platform::UniqueFd& folder) {
    std::vector<platform::FolderEntry> files;
    auto entries = platform::list_folder(folder);
    if (!entries) return files;
    for (auto& entry : *entries)
        if (entry.kind == platform::NodeKind::regular_file) files.push_back(std::move(entry));
    return files;
}

}  // namespace

bool is_session_name(std::string_view name) {
    const auto dash = name.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash > 12) return false;
    for (std::size_t i = 0; i < dash; ++i)
        if (!is_ascii_digit(name[i])) return false;
    const auto hex = name.substr(dash + 1);
    if (hex.size() != 8) return false;
    for (char c : hex)
        if (!is_hex_digit(c)) return false;
    return true;
}

Result<Json> juntas_audio_uso(Juntas& juntas, const std::optional<core::Identity>& identity) {
    const auto caller = TRY(core::require_identity(identity));
    const auto meetings = TRY(open_meetings_folder(caller.user_id));
    const auto active = active_session_of(juntas, caller);
    std::uint64_t bytes = 0;
    std::uint64_t sessions = 0;
    if (meetings.fd) {
        for (const auto& name : session_folders(*meetings.fd)) {
            if (active && name == *active) continue;
            auto folder = open_session_folder(*meetings.fd, name);
            if (!folder) continue;
            std::uint64_t sum = 0;
            for (const auto& file : regular_files(*folder))
                if (is_audio_file(file.name)) sum += file.size;
            bytes += sum;
            if (sum > 0) ++sessions;
        }
    }
    Json answer = Json::object();
    answer["bytes"] = bytes;
    answer["sesiones"] = sessions;
    return answer;
}

Result<Json> juntas_audio_borrar(Juntas& juntas, const std::optional<core::Identity>& identity,
                                 const std::optional<std::string>& sesion, std::optional<bool> completa) {
    const auto caller = TRY(core::require_identity(identity));
    const auto meetings = TRY(open_meetings_folder(caller.user_id));
    const auto active = active_session_of(juntas, caller);

    std::vector<std::string> targets;
    if (sesion) {
        if (!is_session_name(*sesion))
            return std::unexpected(base::AppError("JUNTAS_SESSION_INVALID", "Esa junta no es válida"));
        if (active && *sesion == *active)
            return std::unexpected(base::AppError("JUNTAS_AUDIO_BUSY", "La junta todavía se está procesando"));
        targets.push_back(*sesion);
    } else if (meetings.fd) {
        for (auto& name : session_folders(*meetings.fd))
            if (!active || name != *active) targets.push_back(std::move(name));
    }
    const bool whole_folder = sesion.has_value() && completa.value_or(false);

    std::uint64_t bytes = 0;
    std::uint64_t failed = 0;
    if (meetings.fd) {
        for (const auto& name : targets) {
            auto folder = open_session_folder(*meetings.fd, name);
            if (!folder) continue;
            if (whole_folder) {
                std::uint64_t sum = 0;
                for (const auto& file : regular_files(*folder)) sum += file.size;
                if (platform::remove_tree_at(*meetings.fd, name))
                    bytes += sum;
                else
                    ++failed;
                continue;
            }
            for (const auto& file : regular_files(*folder)) {
                if (!is_audio_file(file.name)) continue;
                if (core::delete_by_name(*folder, file.name))
                    bytes += file.size;
                else
                    ++failed;
            }
        }
    }
    Json answer = Json::object();
    answer["bytes"] = bytes;
    answer["fallidos"] = failed;
    return answer;
}

}  // namespace savrun::voz
