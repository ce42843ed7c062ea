/*
 * Turns a downloaded build (a bare program, a tar or a zip) into a staging folder that holds its
 * program, and moves a finished staging folder to its final place. `unpack_build` checks the
 * program's name, hands the download to the routine for its kind, then marks the program
 * executable and confirms it is there. Both archive routines pass entry names through
 * `sanitize_entry_path` and reach parent folders through `descend`, which works from the open
 * staging folder and stops at links. `place_unpacked` is a separate last step, to be called once
 * `unpack_build` has succeeded.
 */
#include "core/build_unpack.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>

#include "base/text.h"
#include "base/utf8.h"
#include "core/data_dir.h"
#include "core/tar_reader.h"
#include "core/zip_reader.h"
#include "platform/pinned_fs.h"

namespace savrun::core {

namespace {

namespace fs = std::filesystem;
using base::AppError;
using platform::UniqueFd;

// Size of the one buffer through which `unpack_tar` copies every file body, so memory use does not
// grow with the size of an entry.
constexpr std::size_t kCopyBlock = 262'144;
// Expanding links while following a target: more than this is a loop.
constexpr int kMaxLinkExpansions = 64;

AppError io_failure(const std::error_code& error) { return AppError::plain(base::io_error_text(error)); }

// The joined form is also the key of the link map and, lower-cased, of the set of names seen, so
// both must be built from sanitized components. An empty list gives an empty string.
std::string join(std::span<const std::string> components) {
    std::string out;
    for (const auto& component : components) {
        if (!out.empty()) out += '/';
        out += component;
    }
    return out;
}

// Empty parts are kept: "a//b" gives "a", "", "b", and empty text gives one empty part.
// `sanitize_entry_path` relies on this to refuse doubled slashes, and callers may count on at
// least one part.
std::vector<std::string> split(std::string_view text) {
    std::vector<std::string> parts;
    while (true) {
        const auto slash = text.find('/');
        parts.emplace_back(text.substr(0, slash));
        if (slash == std::string_view::npos) return parts;
        text.remove_prefix(slash + 1);
    }
}

// The permission bits an unpacked file keeps: read and execute as the
// archive says, never setuid, setgid, sticky or writable by others; the
// owner can always read and replace it.
unsigned file_permissions(unsigned mode) { return (mode & 0755) | 0600; }

// `error` has a meaning only while `through_link` is false; callers word a link on the way as a
// path that is not allowed.
struct DescendFailure {
    bool through_link = false;
    std::error_code error;
};

// The folder `components` names below `root`, made (0700) where missing when
// asked; a link on the way is never followed.
std::expected<UniqueFd, DescendFailure> descend(const UniqueFd& root, std::span<const std::string> components,
                                                bool create) {
    // Opening "." gives the walk a descriptor of its own, so `root` stays usable for the next
    // entry. With no components the result is the root folder itself.
    auto current = TRY(platform::open_node_at(root, "."), [&](auto&& e) { return DescendFailure{false, e}; });
    UniqueFd folder = std::move(current);
    for (const auto& name : components) {
        auto info = platform::node_info_at(folder, name);
        if (!info && info.error() == std::errc::no_such_file_or_directory && create) {
            // A folder that appeared since the lookup is no failure: the node is looked up again
            // and its kind judged like that of one found at once.
            if (auto made = platform::make_folder_at(folder, name); !made && made.error() != std::errc::file_exists)
                return std::unexpected(DescendFailure{false, made.error()});
            info = platform::node_info_at(folder, name);
        }
        if (!info) return std::unexpected(DescendFailure{false, info.error()});
        if (info->kind == platform::NodeKind::link) return std::unexpected(DescendFailure{true, {}});
        if (info->kind != platform::NodeKind::folder)
            return std::unexpected(DescendFailure{false, std::make_error_code(std::errc::not_a_directory)});
        auto next = TRY(platform::open_node_at(folder, name), [&](auto&& e) { return DescendFailure{false, e}; });
        // Swapped for a link between the check and the open.
        auto opened = platform::node_info(next);
        if (!opened || opened->kind != platform::NodeKind::folder) return std::unexpected(DescendFailure{true, {}});
        // The next name is looked up below the folder just opened, not through a path text, so a
        // parent renamed or swapped meanwhile cannot lead the walk elsewhere.
        folder = std::move(next);
    }
    return folder;
}

// Creates the staging folder and returns it open. The kind is checked on the descriptor, the same
// one below which the archive's entries are then made.
Result<UniqueFd> make_staging(const fs::path& staging) {
    if (auto error = create_private_dir(staging)) return std::unexpected(io_failure(error));
    auto folder = TRY(platform::open_folder_by_path(staging.string()), io_failure);
    auto info = TRY(platform::node_info(folder), io_failure);
    if (info.kind != platform::NodeKind::folder)
        return std::unexpected(io_failure(std::make_error_code(std::errc::not_a_directory)));
    return std::move(folder);
}

// Returns the bare system error, as each archive routine puts its own words before it.
std::expected<UniqueFd, std::error_code> open_download(const fs::path& download) {
    auto parent = TRY(platform::open_folder_by_path(download.parent_path().string()));
    return platform::open_for_read_at(parent, download.filename().string());
}

// Whether `target`, read from the folder `from`, stays inside the staging
// folder, following the links created so far (keyed by their joined path).
bool resolves_inside(std::vector<std::string> at, std::string_view target,
                     const std::map<std::string, std::string>& links) {
    // From `bin`, "../lib/x" drops `bin` and ends at `lib/x`, inside; "../../x" meets its second
    // ".." with nothing left to drop and is refused.
    auto first = split(target);
    std::deque<std::string> todo(first.begin(), first.end());
    int expansions = 0;
    while (!todo.empty()) {
        auto component = std::move(todo.front());
        todo.pop_front();
        if (component.empty() || component == ".") continue;
        if (component == "..") {
            if (at.empty()) return false;
            at.pop_back();
            continue;
        }
        at.push_back(std::move(component));
        auto link = links.find(join(at));
        // A component that is no known link counts as a plain name, whether or not it exists yet.
        if (link == links.end()) continue;
        // A link to itself would put its own name back for ever; the 65th expansion ends it as not
        // inside.
        if (++expansions > kMaxLinkExpansions) return false;
        // The link's name gives way to its target, which is walked before the rest. With `a`
        // leading to "b/c", "a/.." therefore ends at `b`, as the system would resolve it, and not
        // at the root.
        at.pop_back();
        auto parts = split(link->second);
        todo.insert(todo.begin(), parts.begin(), parts.end());
    }
    return true;
}

// The caller has already turned backslashes into slashes, so "\dir" arrives as "/dir" and fails as
// an absolute target.
bool target_acceptable(std::string_view target) {
    return !target.empty() && !target.starts_with('/') && target.find(':') == std::string_view::npos &&
           target.find('\\') == std::string_view::npos;
}

Result<void> unpack_zip(const fs::path& download, const fs::path& staging) {
    auto file = TRY(open_download(download), [&](auto&& e) { return AppError::plain("No se pudo abrir el zip: " + base::io_error_text(e)); });
    auto entries = TRY(read_zip_directory(file));
    // The count and the declared total come from the zip's directory, so an archive over either
    // limit is refused before the staging folder is made.
    if (entries.size() > kArchiveMaxEntries) return std::unexpected(AppError::plain("El zip trae demasiadas entradas"));
    std::uint64_t declared = 0;
    for (const auto& entry : entries) declared += entry.size;
    if (declared > kArchiveMaxTotalBytes) return std::unexpected(AppError::plain("El zip es más grande de lo permitido"));
    auto root = TRY(make_staging(staging));

    std::set<std::string> seen;
    for (const auto& entry : entries) {
        auto components = sanitize_entry_path(entry.name);
        if (!components) return std::unexpected(AppError::plain("Nombre no permitido en el zip: " + entry.name));
        // Names are compared lower-cased and without a trailing slash: "Bin/App" and "bin/app"
        // collide, as do "a" and "a/". A folder made only as some file's parent is not recorded,
        // so its own entry may still follow.
        if (!seen.insert(base::unicode_lower(join(*components))).second)
            return std::unexpected(AppError::plain(entry.name + " aparece más de una vez en el zip"));
        // The upper 16 bits hold the Unix mode and its top four the file type: a link with mode
        // 0120777 is 0xA1FF there, which leaves 0xA after the shift.
        if ((entry.external_attributes >> 28) == 0xA)
            return std::unexpected(AppError::plain(entry.name + " es un enlace simbólico"));
        auto refused = [&](const DescendFailure& failure) {
            return AppError::plain(failure.through_link ? entry.name + ": ruta no permitida"
                                                        : base::io_error_text(failure.error));
        };
        // The raw name decides, because the sanitized components have lost the trailing slash that
        // marks a folder.
        if (entry.name.ends_with('/')) {
            TRY(descend(root, *components, true), refused);
            continue;
        }
        if (entry.flags & 1) return std::unexpected(AppError::plain(entry.name + " está cifrado"));
        if (entry.size > kArchiveMaxFileBytes)
            return std::unexpected(AppError::plain(entry.name + " es más grande de lo permitido"));
        // Makes parents the archive did not list. Sanitized names have at least one component, so
        // the subtraction cannot wrap.
        auto parent = TRY(descend(root, std::span(*components).first(components->size() - 1), true), refused);
        // Found before the output file is created, so a failure here leaves no empty file behind.
        const auto data_offset = TRY(zip_entry_data_offset(file, entry));
        auto out = TRY(platform::create_exclusive_at(parent, components->back()), io_failure);
        TRY(copy_zip_entry(file, entry, data_offset, out));
        const unsigned mode = entry.external_attributes >> 16;
        // Zero means the archive recorded no Unix mode; the file then keeps the permissions it was
        // created with.
        if (mode != 0) {
            TRY(platform::set_permissions(out, file_permissions(mode)), io_failure);
        }
    }
    return {};
}

// A tar has no directory to check beforehand, so limits and names are judged entry by entry. A
// refusal midway leaves the earlier entries in the staging folder.
Result<void> unpack_tar(const fs::path& download, const fs::path& staging) {
    auto file = TRY(open_download(download), [&](auto&& e) { return AppError::plain("No se pudo abrir el archivo: " + base::io_error_text(e)); });
    auto root = TRY(make_staging(staging));
    TarReader reader(std::move(file));
    std::map<std::string, std::string> links;
    std::size_t count = 0;
    std::uint64_t total = 0;
    std::vector<char> block(kCopyBlock);
    while (true) {
        auto next = TRY(reader.next());
        if (!next) return {};
        // Tested before counting, so exactly `kArchiveMaxEntries` entries pass. The entry for the
        // root folder counts too.
        if (count >= kArchiveMaxEntries) return std::unexpected(AppError::plain("El archivo trae demasiadas entradas"));
        ++count;
        std::string path = base::utf8_lossy(next->path);
        // Must come before `sanitize_entry_path`, which refuses backslashes: "bin\tool" is taken
        // as "bin/tool".
        std::replace(path.begin(), path.end(), '\\', '/');
        // Stands for the staging folder, which exists already; `sanitize_entry_path` would refuse
        // it and with it the whole archive.
        if (path == "." || path == "./") continue;
        auto components = sanitize_entry_path(path);
        if (!components) return std::unexpected(AppError::plain("Nombre no permitido en el archivo: " + path));
        const auto refused = [&](const DescendFailure& failure) {
            return AppError::plain(failure.through_link ? path + ": ruta no permitida"
                                                        : path + ": " + base::io_error_text(failure.error));
        };
        const auto failed = [&](const std::error_code& error) {
            return AppError::plain(path + ": " + base::io_error_text(error));
        };

        std::string target;
        // In tar headers '2' is a symbolic link, '0' a regular file and '5' a folder; other types,
        // such as hard links and devices, are refused below.
        if (next->type == '2') {
            target = base::utf8_lossy(next->link_target);
            std::replace(target.begin(), target.end(), '\\', '/');
            const AppError outside = AppError::plain("El enlace " + path + " apunta fuera de la carpeta");
            if (!target_acceptable(target)) return std::unexpected(outside);
            // A later link can change where an earlier one leads: every link
            // is followed again through all of them.
            auto with_new = links;
            // Tried on a copy before the link is made. Say `p` leads to "a/b/../../c", which ends
            // at `c`. If `a/b` then becomes a link to "../z", `p` goes to `z`, up to the root and
            // out, so the new link is refused although its own target lies inside.
            with_new[join(*components)] = target;
            for (const auto& [where, to] : with_new) {
                auto folder = split(where);
                // A target is read from the folder that holds the link: `bin/tool` starts at
                // `bin`, a top-level link at the staging root.
                folder.pop_back();
                if (!resolves_inside(std::move(folder), to, with_new)) return std::unexpected(outside);
            }
        } else if (next->type != '0' && next->type != '5') {
            return std::unexpected(AppError::plain(path + ": tipo de entrada no permitido"));
        }
        // Counts the size the header declares, before any of the body is written.
        total += next->size;
        if (next->size > kArchiveMaxFileBytes || total > kArchiveMaxTotalBytes)
            return std::unexpected(AppError::plain("El archivo es más grande de lo permitido"));

        if (next->type == '5') {
            TRY(descend(root, *components, true), refused);
            continue;
        }
        auto parent = TRY(descend(root, std::span(*components).first(components->size() - 1), true), refused);
        if (next->type == '2') {
            TRY(platform::make_link_at(parent, components->back(), target), failed);
            // Recorded for the checks of later links. Later entries cannot be written through it,
            // since `descend` refuses a link on the way.
            links[join(*components)] = target;
            continue;
        }
        auto out = TRY(platform::create_exclusive_at(parent, components->back()), failed);
        while (true) {
            const auto got = TRY(reader.read(block));
            if (got == 0) break;
            TRY(platform::write_all(out, std::string_view(block.data(), got)), failed);
        }
        // Applied whatever the header says, unlike in the zip routine: mode 0 gives 0600, and
        // 04777 gives 0755.
        TRY(platform::set_permissions(out, file_permissions(next->mode)), failed);
    }
}

// Moves the download instead of copying it, so it is gone from its old place on success. A rename
// does not cross file systems, so download and staging must share one.
Result<void> place_exe(const fs::path& download, const fs::path& staging, std::span<const std::string> components) {
    auto root = TRY(make_staging(staging));
    TRY(descend(root, components.first(components.size() - 1), true), [&](auto&& e) { return e.through_link ? AppError::plain(join(components) + ": ruta no permitida")
                                                           : io_failure(e.error); });
    std::error_code error;
    fs::rename(download, staging / fs::path(join(components)), error);
    if (error) return std::unexpected(io_failure(error));
    return {};
}

// The program runs for everyone who may run it at all; nothing writable by others.
Result<void> mark_executable(const fs::path& staging, std::span<const std::string> components) {
    auto root = TRY(platform::open_folder_by_path(staging.string()), io_failure);
    // Creates nothing, and stops at a folder that is a link; the program then keeps the mode it
    // was unpacked with.
    auto parent = descend(root, components.first(components.size() - 1), false);
    if (!parent) return {};  // missing: refused by `unpack_build` right after
    auto program = platform::open_for_read_at(*parent, components.back());
    if (!program) return {};
    auto info = platform::node_info(*program);
    if (!info || info->kind != platform::NodeKind::regular_file) return {};
    // Set on the open file whose kind was just checked, over the mode from the archive, so a zip
    // without Unix modes still yields a program that runs.
    TRY(platform::set_permissions(*program, 0755), io_failure);
    return {};
}

}  // namespace

// "./bin/tool/" gives `bin`, `tool`; a name that is empty once trimmed, absolute, or has an empty,
// "." or ".." component gives none. A result has at least one component, which callers need for
// `back()` and `size() - 1`.
std::optional<std::vector<std::string>> sanitize_entry_path(std::string_view name) {
    while (name.starts_with("./")) name.remove_prefix(2);
    while (name.ends_with('/')) name.remove_suffix(1);
    if (name.empty() || name.starts_with('/')) return std::nullopt;
    // The explicit length keeps the NUL in the set; built from the bare literal, the view would
    // end before it.
    if (name.find_first_of(std::string_view(":\\\0", 3)) != std::string_view::npos) return std::nullopt;
    auto components = split(name);
    for (const auto& component : components)
        if (component.empty() || component == "." || component == "..") return std::nullopt;
    return components;
}

// The program's name is checked before the disk is touched. On failure the staging folder stays as
// it is, for the caller to remove.
Result<void> unpack_build(const fs::path& download, const fs::path& staging, std::string_view exe,
                          ArchiveKind archive) {
    auto program = sanitize_entry_path(exe);
    if (!program) return std::unexpected(AppError::plain("Nombre no permitido: " + std::string(exe)));
    switch (archive) {
        case ArchiveKind::Exe:
            TRY(place_exe(download, staging, *program));
            break;
        case ArchiveKind::TarGz:
            TRY(unpack_tar(download, staging));
            break;
        case ArchiveKind::Zip:
            TRY(unpack_zip(download, staging));
            break;
    }
    TRY(mark_executable(staging, *program));
    // A build is there for its program: an archive without it is refused here
    // rather than left to each caller. A link to it is followed, as every
    // link the archive made was proven to stay inside.
    std::error_code error;
    if (!fs::is_regular_file(staging / fs::path(join(*program)), error))
        return std::unexpected(AppError("ACP_INSTALL_NO_EXE", "El archivo no trae el ejecutable esperado"));
    return {};
}

// Replaces whatever `folder` held. `code` becomes the code of the error if the move fails.
Result<void> place_unpacked(const std::filesystem::path& staging, const std::filesystem::path& folder,
                            std::string_view code) {
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    // Overwrites the error of the removal: if that left files behind, the rename onto a folder
    // that is not empty fails and reports it.
    std::filesystem::rename(staging, folder, error);
    if (error)
        return std::unexpected(base::AppError(std::string(code),
                                              "No se pudo terminar la instalación: " + base::io_error_text(error))
                                   .set_reason_from_io(error));
    return {};
}

}  // namespace savrun::core
