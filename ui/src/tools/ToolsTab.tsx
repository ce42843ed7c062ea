/**
 * The settings tab "tools": the tools section over the account's commands,
 * the settings' servers and code-map switch, and the organizations store,
 * with the one share dialog the organizations draw inside it (the place
 * `orgShare`), and the tab's mark.
 */
import { useSyncExternalStore } from "react";
import { AGENT_CATALOG, CANDIDATE_AGENTS } from "../base/agentCatalog";
import { useFrameHost, type ShareView } from "../base/frameHost";
import { NewDot } from "../base/NewDot";
import { Slot } from "../base/slots";
import type { SharedKind } from "../session/orgData";
import { markFreshSeen, organizations, refreshOrganizations, useOrganizations } from "../session/orgStore";
import { useSession } from "../session/session";
import { readEntries } from "./entries";
import { ToolsSection, type ToolsOrgs } from "./ToolsSection";

declare module "../base/contribution" {
  interface Slots {
    /** The one share dialog of an item, over the user's organizations. */
    orgShare: { kind: SharedKind; view: ShareView };
  }
}

export function ToolsTab() {
  const frame = useFrameHost();
  const { gate: gateStore, settings: settingsStore } = useSession();
  const settings = useSyncExternalStore(settingsStore.subscribe, settingsStore.getSnapshot);
  const gate = useSyncExternalStore(gateStore.subscribe, gateStore.getSnapshot);
  const userId = gate.account?.user?.id ?? null;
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
      renderShare={(view) => <Slot name="orgShare" props={{ kind: "mcp", view }} />}
    />
  );
}

/** The mark of the tools while an organization shares servers the user has not seen. */
export function ToolsMark() {
  return useOrganizations().fresh.some((i) => i.kind === "mcp") ? <NewDot title="Algo nuevo de tus organizaciones" /> : null;
}
