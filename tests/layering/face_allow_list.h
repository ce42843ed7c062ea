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
        "acp AcpConnection", "acp AcpInvalid", "acp AcpLineReader", "acp AcpLineSink", "acp AcpMessage",
        "acp AcpNotification", "acp AcpOutbox", "acp AcpProcess", "acp AcpReplySlot", "acp AcpRequestHandler",
        "acp AcpRequestMessage", "acp AcpResponse", "acp AcpRpcError", "acp AcpSessionState", "acp MuseUsage",
        "acp NameValue", "acp PendingRequests", "acp SessionReaderWiring", "acp SessionShared", "acp TextSink",
        "acp ToolCommand", "acp acp_server_ready", "acp append_agent_text", "acp capture_line",
        "acp handle_session_update", "acp is_limit_message", "acp kAcpCancelledText", "acp kAcpClientError",
        "acp kAcpClosedText", "acp kAcpInternalError", "acp kAcpMaxJsonDepth", "acp kAcpMaxLineBytes",
        "acp kAcpMethodNotFound", "acp kCapturedLineChars", "acp kCapturedLinesMax", "acp kSayTextCap",
        "acp kSessionTextCap", "acp mcp_entry_json", "acp mcp_entry_name", "acp name_value_array",
        "acp session_reader_loop", "acp take_say_step",
        // agents
        "agents ChunkSink", "agents CodeMapFile", "agents EarlyCancellation", "agents EmitGuard",
        "agents NotLaunched", "agents PreparingRun", "agents RegisteredRun", "agents RunClock",
        "agents RunContext", "agents RunCoreServices",
        // auth
        "auth AuthKey", "auth AuthProbeTools", "auth AuthStatusCache", "auth CliAuthState",
        "auth ExpiredLogins", "auth Instant", "auth LoginEntry", "auth LoginInput", "auth LoginTools",
        "auth auth_key", "auth kAuthStatusFresh", "auth kClaudeSubscriptionMethod", "auth kExpiredLoginDetail",
        "auth kLoginInputWriteLimit", "auth probe_agent_auth", "auth query_cli_auth_status",
        // graph
        "graph FileMentions",
       
       
        "graph kGraphMaxBytes",
        // mcp
        "mcp FollowRule", "mcp FormPairs", "mcp HttpAnswer", "mcp JiraReplySearch", "mcp JiraSession",
        "mcp McpCommand", "mcp McpSecrets", "mcp OAuthSlot", "mcp OAuthSlotTable", "mcp OAuthState",
        "mcp commit_slot", "mcp invalidate_slot", "mcp jira_mcp_url", "mcp kAuthorizationName",
        "mcp kJiraBodyLimit", "mcp kJiraProtocolVersion", "mcp kJiraServerName", "mcp kMcpBodyLimit",
        "mcp kMcpMaxRedirects", "mcp kMcpRequestLimit", "mcp kOAuthRefreshMargin", "mcp kOAuthStateMaxBytes",
        "mcp kOAuthStateName",
        "mcp oauth_connection_changed", "mcp oauth_generation_exhausted", "mcp use_slot",
        // setup
        "setup BuildInstallJob", "setup BuildInstallTask", "setup RunningInstalls",
        "setup downloaded_build_install", "setup kBuildArch", "setup kBuildOs",
        "setup kCliInstallSeconds", "setup npm_cache_dir",
        "setup npm_registry_reachable", "setup npx_cache_holds", "setup package_json_version",
        // shell
        "shell HelperRole", "shell helper_role_of",
        // skills
        "skills SkillEntry", "skills SkillFile",
    };
    return list;
}

}  // namespace savrun::layering
