#include "core/refreshed_path.h"

#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

#include "platform/folders.h"
#include "platform/small_file.h"

namespace savrun::core {

namespace fs = std::filesystem;

namespace {

// REFRESHED_PATH: written by start-up and by the agent installer, read by any
// thread. The lock is a leaf: nothing else is taken while it is held.
struct RefreshedPath {
    std::shared_mutex lock;
    std::optional<std::string> value;
};

RefreshedPath& stored() {
    static RefreshedPath path;
    return path;
}

std::vector<std::string> split_entries(std::string_view value) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        auto colon = value.find(':', start);
        out.emplace_back(value.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos) return out;
        start = colon + 1;
    }
}

bool is_usable_entry(std::string_view entry) {
    return !entry.empty() && entry.front() == '/' && entry.find(':') == std::string_view::npos;
}

// Keeps the first of repeated entries (compared exactly: folder names are
// case-sensitive here) and drops the ones a PATH cannot hold safely.
std::string join_usable(const std::vector<std::string>& entries) {
    std::unordered_set<std::string_view> seen;
    std::string joined;
    for (const auto& entry : entries) {
        if (!is_usable_entry(entry) || !seen.insert(entry).second) continue;
        if (!joined.empty()) joined += ':';
        joined += entry;
    }
    return joined;
}

bool is_name_start(char c) { return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

std::string_view trim_blanks(std::string_view text) {
    auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The value of one "PATH=" line without its surrounding quotes; none when a
// quote is left open.
std::optional<std::string_view> unquote(std::string_view value) {
    if (value.empty() || (value.front() != '"' && value.front() != '\'')) return value;
    if (value.size() < 2 || value.back() != value.front()) return std::nullopt;
    return value.substr(1, value.size() - 2);
}

}  // namespace

std::optional<std::string> refreshed_path() {
    {
        std::shared_lock lock(stored().lock);
        if (stored().value) return stored().value;
    }
    const char* own = std::getenv("PATH");
    if (!own) return std::nullopt;
    auto mended = join_usable(split_entries(own));
    if (mended.empty()) return std::nullopt;
    return mended;
}

void store_refreshed_path(std::string value) {
    std::unique_lock lock(stored().lock);
    stored().value = std::move(value);
}

std::string expand_env_refs(std::string_view raw) {
    std::string out;
    std::size_t i = 0;
    while (i < raw.size()) {
        char c = raw[i];
        if (c != '$') {
            out += c;
            ++i;
            continue;
        }
        // ${NAME}
        if (i + 1 < raw.size() && raw[i + 1] == '{') {
            auto close = raw.find('}', i + 2);
            if (close == std::string_view::npos) {
                out.append(raw.substr(i));
                break;
            }
            auto name = raw.substr(i + 2, close - i - 2);
            bool valid = !name.empty() && is_name_start(name.front());
            for (char n : name) valid = valid && is_name_char(n);
            const char* value = valid ? std::getenv(std::string(name).c_str()) : nullptr;
            if (value) out += value;
            else out.append(raw.substr(i, close - i + 1));
            i = close + 1;
            continue;
        }
        // $NAME
        std::size_t end = i + 1;
        if (end < raw.size() && is_name_start(raw[end])) {
            while (end < raw.size() && is_name_char(raw[end])) ++end;
            const char* value = std::getenv(std::string(raw.substr(i + 1, end - i - 1)).c_str());
            if (value) out += value;
            else out.append(raw.substr(i, end - i));
            i = end;
            continue;
        }
        out += '$';
        ++i;
    }
    return out;
}

std::vector<std::string> env_file_path_entries(const fs::path& file) {
    // Environment files are often links kept by the system or the user.
    auto content = platform::read_small_file(file, 1 << 20, {.follow_link = true});
    if (!content) return {};
    std::vector<std::string_view> values;
    std::string_view rest = *content;
    while (!rest.empty()) {
        auto newline = rest.find('\n');
        auto line = rest.substr(0, newline);
        rest = newline == std::string_view::npos ? std::string_view{} : rest.substr(newline + 1);
        auto text = trim_blanks(line);
        if (!text.starts_with("PATH=")) continue;
        auto value = unquote(text.substr(5));
        if (!value) return {};  // a file that cannot be parsed counts as failing
        values.push_back(*value);
    }
    std::vector<std::string> entries;
    for (auto value : values) {
        for (auto& piece : split_entries(value)) {
            if (!piece.empty()) entries.push_back(expand_env_refs(piece));
        }
    }
    return entries;
}

std::vector<std::string> known_tool_folders() {
    std::vector<std::string> folders;
    auto add = [&](const char* variable, std::initializer_list<const char*> components) {
        const char* base = std::getenv(variable);
        if (!base) return false;
        fs::path folder(base);
        for (const char* component : components) folder /= component;
        folders.push_back(folder.string());
        return true;
    };
    if (!add("USERPROFILE", {".local", "bin"})) add("HOME", {".local", "bin"});
    add("LOCALAPPDATA", {"Microsoft", "WinGet", "Links"});
    add("LOCALAPPDATA", {"agy", "bin"});
    add("LOCALAPPDATA", {"Programs", "Ollama"});
    add("APPDATA", {"npm"});
    return folders;
}

std::optional<std::string> build_refreshed_path() { return build_refreshed_path(platform::environment_files()); }

std::optional<std::string> build_refreshed_path(const platform::EnvironmentFiles& sources) {
    std::vector<std::string> entries;
    if (auto current = refreshed_path()) entries = split_entries(*current);
    for (const auto& file : sources.user) {
        auto more = env_file_path_entries(file);
        entries.insert(entries.end(), more.begin(), more.end());
    }
    auto machine = env_file_path_entries(sources.machine);
    entries.insert(entries.end(), machine.begin(), machine.end());
    auto tools = known_tool_folders();
    entries.insert(entries.end(), tools.begin(), tools.end());
    auto joined = join_usable(entries);
    if (joined.empty()) return std::nullopt;
    return joined;
}

std::optional<fs::path> find_in_path(std::string_view program) {
    // A NUL would end the name early at the system's look-up: "node\0x"
    // would be found as "node".
    if (program.empty() || program.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos ||
        program == "." || program == "..")
        return std::nullopt;
    auto path = refreshed_path();
    if (!path) return std::nullopt;
    for (const auto& entry : split_entries(*path)) {
        if (!is_usable_entry(entry)) continue;
        fs::path candidate = fs::path(entry) / program;
        if (platform::is_executable_file(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace savrun::core
