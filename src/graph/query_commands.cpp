// The window's questions about a project's code map, and the questions put
// to graphify itself.
#include <algorithm>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/text.h"
#include "base/utf8.h"
#include "core/account_hold.h"
#include "core/child_env.h"
#include "core/cli_runner.h"
#include "core/stdio_exchange.h"
#include "graph/commands.h"
#include "graph/file_mentions.h"
#include "graph/queries.h"
#include "graph/tool_lookup.h"

namespace savrun::graph {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::uint64_t kBudgetMin = 200;
constexpr std::uint64_t kBudgetMax = 8000;

// `answer` for the account the call was made for, under its read lock held
// until the answer is built.
template <class Answer>
Result<Json> for_account(CodeMaps& maps, const std::optional<core::Identity>& identity, Answer answer) {
    const auto account = TRY(core::require_identity(identity));
    const auto held = TRY(core::AccountHold::acquire(account));
    auto built = answer();
    if (maps.answer_built) maps.answer_built();
    return built;
}

// The same over the project's loaded map.
template <class Answer>
Result<Json> with_model(CodeMaps& maps, const std::string& dir, const std::optional<core::Identity>& identity,
                        Answer answer) {
    return for_account(maps, identity, [&]() -> Result<Json> {
        const auto model = TRY(load_graph(maps.reads, maps.cache, dir));
        return answer(*model);
    });
}

// The program `name` and the project's map, its folder pinned and the file
// open until the caller is done: `no_tool` when the program is not found
// (whether or not there is a map), `no_map` when the map is not a file,
// then the pinned reader's refusal.
struct ToolOnMap {
    std::filesystem::path tool;
    std::filesystem::path map;
    OpenedGraphJson opened;
};

Result<ToolOnMap> tool_on_map(const std::string& dir, std::string_view name, base::AppError no_tool,
                              base::AppError no_map) {
    auto tool = find_tool_executable(name);
    if (!tool) return std::unexpected(std::move(no_tool));
    auto map = graph_json_path(dir);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(map, ec) || ec) return std::unexpected(std::move(no_map));
    auto opened = TRY(open_graph_json(map));
    return ToolOnMap{std::move(*tool), std::move(map), std::move(opened)};
}

// A tool that gave no answer: `with_line` names the last line of its
// standard error `err`, `without_line` says there was none; "motivo" holds
// that line or "sin detalle".
base::AppError no_reply(std::string code, std::string_view err, fmt::format_string<std::string_view> with_line,
                        std::string without_line) {
    const auto line = base::last_line(err);
    if (!line) return base::AppError(std::move(code), std::move(without_line)).param("motivo", "sin detalle");
    return base::AppError(std::move(code), fmt::format(with_line, std::string_view(*line))).param("motivo", *line);
}

}  // namespace

Result<Json> graph_map(CodeMaps& maps, const std::string& dir, std::uint64_t top,
                       const std::optional<core::Identity>& identity) {
    return for_account(maps, identity, [&]() -> Result<Json> {
        std::vector<std::string> lines;
        const bool read =
            maps.reads.read(graph_json_path(dir), [&](const GraphView& map) { lines = map_lines(map, top); },
                            EdgeEnds::degrees);
        if (!read)
            return std::unexpected(base::AppError("GRAPH_READ_UNSAFE", "No se pudo leer el mapa de forma segura"));
        return Json(std::move(lines));
    });
}

Result<Json> graph_node(CodeMaps& maps, const std::string& dir, const std::string& id,
                        const std::optional<core::Identity>& identity) {
    return with_model(maps, dir, identity, [&](const GraphModel& model) -> Result<Json> {
        const auto found = model.index.find(id);
        if (found == model.index.end())
            return std::unexpected(base::AppError("GRAPH_NODE_GONE", "Ese nodo ya no está en el mapa"));
        return node_detail(model, found->second);
    });
}

Result<Json> graph_modules(CodeMaps& maps, const std::string& dir, std::uint64_t limit,
                           const std::optional<core::Identity>& identity) {
    return with_model(maps, dir, identity, [&](const GraphModel& model) -> Result<Json> {
        return module_list(model, limit);
    });
}

Result<Json> graph_search(CodeMaps& maps, const std::string& dir, const std::string& text, std::uint64_t limit,
                          const std::optional<core::Identity>& identity) {
    return with_model(maps, dir, identity, [&](const GraphModel& model) -> Result<Json> {
        return search_nodes(model, text, limit);
    });
}

Result<Json> graph_overview(CodeMaps& maps, const std::string& dir, const std::optional<core::Identity>& identity) {
    return with_model(maps, dir, identity, [&](const GraphModel& model) -> Result<Json> {
        return graph_overview_of(model);
    });
}

Result<Json> graph_query(CodeMaps& maps, const std::string& dir, const std::string& question, std::uint64_t budget,
                         const std::optional<core::Identity>& identity) {
    const auto account = TRY(core::require_identity(identity));
    // The map held open, and its folder pinned, until the answer is built.
    const auto found = TRY(tool_on_map(dir, "graphify", base::AppError("GRAPH_CLI_MISSING", "graphify no está instalado"),
                                       base::AppError("GRAPH_NO_MAP", "Este proyecto todavía no tiene mapa del código")));
    const auto& map = found.map;

    core::Command command(found.tool);
    core::apply_child_env(command);
    command.env("PYTHONIOENCODING", "utf-8")
        .current_dir(dir)
        .stdin_mode(platform::StdioMode::Null)
        .arg("query")
        .arg(std::string(base::trim_unicode_whitespace(question)))
        .arg("--budget")
        .arg(std::to_string(std::clamp(budget, kBudgetMin, kBudgetMax)))
        .arg("--graph")
        .arg(map.string());
    const auto ran = TRY(core::run_cli_with_deadline(account, std::move(command), maps.query_deadline_seconds, false));

    const std::string decoded = base::utf8_lossy(ran.out);
    const std::string text(base::trim_unicode_whitespace(decoded));
    if (text.empty()) {
        return std::unexpected(no_reply("GRAPH_QUERY_NO_REPLY", base::utf8_lossy(ran.err), "graphify no respondió: {}",
                                        "graphify no respondió: sin detalle"));
    }
    const auto model = TRY(load_graph(maps.reads, maps.cache, dir));
    Json nodes = Json::array();
    for (const std::size_t n : answer_nodes(*model, text)) nodes.push_back(node_summary(*model, n));
    const auto mentions = measure_file_mentions(dir, text);
    Json out;
    out["text"] = text;
    out["nodes"] = std::move(nodes);
    out["tokens"] = base::utf8_char_count(text).value_or(0) / 4;
    out["rawTokens"] = mentions.raw_tokens;
    out["files"] = mentions.files;
    return out;
}

Result<Json> graph_mcp_check(CodeMaps& maps, const std::string& dir, const std::optional<core::Identity>& identity) {
    const auto account = TRY(core::require_identity(identity));
    // The map held open, and its folder pinned, while the server reads it.
    const auto found = TRY(tool_on_map(
        dir, "graphify-mcp", base::AppError("GRAPH_MCP_NOT_INSTALLED", "graphify-mcp no está instalado"),
        base::AppError("GRAPH_CREATE_FIRST", "Primero hay que crear el mapa del proyecto")));

    // The application's own working folder; the map's path is the one argument.
    core::Command command(found.tool);
    core::apply_child_env(command);
    command.env("PYTHONIOENCODING", "utf-8").arg(found.map.string());
    core::StdioExchange exchange{
        .command = std::move(command),
        .identity = account,
        .deadline = maps.mcp_check_deadline,
        .missing_stdin = base::AppError::plain("sin stdin"),
        .missing_stdout = base::AppError::plain("sin stdout"),
        .no_reply = [](std::string_view err) {
            if (err.find("mcp not installed") != std::string_view::npos)
                return base::AppError("GRAPH_MCP_MISSING",
                                      "graphify se instaló sin su servidor MCP. En una terminal: uv tool install "
                                      "\"graphifyy[mcp]\" --force");
            return no_reply("GRAPH_MCP_NO_REPLY", err, "graphify-mcp no respondió: {}",
                            "graphify-mcp no respondió: sin detalle");
        },
    };
    const auto reply = TRY(core::run_stdio_exchange(std::move(exchange)));

    Json names = Json::array();
    const auto result = reply.find("result");
    if (result == reply.end() || !result->is_object()) return names;
    const auto tools = result->find("tools");
    if (tools == result->end() || !tools->is_array()) return names;
    for (const auto& tool : *tools) {
        if (!tool.is_object()) continue;
        if (const auto name = tool.find("name"); name != tool.end() && name->is_string()) names.push_back(*name);
    }
    return names;
}

}  // namespace savrun::graph
