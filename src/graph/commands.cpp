#include "graph/commands.h"

#include "core/command_call.h"

namespace savrun::graph {

core::rows::CommandRows command_rows(const core::rows::StateRegistry&) {
    using namespace core::rows;
    return {
        {"graph_status", kAsync, {text("dir"), identity_opt()}, call_on<CodeMaps>(graph_status), kBlocking},
        {"graph_install", kAsync, {identity_opt()}, call_on<CodeMaps>(graph_install), kBlocking},
        {"graph_refresh", kAsync, {text("dir"), identity_opt()}, call_on<CodeMaps>(graph_refresh), kBlocking},
        {"graph_map", kAsync, {text("dir"), whole("top"), identity_opt()}, call_on<CodeMaps>(graph_map), kBlocking},
        {"graph_mcp_check", kAsync, {text("dir"), identity_opt()}, call_on<CodeMaps>(graph_mcp_check), kBlocking},
        {"graph_overview", kAsync, {text("dir"), identity_opt()}, call_on<CodeMaps>(graph_overview), kBlocking},
        {"graph_search", kAsync, {text("dir"), text("text"), whole("limit"), identity_opt()},
         call_on<CodeMaps>(graph_search), kBlocking},
        {"graph_node", kAsync, {text("dir"), text("id"), identity_opt()}, call_on<CodeMaps>(graph_node), kBlocking},
        {"graph_query", kAsync, {text("dir"), text("question"), whole("budget"), identity_opt()},
         call_on<CodeMaps>(graph_query), kBlocking},
        {"graph_modules", kAsync, {text("dir"), whole("limit"), identity_opt()}, call_on<CodeMaps>(graph_modules),
         kBlocking},
    };
}

}  // namespace savrun::graph
