#include "acp/session_state.h"

#include "acp/json_members.h"
#include "base/utf8.h"

namespace savrun::acp {

const nlohmann::json& json_member(const nlohmann::json& object, std::string_view name) {
    static const nlohmann::json kAbsent;  // null, never changed
    if (!object.is_object()) return kAbsent;
    auto found = object.find(std::string(name));
    return found == object.end() ? kAbsent : *found;
}

std::optional<std::string> json_text_member(const nlohmann::json& object, std::string_view name) {
    const auto& value = json_member(object, name);
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

const std::string& mcp_entry_name(const McpLaunchEntry& entry) {
    return std::visit([](const auto& shape) -> const std::string& { return shape.name; }, entry);
}

nlohmann::json name_value_array(const std::vector<NameValue>& pairs) {
    auto array = nlohmann::json::array();
    for (const auto& pair : pairs) array.push_back({{"name", pair.name}, {"value", pair.value}});
    return array;
}

nlohmann::json mcp_entry_json(const McpLaunchEntry& entry) {
    if (const auto* url = std::get_if<McpUrlEntry>(&entry))
        return {{"headers", name_value_array(url->headers)}, {"name", url->name}, {"type", url->type}, {"url", url->url}};
    const auto& stdio = std::get<McpStdioEntry>(entry);
    return {{"args", stdio.args}, {"command", stdio.command}, {"env", name_value_array(stdio.env)}, {"name", stdio.name}};
}

void append_agent_text(AcpSessionState& state, std::string_view piece) {
    state.text += piece;
    if (state.text.size() > kSessionTextCap) {
        std::size_t cut = state.text.size() - (kSessionTextCap - kSessionTextCap / 4);
        while (cut < state.text.size() && (static_cast<unsigned char>(state.text[cut]) & 0xC0) == 0x80) ++cut;
        state.text.erase(0, cut);
    }
    if (state.say_text.size() < kSayTextCap) state.say_text += piece.substr(0, kSayTextCap - state.say_text.size());
}

void SessionShared::touch() {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    last_activity.store(elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed));
}

void capture_line(SessionShared& shared, std::string_view line) {
    std::size_t pos = 0;
    for (std::size_t chars = 0; chars < kCapturedLineChars && pos < line.size(); ++chars) (void)base::utf8_next(line, pos);
    std::lock_guard lock(shared.mutex);
    auto& lines = shared.state.captured_lines;
    if (lines.size() < kCapturedLinesMax) lines.emplace_back(line.substr(0, pos));
}

}  // namespace savrun::acp
