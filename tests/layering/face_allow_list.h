// The names that a face reaches and that no other subsystem uses yet,
// "folder name". The list may only shrink: an entry whose name another
// subsystem now uses, or that the face no longer reaches, fails the check
// too. Move such a name inside its subsystem (its header included by the
// subsystem's own files, not by the face) rather than adding it here.
#pragma once

#include <set>
#include <string>

namespace savrun::layering {

inline const std::set<std::string>& face_allow_list() {
    static const std::set<std::string> list = {
        // account
        "account RestAnswer", "account RestReply",
        // acp
        "acp AcpLineSink", "acp AcpProcess", "acp AcpRequestHandler", "acp AcpRpcError", "acp MuseUsage",
        "acp NameValue", "acp TextSink", "acp kAcpInternalError",
        // agents
        "agents ChunkSink", "agents CodeMapFile", "agents EarlyCancellation", "agents EmitGuard",
        "agents NotLaunched", "agents PreparingRun", "agents RegisteredRun", "agents RunClock",
        "agents RunContext", "agents RunCoreServices",
        // auth
        "auth AuthProbeTools", "auth CliAuthState", "auth Instant", "auth LoginEntry", "auth LoginInput",
        "auth LoginTools", "auth probe_agent_auth",
        // graph
        "graph FileMentions", "graph kGraphMaxBytes",
        // mcp
        "mcp McpCommand", "mcp OAuthSlot", "mcp OAuthSlotTable", "mcp jira_mcp_url",
        // setup
        "setup BuildInstallJob", "setup BuildInstallTask", "setup RunningInstalls",
        "setup downloaded_build_install", "setup kCliInstallSeconds",
        // skills
        "skills SkillEntry", "skills SkillFile",
    };
    return list;
}

}  // namespace savrun::layering
