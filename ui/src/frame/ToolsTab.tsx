/**
 * The settings tab "tools": the tools section over the account's commands,
 * the settings' servers and code-map switch, and the organizations store,
 * with the one share dialog drawn inside it.
 */
import { useSyncExternalStore } from "react";
import { AGENT_CATALOG, CANDIDATE_AGENTS } from "../base/agentCatalog";
import { ShareDialog } from "../orgs/OrgNotices";
import { orgErrorText } from "../session/orgData";
import { markFreshSeen, organizations, refreshOrganizations, useOrganizations } from "../session/orgStore";
import { readEntries } from "../tools/entries";
import { ToolsSection, type ToolsOrgs } from "../tools/ToolsSection";
import { useFrame } from "./FrameContext";

export function ToolsTab({ userId }: { userId: string | null }) {
  const frame = useFrame();
  const settings = useSyncExternalStore(frame.settings.subscribe, frame.settings.getSnapshot);
  const gate = useSyncExternalStore(frame.gate.subscribe, frame.gate.getSnapshot);
  const org = useOrganizations();
  const commands = frame.gate.calls.commandsFor();
  const orgs: ToolsOrgs = {
    orgs: org.data?.orgs ?? [],
    shared: org.data?.shared ?? [],
    reload: () => (userId ? refreshOrganizations(userId) : undefined),
    markSeen: () => markFreshSeen("mcp"),
    share: async (orgId, server) => {
      try {
        await organizations.calls.shareMcpServer(orgId, server);
      } catch (err) {
        throw new Error(orgErrorText(err));
      }
    },
  };
  const installed = AGENT_CATALOG.filter((e) => !CANDIDATE_AGENTS.includes(e.id) && gate.agents[e.id]?.installed).map((e) => e.id);
  return (
    <ToolsSection
      servers={settings.mcpServers}
      graphFirst={settings.graphFirst}
      updateServers={(change) => frame.settings.update((s) => ({ mcpServers: change(readEntries(s.mcpServers)) }))}
      setGraphFirst={(on) => frame.settings.update({ graphFirst: on })}
      calls={commands}
      orgs={orgs}
      installedAgents={installed}
      signedIn={userId !== null}
      confirm={(options) => frame.confirmAction(options)}
      openExternal={(url) => frame.openExternal(url)}
      renderShare={(view) => (
        <ShareDialog itemName={view.itemName} kind="mcp" orgs={org.data?.orgs ?? []} already={view.already} onShare={view.onShare} onClose={view.onClose} />
      )}
    />
  );
}
