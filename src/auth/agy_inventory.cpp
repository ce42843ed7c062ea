#include "auth/agy_inventory.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "base/utf8.h"

namespace savrun::auth {

namespace {

using View = platform::InventoriedProcess::View;

constexpr std::string_view kRetry = "; cierra Antigravity y las otras instancias y reintenta";

constexpr std::array<std::string_view, 5> kAgyFileNames = {"agy", "agy.js", "agy.exe", "agy.cmd", "agy.mjs"};
constexpr std::array<std::string_view, 3> kSuspectWords = {"agy", "antigravity", "savrun"};
constexpr std::array<std::string_view, 16> kScriptHosts = {
    "py",   "sh",   "bun",    "cmd",     "npx",     "wsl",     "node",    "deno",
    "pwsh", "bash", "python", "python3", "pythonw", "wscript", "cscript", "powershell"};

std::string_view last_component(std::string_view text) {
    const auto slash = text.find_last_of("/\\");
    return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

base::AppError inventory_error(std::string_view reason) {
    const auto message = std::string(reason) + std::string(kRetry);
    return base::AppError("AGY_EXCLUSION_UNVERIFIED", message).param("motivo", message);
}

std::string_view reason_of(View view) {
    switch (view) {
        case View::NotOpened: return "No se pudo inspeccionar";
        case View::OwnerUnknown: return "No se pudo identificar al dueño";
        default: return "No se pudieron verificar la ruta y los argumentos";
    }
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool is_agy_reference(std::string_view text) {
    const auto name = base::ascii_lower(last_component(text));
    if (std::ranges::find(kAgyFileNames, name) != kAgyFileNames.end()) return true;
    return base::ascii_lower(text).find("antigravity") != std::string::npos;
}

std::vector<std::string> split_command_line(std::string_view line) {
    std::vector<std::string> out;
    std::size_t i = 0;
    const auto skip_blanks = [&] {
        while (i < line.size() && is_blank(line[i])) ++i;
    };
    skip_blanks();
    if (i == line.size()) return out;

    // The program name knows no escapes.
    std::string program;
    if (line[i] == '"') {
        const auto close = line.find('"', i + 1);
        program = line.substr(i + 1, close == std::string_view::npos ? std::string_view::npos : close - i - 1);
        i = close == std::string_view::npos ? line.size() : close + 1;
    } else {
        while (i < line.size() && !is_blank(line[i])) program += line[i++];
    }
    out.push_back(std::move(program));

    for (;;) {
        skip_blanks();
        if (i == line.size()) break;
        std::string arg;
        bool quoted = false;
        while (i < line.size()) {
            const char c = line[i];
            if (c == '\\') {
                std::size_t run = 0;
                while (i < line.size() && line[i] == '\\') ++run, ++i;
                if (i < line.size() && line[i] == '"') {
                    arg.append(run / 2, '\\');
                    if (run % 2 == 1) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(run, '\\');
                }
            } else if (c == '"') {
                quoted = !quoted;
                ++i;
            } else if (is_blank(c) && !quoted) {
                break;
            } else {
                arg += c;
                ++i;
            }
        }
        out.push_back(std::move(arg));
    }
    return out;
}

std::vector<std::string> whitespace_tokens(const std::vector<std::string>& arguments) {
    std::vector<std::string> out;
    for (const auto& arg : arguments) {
        std::vector<std::string> pieces;
        std::string piece;
        bool split = false;
        std::size_t pos = 0;
        while (pos < arg.size()) {
            const auto start = pos;
            const auto c = base::utf8_next(arg, pos);
            if (c && base::is_unicode_whitespace(*c)) {
                split = true;
                if (!piece.empty()) pieces.push_back(std::exchange(piece, {}));
            } else {
                piece.append(arg, start, pos - start);
            }
        }
        if (!piece.empty()) pieces.push_back(std::move(piece));
        if (split) out.insert(out.end(), pieces.begin(), pieces.end());
    }
    return out;
}

std::optional<base::AppError> unverifiable_process_error(std::string_view name, std::uint32_t pid,
                                                         std::string_view reason) {
    auto normalized = base::ascii_lower(base::trim_unicode_whitespace(name));
    if (normalized.size() >= 4 && normalized.ends_with(".exe")) normalized.resize(normalized.size() - 4);
    const bool suspect =
        std::ranges::any_of(kSuspectWords, [&](auto word) { return normalized.find(word) != std::string::npos; }) ||
        std::ranges::find(kScriptHosts, normalized) != kScriptHosts.end();
    if (!suspect) return std::nullopt;
    const auto id = std::to_string(pid);
    const auto message = std::string(reason) + " del proceso " + id + " (" + std::string(name) + ")" + std::string(kRetry);
    return base::AppError("AGY_EXCLUSION_UNVERIFIED", message)
        .param("motivo", message)
        .param("pid", id)
        .param("proceso", name)
        .param("detalle", reason);
}

Result<std::vector<UserProcess>> list_user_processes(const platform::InventoryResult& inventory) {
    if (!inventory) {
        switch (inventory.error()) {
            case platform::InventoryFailure::NotListed:
                return std::unexpected(inventory_error("No se pudo enumerar los procesos del equipo"));
            case platform::InventoryFailure::Incomplete:
                return std::unexpected(inventory_error("La lista de procesos del equipo quedó incompleta"));
            case platform::InventoryFailure::UserUnknown:
                return std::unexpected(inventory_error("No se pudo identificar al usuario actual"));
        }
    }
    std::vector<UserProcess> out;
    for (const auto& process : *inventory) {
        switch (process.view) {
            case View::OtherUser:
            case View::Ended: continue;
            case View::Inspected: {
                UserProcess user;
                user.image_path = base::utf8_lossy(process.image_path);
                user.pid = process.pid;
                for (const auto& arg : process.arguments) user.arguments.push_back(base::utf8_lossy(arg));
                auto words = whitespace_tokens(user.arguments);
                user.arguments.insert(user.arguments.end(), words.begin(), words.end());
                out.push_back(std::move(user));
                continue;
            }
            case View::NotOpened:
            case View::OwnerUnknown:
            case View::Unverifiable:
                if (auto refusal = unverifiable_process_error(base::utf8_lossy(process.name), process.pid,
                                                              reason_of(process.view)))
                    return std::unexpected(std::move(*refusal));
                continue;
        }
    }
    return out;
}

Result<void> ensure_no_agy_processes(const std::vector<UserProcess>& processes) {
    for (const auto& process : processes) {
        const bool names_agy = is_agy_reference(process.image_path) ||
                               std::ranges::any_of(process.arguments, [](const auto& a) { return is_agy_reference(a); });
        if (!names_agy) continue;
        const auto name = std::string(last_component(process.image_path));
        const auto id = std::to_string(process.pid);
        return std::unexpected(
            base::AppError("AGY_EXTERNAL_PROCESSES",
                           "Antigravity sigue abierto en este equipo (" + name + ", PID " + id +
                               "). Ciérralo por completo (la app de Antigravity y cualquier terminal con agy) y "
                               "reintenta; Savrun no cierra procesos ajenos.")
                .param("proceso", name)
                .param("pid", id));
    }
    return {};
}

}  // namespace savrun::auth
