/**
 * The settings tab "tools": the tools section over the account's commands,
 * the settings' servers and code-map switch, and the organizations store,
 * with the one share dialog the frame draws inside it.
 */
import { useSyncExternalStore, type ReactNode } from "react";
import { AGENT_CATALOG, CANDIDATE_AGENTS } from "../base/agentCatalog";
import { useFrameHost, type ShareView } from "../base/frameHost";
import { markFreshSeen, organizations, refreshOrganizations, useOrganizations } from "../session/orgStore";
import { useSession } from "../session/session";
import { readEntries } from "./entries";
import { ToolsSection, type ToolsOrgs } from "./ToolsSection";

export function ToolsTab({ userId, renderShare }: { userId: string | null; renderShare: (view: ShareView) => ReactNode }) {
  const frame = useFrameHost();
  const { gate: gateStore, settings: settingsStore } = useSession();
  const settings = useSyncExternalStore(settingsStore.subscribe, settingsStore.getSnapshot);
  const gate = useSyncExternalStore(gateStore.subscribe, gateStore.getSnapshot);
  const org = useOrganizations();
  const commands = gateStore.calls;
  const orgs: ToolsOrgs = {
    orgs: org.data?.orgs ?? [],
    shared: org.data?.shared ?? [],
    reload: () => (userId ? refreshOrganizations(userId) : undefined),
    markSeen: () => markFreshSeen("mcp"),
    share: (orgId, server) => organizations.calls.shareMcpServer(orgId, server),
  };
  const installed = AGENT_CATALOG.filter((e) => !CANDIDATE_AGENTS.includes(e.id) && gate.agents[e.id]?.installed).map((e) => e.id);
  return (
    <ToolsSection
      servers={settings.mcpServers}
      graphFirst={settings.graphFirst}
      updateServers={(change) => settingsStore.update((s) => ({ mcpServers: change(readEntries(s.mcpServers)) }))}
      setGraphFirst={(on) => settingsStore.update({ graphFirst: on })}
      calls={commands}
      orgs={orgs}
      installedAgents={installed}
      signedIn={userId !== null}
      confirm={(options) => frame.confirmAction(options)}
      openExternal={(url) => frame.openExternal(url)}
      renderShare={renderShare}
    />
  );
}
