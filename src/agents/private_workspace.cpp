#include "agents/private_workspace.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <locale>
#include <utility>

#include <fmt/format.h>

#include "core/child_env.h"
#include "base/encoding.h"
#include "base/utf8.h"
#include "platform/pinned_fs.h"
#include "platform/random.h"

namespace savrun::agents {

namespace {

using core::PinnedDir;
using platform::UniqueFd;

// 16 bytes of the system's generator as 32 lower-case hexadecimal digits.
Result<std::string> random_digits() {
    std::array<std::uint8_t, 16> bytes{};
    if (auto err = platform::fill_random(bytes)) return std::unexpected(base::AppError::plain(base::io_error_text(err)));
    return base::to_hex(bytes);
}

// Lower case by the Unicode tables where the system has them.
char32_t lower(char32_t cp) {
    static const std::locale* const utf8 = []() -> const std::locale* {
        try {
            return new std::locale("C.UTF-8");
        } catch (...) {
            return nullptr;
        }
    }();
    if (utf8) return static_cast<char32_t>(std::use_facet<std::ctype<wchar_t>>(*utf8).tolower(static_cast<wchar_t>(cp)));
    return cp >= U'A' && cp <= U'Z' ? cp - U'A' + U'a' : cp;
}

std::vector<std::string> folded_components(std::string_view path) {
    std::vector<std::string> parts;
    const auto text = base::utf8_lossy(path);
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view part(text.data() + start, end - start);
        start = end + 1;
        if (part.empty()) continue;
        std::string folded;
        for (std::size_t pos = 0; pos < part.size();)
            base::append_utf8(folded, lower(base::utf8_next(part, pos).value_or(base::kReplacementChar)));
        parts.push_back(std::move(folded));
    }
    return parts;
}

// The folder is the project folder or lies below it, letter case aside.
bool lies_within(std::string_view folder, std::string_view project) {
    const auto inner = folded_components(folder);
    const auto outer = folded_components(project);
    return inner.size() >= outer.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

std::string_view parent_of(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash == 0 ? 1 : slash);
}

std::string_view last_part(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Removes a file or an empty folder below the root. Every step is one name
// opened relative to a held folder, never a link; failures are ignored.
void remove_below(const PinnedDir& root, std::string_view relative, bool folder) {
    const auto top = root.folder();
    if (!top) return;
    const UniqueFd* at = *top;
    UniqueFd held;
    std::size_t start = 0;
    for (auto slash = relative.find('/'); slash != std::string_view::npos; slash = relative.find('/', start)) {
        auto next = core::open_at(*at, relative.substr(start, slash - start), core::OpenIntent::folder);
        start = slash + 1;
        if (!next || !core::ensure_no_reparse(std::span(&*next, 1))) return;
        held = std::move(*next);
        at = &held;
    }
    const std::string name(relative.substr(start));
    if (folder)
        ignore_failure(platform::remove_empty_folder_at(*at, name), "what the agent left inside keeps the folder");
    else
        ignore_failure(core::delete_by_name(*at, name), "the release removes what it can");
}

std::size_t part_count(std::string_view relative) {
    return static_cast<std::size_t>(std::count(relative.begin(), relative.end(), '/')) + 1;
}

constexpr std::string_view kInlineCut = "  … recortado: el resto de esta skill no cabe en tus instrucciones.\n";

// The byte length of the first `chars` characters of the text.
std::size_t prefix_bytes(std::string_view text, std::size_t chars) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < chars && pos < text.size(); ++n) base::utf8_next(text, pos);
    return pos;
}

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) base::utf8_next(text, pos);
    return count;
}

}  // namespace

PrivateWorkspace::PrivateWorkspace(PrivateWorkspace&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      root_(std::move(other.root_)),
      files_(std::move(other.files_)),
      folders_(std::move(other.folders_)),
      text_(std::move(other.text_)),
      released_(std::exchange(other.released_, true)) {}

PrivateWorkspace::~PrivateWorkspace() { release(); }

void PrivateWorkspace::add_file(std::string relative, UniqueFd handle) {
    files_.push_back(File{std::move(relative), std::move(handle)});
}

void PrivateWorkspace::add_folder(std::string relative, PinnedDir dir) {
    folders_.push_back(Folder{std::move(relative), std::move(dir)});
}

void PrivateWorkspace::release() {
    if (released_ || path_.empty()) return;
    released_ = true;
    for (auto& file : files_) {
        file.handle.reset();
        remove_below(root_, file.relative, false);
    }
    files_.clear();

    std::stable_sort(folders_.begin(), folders_.end(),
                     [](const Folder& a, const Folder& b) { return part_count(a.relative) > part_count(b.relative); });
    for (auto& folder : folders_) {
        { auto held = std::move(folder.dir); }
        remove_below(root_, folder.relative, true);
    }
    folders_.clear();

    { auto held = std::move(root_); }
    auto temp = PinnedDir::open_root(parent_of(path_));
    if (!temp) return;
    if (auto parent = temp->folder(); parent)
        ignore_failure(platform::remove_empty_folder_at(**parent, std::string(last_part(path_))),
                       "what the agent left inside keeps the folder");
}

Result<PrivateWorkspace> create_private_workspace(std::string_view project_dir) {
    const auto digits = TRY(random_digits());
    auto temp = TRY(PinnedDir::open_root(core::system_temp_dir().string()));
    const auto project = TRY(PinnedDir::open_root(project_dir));
    if (lies_within(temp.path(), project.path()))
        return std::unexpected(
            base::AppError("WORKSPACE_TEMP_INSIDE_PROJECT", "El temporal privado está dentro del proyecto"));

    const std::string name = std::string(kPrivateWorkspacePrefix) + digits;
    const UniqueFd* folder = TRY(temp.folder());
    // Made here and now: a folder of this name that someone else made in the
    // shared temporary folder is refused, never taken over.
    TRY(platform::make_folder_at(*folder, name), [&](auto&& e) { return base::AppError::plain(base::io_error_text(e)); });
    if (auto entered = temp.enter(name, false); !entered) {
        ignore_failure(platform::remove_empty_folder_at(*folder, name), "the entry's failure is the answer");
        return std::unexpected(entered.error());
    }
    std::string path = temp.path();
    return PrivateWorkspace(std::move(path), std::move(temp));
}

Result<std::vector<std::string>> place_team_skills(PrivateWorkspace& workspace,
                                                   std::span<const TeamSkill> skills, bool inline_contents) {
    std::vector<std::string> lines;
    std::size_t inlined = 0;
    for (const auto& skill : skills) {
        const std::string folder_name = "skill-" + skill.id;
        auto holder = TRY(PinnedDir::open_root(workspace.path()));
        TRY(holder.enter(folder_name, true));
        auto dir = TRY(PinnedDir::open_root(holder.path()));
        const std::string skill_path = dir.path() + "/SKILL.md";
        auto written = dir.write_new_verified("SKILL.md", skill.content, kWorkspaceSkillLimit);
        workspace.add_folder(folder_name, std::move(dir));
        if (!written) return std::unexpected(written.error());
        workspace.add_file(folder_name + "/SKILL.md", std::move(*written));

        std::string line = fmt::format("- {} · `{}`", skill.id, core::strip_verbatim_prefix(skill_path));
        if (inline_contents) {
            const std::size_t room = kInlineSkillsLimit - inlined;
            const std::size_t length = char_count(skill.content);
            if (room > 0) {
                const std::size_t taken = std::min(room, length);
                line += kInlineSkillHeader;
                line.append(skill.content, 0, prefix_bytes(skill.content, taken));
                line += '\n';
                inlined += taken;
            }
            if (length > room) {
                // The cut note stands on a line of its own.
                if (line.back() != '\n') line += '\n';
                line += kInlineCut;
            }
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

Result<std::string> write_private_prompt_file(std::string_view text) {
    const auto digits = TRY(random_digits());
    const auto temp = TRY(PinnedDir::open_root(core::system_temp_dir().string()));
    const UniqueFd* folder = TRY(temp.folder());
    const std::string name = std::string(kPrivatePromptPrefix) + digits + ".txt";
    auto file = TRY(core::open_at(*folder, name, core::OpenIntent::new_file));
    TRY(platform::write_all(file, text), [&](auto&& e) { return base::AppError::plain(base::io_error_text(e)); });
    TRY(platform::flush_to_disk(file), [&](auto&& e) { return base::AppError::plain(base::io_error_text(e)); });
    file.reset();
    return temp.path() + "/" + name;
}

}  // namespace savrun::agents
