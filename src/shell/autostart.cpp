#include "shell/autostart.h"

#include <cerrno>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "base/text.h"
#include "core/atomic_write.h"
#include "platform/file_removal.h"
#include "platform/paths.h"
#include "platform/process_info.h"
#include "platform/small_file.h"

namespace savrun::shell {

using base::AppError;
using Json = nlohmann::ordered_json;

namespace {

// An entry is a few lines; anything much larger is not ours to read.
constexpr std::size_t kMaxEntryBytes = 64 * 1024;

constexpr std::string_view kEntryName = "Savrun.desktop";

// An error of the system's own kinds keeps its number; our reader's own
// refusals (not a regular file, too large) read as invalid data.
int errno_of(const std::error_code& err) {
    if (err.category() == std::generic_category() || err.category() == std::system_category()) return err.value();
    return EINVAL;
}

AppError autostart_error(const std::error_code& err) { return shell::autostart_error(errno_of(err)); }

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

bool is_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// A key with an optional "[locale]" suffix.
bool is_valid_key(std::string_view key) {
    auto bracket = key.find('[');
    auto base_key = key.substr(0, bracket);
    if (base_key.empty()) return false;
    for (char c : base_key)
        if (!is_key_char(c)) return false;
    if (bracket == std::string_view::npos) return true;
    auto locale = key.substr(bracket);
    return locale.size() > 2 && locale.back() == ']' && locale.substr(1, locale.size() - 2).find_first_of("[]") ==
                                                            std::string_view::npos;
}

struct EntryFacts {
    bool switched_off = false;
};

// Reads the lines of a desktop entry; none when the text is not one: not
// UTF-8, a line that is neither blank, comment, group header nor key=value,
// or a first group other than "[Desktop Entry]".
std::optional<EntryFacts> read_desktop_entry(std::string_view text) {
    if (!base::is_valid_utf8(text)) return std::nullopt;
    EntryFacts facts;
    bool seen_group = false, in_main_group = false;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = trim_blanks(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            if (line.back() != ']' || line.size() < 3) return std::nullopt;
            auto name = line.substr(1, line.size() - 2);
            if (name.find_first_of("[]") != std::string_view::npos) return std::nullopt;
            if (!seen_group && name != "Desktop Entry") return std::nullopt;
            seen_group = true;
            in_main_group = name == "Desktop Entry";
            continue;
        }
        auto equals = line.find('=');
        if (!seen_group || equals == std::string_view::npos) return std::nullopt;
        auto key = trim_blanks(line.substr(0, equals));
        auto value = trim_blanks(line.substr(equals + 1));
        if (!is_valid_key(key)) return std::nullopt;
        if (!in_main_group) continue;
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false"))
            facts.switched_off = true;
    }
    if (!seen_group) return std::nullopt;
    return facts;
}

// One argument of Exec, quoted: inside the quotes '"', '`', '$' and '\' take
// a backslash; a literal '%' is "%%" (field codes). The string escapes of a
// desktop-entry value are applied after that: every '\' is doubled, and line
// ends and tabs become "\n", "\r" and "\t".
std::string quote_exec_argument(std::string_view argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string escaped;
    for (char c : quoted) {
        switch (c) {
            case '\\': escaped += "\\\\"; break;
            case '\n': escaped += "\\n"; break;
            case '\r': escaped += "\\r"; break;
            case '\t': escaped += "\\t"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

}  // namespace

AppError autostart_error(int errno_value) {
    return AppError::plain(fmt::format("{} (0x{:08X})", std::generic_category().message(errno_value),
                                       static_cast<unsigned>(errno_value)));
}

std::string autostart_entry_text(std::string_view executable) {
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Savrun\n"
        "Exec={} --autostart\n"
        "Terminal=false\n"
        "NoDisplay=false\n",
        quote_exec_argument(executable));
}

Result<AutostartEntry> current_autostart_entry() {
    auto executable = TRY(platform::own_executable_path(), [&](auto&& e) { return AppError::plain(base::io_error_text(e)); });
    auto config = platform::user_config_dir();
    // Without HOME there is no configuration folder to hold the entry.
    if (!config) return std::unexpected(autostart_error(ENOENT));
    return AutostartEntry{*config / "autostart" / std::string(kEntryName), executable};
}

Result<Json> autostart_status_of(const AutostartEntry& entry) {
    Json answer = Json::object();
    answer["enabled"] = false;
    answer["editable"] = true;
    auto text = platform::read_small_file(entry.file, kMaxEntryBytes);
    if (!text) {
        // A missing folder or entry is a start that is off.
        if (text.error() == std::errc::no_such_file_or_directory) return answer;
        return std::unexpected(autostart_error(text.error()));
    }
    auto facts = read_desktop_entry(*text);
    if (!facts) return std::unexpected(autostart_error(EINVAL));
    answer["enabled"] = !facts->switched_off;
    return answer;
}

Result<Json> autostart_set_of(const AutostartEntry& entry, bool enabled) {
    if (enabled) {
        auto written = core::write_atomic(entry.file, autostart_entry_text(entry.executable));
        // The writer's message already ends with the system's text.
        if (!written) return std::unexpected(AppError::plain(written.error().message()));
        return Json(nullptr);
    }
    auto err = platform::remove_file(entry.file);
    if (err && err != std::errc::no_such_file_or_directory && err != std::errc::not_a_directory)
        return std::unexpected(autostart_error(err));
    return Json(nullptr);
}

Result<Json> autostart_status() {
    auto entry = TRY(current_autostart_entry());
    return autostart_status_of(entry);
}

Result<Json> autostart_set(bool enabled) {
    auto entry = TRY(current_autostart_entry());
    return autostart_set_of(entry, enabled);
}

}  // namespace savrun::shell
