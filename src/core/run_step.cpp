#include "core/run_step.h"

#include <array>

#include "base/text.h"
#include "base/utf8.h"

namespace savrun::core {

std::string_view step_kind_name(StepKind kind) {
    switch (kind) {
        case StepKind::Say: return "say";
        case StepKind::Step: return "step";
        case StepKind::Read: return "read";
        case StepKind::Edit: return "edit";
        case StepKind::Cmd: return "cmd";
        case StepKind::Error: return "error";
        case StepKind::Warn: return "warn";
    }
    return "step";
}

std::string_view step_level_name(StepLevel level) {
    switch (level) {
        case StepLevel::Info: return "info";
        case StepLevel::Warn: return "warn";
        case StepLevel::Error: return "error";
    }
    return "info";
}

std::string truncate_ellipsis(std::string_view text, std::size_t n) {
    const auto trimmed = base::trim_unicode_whitespace(text);
    // No more characters than bytes: a short text is whole without counting.
    if (trimmed.size() <= n) return std::string(trimmed);
    std::size_t pos = 0;
    for (std::size_t chars = 0; chars < n && pos < trimmed.size(); ++chars) {
        if (static_cast<unsigned char>(trimmed[pos]) < 0x80) ++pos;
        else (void)base::utf8_next(trimmed, pos);
    }
    if (pos >= trimmed.size()) return std::string(trimmed);
    std::string out(base::trim_unicode_whitespace(trimmed.substr(0, pos)));
    out += "…";
    return out;
}

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

std::string shell_command_label(std::string_view command) {
    constexpr std::array<std::string_view, 3> kSwitches = {"-command ", "-c ", "/c "};
    const auto lc = base::ascii_lower(command);
    const bool shell = lc.find("powershell") != std::string::npos || lc.find("cmd.exe") != std::string::npos ||
                       lc.find("pwsh") != std::string::npos;
    std::string_view source = command;
    if (shell) {
        for (auto prefix : kSwitches) {
            if (auto at = lc.find(prefix); at != std::string::npos) {
                source = command.substr(at + prefix.size());
                break;
            }
        }
    }
    source = base::trim_unicode_whitespace(source);
    if (source.size() >= 2 && source.front() == '"' && source.back() == '"') source = source.substr(1, source.size() - 2);
    std::string label(source);
    replace_all(label, "\\\"", "\"");
    replace_all(label, "\n", " ⏎ ");
    return truncate_ellipsis(label, 300);
}

}  // namespace savrun::core
