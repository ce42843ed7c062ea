#include "workspace/git_photo.h"

#include <algorithm>
#include <array>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/encoding.h"
#include "base/json_reason.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/pinned_dir.h"
#include "platform/folder_tree.h"
#include "platform/sha256.h"

namespace savrun::workspace {

namespace {

// Heavy or generated entries, files and folders alike, at every depth.
constexpr std::array<std::string_view, 20> kSkipped = {
    ".git",       "dist",         "venv",        ".venv",       ".next",        ".nuxt",        ".idea",
    "target",     ".turbo",       ".cache",      ".savrun",     ".gradle",      "coverage",     ".dart_tool",
    ".svelte-kit", "__pycache__", ".mypy_cache", "node_modules", ".parcel-cache", ".pytest_cache",
};

std::string hex_digest(std::string_view bytes) { return base::to_hex(platform::sha256_digest(bytes)); }

base::AppError too_many_files(std::size_t limit) {
    return base::AppError("WORKSPACE_SNAPSHOT_TOO_MANY_FILES",
                          fmt::format("El proyecto supera {} archivos verificables: agrega las carpetas generadas "
                                      "(compilados, dependencias, cachés) a su .gitignore",
                                      limit))
        .param_display("maximo", limit);
}

class Walk {
public:
    Walk(const IgnoreRules& rules, const PhotoLimits& limits) : rules_(rules), limits_(limits) {}

    // One folder, held by its descriptor; every name below it is opened
    // relative to that descriptor, so nothing is looked up again by path.
    Result<void> folder(const core::UniqueFd& dir, const std::string& prefix, std::uint32_t depth) {
        if (depth > limits_.depth)
            return std::unexpected(base::AppError("WORKSPACE_TOO_DEEP", "Demasiados niveles en el proyecto"));
        auto entries = TRY(platform::list_folder(dir), [&](auto&& e) { return base::AppError::plain(base::io_error_text(e)); });
        for (const auto& entry : entries) {
            if (!base::is_valid_utf8(entry.name))
                return std::unexpected(base::AppError("WORKSPACE_FILE_NAME_INVALID", "Nombre de archivo inválido"));
            const std::string relative = prefix + entry.name;
            if (skipped(entry.name, relative)) continue;
            switch (entry.kind) {
                case platform::NodeKind::link: {
                    TRY(room_for_one_more());
                    auto target = platform::read_link_at(dir, entry.name);
                    const std::string text = target ? base::utf8_lossy(*target) : std::string();
                    photo_.emplace(relative, "enlace:" + hex_digest(text));
                    break;
                }
                case platform::NodeKind::folder: {
                    auto sub = TRY(core::open_at(dir, entry.name, core::OpenIntent::folder));
                    TRY(core::ensure_no_reparse(std::span(&sub, 1)));
                    TRY(folder(sub, relative + "/", depth + 1));
                    break;
                }
                case platform::NodeKind::regular_file:
                    TRY(file(dir, entry.name, relative));
                    break;
                case platform::NodeKind::other:
                    // FIFOs, sockets and devices have no content to compare,
                    // and opening a FIFO could wait for a writer.
                    break;
            }
        }
        return {};
    }

    ProjectPhoto take() { return std::move(photo_); }

private:
    bool skipped(const std::string& name, const std::string& relative) const {
        for (auto skip : kSkipped)
            if (name == skip) return true;
        return rules_.names.contains(name) || rules_.paths.contains(relative);
    }

    Result<void> room_for_one_more() const {
        if (photo_.size() >= limits_.entries) return std::unexpected(too_many_files(limits_.entries));
        return {};
    }

    Result<void> file(const core::UniqueFd& dir, const std::string& name, const std::string& relative) {
        TRY(room_for_one_more());
        const auto fd = TRY(core::open_at(dir, name, core::OpenIntent::file_to_read));
        const auto size = TRY(core::regular_file_size(fd));
        // One buffer for the whole walk, read to the length the file has.
        TRY(core::read_capped_into(fd, limits_.file_bytes, content_, {.size = size}));
        const std::string_view content = content_;
        total_ += content.size();
        if (total_ > limits_.total_bytes)
            return std::unexpected(base::AppError(
                "WORKSPACE_SNAPSHOT_TOO_BIG",
                "El proyecto supera 128 MiB verificables: agrega las carpetas pesadas o generadas a su .gitignore"));
        photo_.emplace(relative, hex_digest(content));
        return {};
    }

    const IgnoreRules& rules_;
    const PhotoLimits& limits_;
    ProjectPhoto photo_;
    std::uint64_t total_ = 0;
    std::string content_;
};

base::AppError invalid_photo(std::string_view reason) {
    return base::AppError::plain(fmt::format("Foto inválida: {}", reason));
}

}  // namespace

IgnoreRules parse_ignore_rules(std::string_view content) {
    IgnoreRules rules;
    std::size_t lines = 0;
    for (std::size_t start = 0; start <= content.size() && lines < kGitignoreLines; ++lines) {
        auto end = content.find('\n', start);
        std::string_view line;
        if (end == std::string_view::npos) {
            line = content.substr(start);
            end = content.size();
        } else {
            line = content.substr(start, end - start);
            if (line.ends_with('\r')) line.remove_suffix(1);
        }
        start = end + 1;

        line = base::trim_unicode_whitespace(line);
        if (line.empty() || line.front() == '#' || line.front() == '!') continue;
        if (line.find_first_of("*?[\\") != std::string_view::npos) continue;
        auto without_tail = line;
        while (without_tail.ends_with('/')) without_tail.remove_suffix(1);
        const bool anchored = line.starts_with('/') || without_tail.find('/') != std::string_view::npos;
        auto core_part = without_tail;
        while (core_part.starts_with('/')) core_part.remove_prefix(1);
        if (core_part.empty() || core_part == "." || core_part.find("..") != std::string_view::npos) continue;
        (anchored ? rules.paths : rules.names).emplace(core_part);
    }
    return rules;
}

Result<ProjectPhoto> take_project_photo(std::string_view folder, const PhotoLimits& limits) {
    const auto root = TRY(core::PinnedDir::open_root(folder));
    IgnoreRules rules;
    if (auto ignore = root.read_file(".gitignore", kGitignoreBytes); ignore && base::is_valid_utf8(*ignore))
        rules = parse_ignore_rules(*ignore);
    const core::UniqueFd* dir = TRY(root.folder());
    Walk walk(rules, limits);
    TRY(walk.folder(*dir, "", 0));
    return walk.take();
}

std::string photo_text(const ProjectPhoto& photo) {
    // Written in one pass in the map's order, as the JSON library writes a
    // compact object. Most strings need no escape and are copied as they are.
    const auto append_string = [](std::string& out, const std::string& text) {
        const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\';
        });
        if (plain && base::is_valid_utf8(text)) {
            out += '"';
            out += text;
            out += '"';
        } else {
            out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        }
    };
    std::string out = "{";
    for (const auto& [path, fingerprint] : photo) {
        if (out.size() > 1) out += ',';
        append_string(out, path);
        out += ':';
        append_string(out, fingerprint);
    }
    out += '}';
    return out;
}

Result<ProjectPhoto> read_photo_text(std::string_view tree) {
    if (tree.size() > kPhotoTextBytes)
        return std::unexpected(base::AppError("WORKSPACE_PHOTO_TOO_BIG", "Foto demasiado grande"));
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(tree);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(invalid_photo(base::json_library_message(e.what())));
    }
    if (!value.is_object()) return std::unexpected(invalid_photo(base::invalid_type_reason(value, "a map")));
    ProjectPhoto photo;
    for (const auto& [path, fingerprint] : value.items()) {
        if (!fingerprint.is_string())
            return std::unexpected(invalid_photo(base::invalid_type_reason(fingerprint, "a string")));
        photo.emplace(path, fingerprint.get<std::string>());
    }
    return photo;
}

std::vector<std::string> photo_changes(const ProjectPhoto& before, const ProjectPhoto& after) {
    std::vector<std::string> changes;
    for (const auto& [path, fingerprint] : after) {
        const auto old = before.find(path);
        if (old == before.end()) {
            changes.push_back("A " + path);
        } else if (old->second != fingerprint) {
            changes.push_back("M " + path);
        }
    }
    for (const auto& [path, fingerprint] : before)
        if (!after.contains(path)) changes.push_back("D " + path);
    return changes;
}

}  // namespace savrun::workspace
