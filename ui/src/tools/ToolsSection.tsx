/**
 * The tools settings ("Herramientas"): the Jira connector, the built-in
 * code map and the user's MCP servers in a list, the selected one in
 * detail, and the add dialogs. Everything is saved in the account's
 * settings; secrets go only to the keyring through the native commands.
 * The organizations' side (their servers, sharing) is handed in by the
 * frame.
 */
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import type { ConfirmOptions } from "../base/confirm";
import type { ShareView } from "../base/frameHost";
import { describeFailure } from "../base/errors";
import { TOOL_ADDRESSES } from "./addresses";
import type { ToolsCalls } from "./calls";
import { sharedServerOffered, type SharedServer } from "./drafts";
import {
  CONNECTOR_IDS,
  CONNECTORS,
  filterEntries,
  GRAPH_KEY,
  keepExistingTools,
  listEntries,
  NOT_CONNECTED,
  onGateway,
  readEntries,
  secretKeysOf,
  testRecordOf,
  type Connector,
  type Filter,
  type ListEntry,
  type OAuthStatus,
  type ServerEntry,
} from "./entries";
import { AddServerDialog } from "./AddServerDialog";
import { GatewayDialog } from "./GatewayDialog";
import { OrgServerDialog } from "./OrgServerDialog";
import { ConnectorDetail } from "./ConnectorDetail";
import { AgentsCard, DetailHead, OrgCard, ServerDetail, ToolsCard, type Busy, type ToolsOrg } from "./ToolsDetail";
import { ListItem } from "./ToolsList";
import "./tools.css";
import "../base/lists.css";

export const SEEN_AFTER_MS = 3_000;

export interface ToolsSharedItem {
  id: string;
  orgId: string;
  kind: string;
  name: string;
  agents: string[];
  mcp?: SharedServer;
}

/** The organizations' side, as the frame's store gives it. */
export interface ToolsOrgs {
  orgs: readonly ToolsOrg[];
  shared: readonly ToolsSharedItem[];
  reload(): void | Promise<void>;
  markSeen(): void;
  share(orgId: string, server: SharedServer & { agents: string[] }): Promise<unknown>;
}


export interface ToolsSectionProps {
  servers: unknown;
  graphFirst: boolean;
  updateServers(change: (list: ServerEntry[]) => ServerEntry[]): void;
  setGraphFirst(on: boolean): void;
  calls: ToolsCalls;
  orgs: ToolsOrgs;
  /** The installed agents of the catalogue, in its order. */
  installedAgents: readonly string[];
  signedIn: boolean;
  confirm(options: ConfirmOptions): Promise<boolean>;
  openExternal(url: string): void;
  renderShare(view: ShareView): ReactNode;
}

type Dialog = { kind: "add" } | { kind: "gateway" } | { kind: "org"; item: ToolsSharedItem & { mcp: SharedServer } } | null;

const FILTERS: Array<[Filter, string]> = [
  ["all", "Todos"],
  ["mine", "Míos"],
  ["org", "Organización"],
];

export function ToolsSection(p: ToolsSectionProps) {
  const entries = useMemo(() => readEntries(p.servers), [p.servers]);
  const [statuses, setStatuses] = useState<Record<string, OAuthStatus | undefined>>({});
  const [errors, setErrors] = useState<Record<string, string | undefined>>({});
  const [busy, setBusy] = useState<Busy>(null);
  const [chosen, setChosen] = useState<string | null>(null);
  const [filter, setFilter] = useState<Filter>("all");
  const [addedNow, setAddedNow] = useState<readonly string[]>([]);
  const [dialog, setDialog] = useState<Dialog>(null);
  const [sharing, setSharing] = useState<ServerEntry | null>(null);
  const live = useRef(true);
  const { orgs, calls } = p;

  useEffect(() => {
    live.current = true;
    if (p.signedIn) void orgs.reload();
    const timer = setTimeout(() => orgs.markSeen(), SEEN_AFTER_MS);
    for (const c of CONNECTORS) {
      calls.call("mcp_oauth_status", { server: c.id }).then(
        (answer) => live.current && setStatuses((s) => ({ ...s, [c.id]: answer })),
        () => live.current && setStatuses((s) => ({ ...s, [c.id]: NOT_CONNECTED })),
      );
    }
    return () => {
      live.current = false;
      clearTimeout(timer);
    };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps -- once, when the section opens

  const orgName = (id: string) => orgs.orgs.find((o) => o.id === id)?.name ?? null;
  const list = listEntries({ entries, statuses, graphFirst: p.graphFirst, orgName });
  const shown = filterEntries(list, filter);
  const selected = shown.find((l) => l.key === chosen) ?? shown[0] ?? null;
  const taken = [...entries.map((e) => e.name), ...CONNECTOR_IDS];

  const setError = (name: string, text: string | undefined) => live.current && setErrors((e) => ({ ...e, [name]: text }));
  const patchEntry = (name: string, patch: Partial<ServerEntry>) =>
    p.updateServers((all) => all.map((e) => (e.name === name ? { ...e, ...patch } : e)));
  const putEntry = (entry: ServerEntry) => p.updateServers((all) => [...all.filter((e) => e.name !== entry.name), entry]);

  const act = async (b: NonNullable<Busy>, work: () => Promise<void>) => {
    if (busy) return;
    setBusy(b);
    setError(b.name, undefined);
    try {
      await work();
    } catch (err) {
      setError(b.name, describeFailure(err));
    } finally {
      if (live.current) setBusy(null);
    }
  };

  const testServer = (e: ServerEntry) =>
    act({ kind: "test", name: e.name }, async () => {
      const found = await calls.call("mcp_test", { server: testRecordOf(e), secrets: {} });
      p.updateServers((all) =>
        all.map((x) => (x.name === e.name ? { ...x, toolList: found, tools: keepExistingTools(x.tools, found) } : x)),
      );
    });

  const removeServer = async (e: ServerEntry) => {
    const ok = await p.confirm({
      id: `mcp-${e.name}`,
      title: `¿Eliminar el servidor «${e.name}»?`,
      message: "También se borran sus llaves del llavero del sistema. Esta acción no se puede deshacer.",
      confirmLabel: "Eliminar",
      danger: true,
    });
    if (!ok) return;
    setError(e.name, undefined);
    try {
      await calls.call("mcp_secrets_delete", { server: e.name, keys: secretKeysOf(e) });
    } catch (err) {
      // The keys must go with the entry: keep it, so that the removal can be tried again.
      return setError(e.name, describeFailure(err));
    }
    p.updateServers((all) => all.filter((x) => x.name !== e.name));
  };

  const testConnector = async (c: Connector) => {
    const server = { name: c.id, transport: "http", command: "", url: c.url, envKeys: [], hasAuth: true, tools: [] };
    const found = await calls.call("mcp_test", { server, secrets: {} }).catch(async (err: unknown) => {
      // A failed use may have found the connection dead (its refresh token
      // refused): the card then says what the store now holds.
      const now = await calls.call("mcp_oauth_status", { server: c.id }).catch(() => undefined);
      if (now !== undefined && live.current) setStatuses((s) => ({ ...s, [c.id]: now }));
      throw err;
    });
    p.updateServers((all) => {
      const before = all.find((x) => x.name === c.id);
      const entry: ServerEntry = {
        ...server,
        toolList: found,
        agents: before ? before.agents : [...c.agents],
        enabled: before ? before.enabled : true,
        addedAt: before ? before.addedAt : Date.now(),
      };
      return [...all.filter((x) => x.name !== c.id), entry];
    });
  };

  const connect = (c: Connector) =>
    act({ kind: "connect", name: c.id }, async () => {
      const status = await calls.call("mcp_oauth_connect", { server: c.id, url: c.url, scopes: c.scopes });
      if (live.current) setStatuses((s) => ({ ...s, [c.id]: status }));
      await testConnector(c);
    });

  const disconnect = async (c: Connector) => {
    const ok = await p.confirm({
      id: `desconectar-${c.id}`,
      title: `¿Desconectar ${c.name}?`,
      message: "Los agentes dejarán de poder usarlo y se borra el acceso guardado en el llavero.",
      confirmLabel: "Desconectar",
      danger: true,
    });
    if (!ok) return;
    await act({ kind: "disconnect", name: c.id }, async () => {
      await calls.call("mcp_oauth_disconnect", { server: c.id });
      p.updateServers((all) => all.filter((x) => x.name !== c.id));
      if (live.current) setStatuses((s) => ({ ...s, [c.id]: NOT_CONNECTED }));
    });
  };

  const added = (entry: ServerEntry) => {
    putEntry(entry);
    if (entry.org) setAddedNow((a) => [...a, entry.name]);
    setDialog(null);
    setFilter("all");
    setChosen(`m:${entry.name}`);
  };

  // Servers the user's organizations share that the user has not added.
  const pending = orgs.shared.filter(
    (s): s is ToolsSharedItem & { mcp: SharedServer } =>
      s.kind === "mcp" && s.mcp !== undefined && sharedServerOffered(s.mcp) && !entries.some((e) => e.name === s.mcp!.name) && !addedNow.includes(s.mcp.name),
  );
  const pendingOrg = pending[0] ? (orgName(pending[0].orgId) ?? "Tu organización") : "";
  const gatewayConnected = entries.some(onGateway);
  const adminOrgs = orgs.orgs.filter((o) => o.isAdmin);

  const groups: Array<[string, ListEntry[]]> = [
    ["Conectores", shown.filter((l) => l.group === "connector")],
    ["Servidores MCP", shown.filter((l) => l.group === "mcp")],
  ];

  return (
    <div className="tools-section">
      <div className="tools-list">
        <div className="tools-list-head">
          <span className="card-title">Herramientas</span>
          <button type="button" className="btn btn-small btn-primary" onClick={() => setDialog({ kind: "add" })}>
            Agregar servidor
          </button>
        </div>
        <div className="segmented" role="group" aria-label="Filtro">
          {FILTERS.map(([f, label]) => (
            <button key={f} type="button" className="segmented-item" aria-pressed={filter === f} onClick={() => setFilter(f)}>
              {label}
            </button>
          ))}
        </div>
        <div className="card tools-gateway">
          <b>Descubre con Composio</b>
          {gatewayConnected ? (
            <>
              <p className="muted">
                Composio ya está conectado. Conecta más apps en el apartado Apps de tu cuenta y tus agentes las encuentran al pedirles la tarea.
              </p>
              <button type="button" className="btn btn-small" onClick={() => p.openExternal(TOOL_ADDRESSES.composioDashboard)}>
                Conectar más herramientas
              </button>
            </>
          ) : (
            <>
              <p className="muted">Gmail, Slack, GitHub, Notion y más, con tu propia cuenta de Composio.</p>
              <button type="button" className="btn btn-small" onClick={() => setDialog({ kind: "gateway" })}>
                Conectar Composio
              </button>
            </>
          )}
        </div>
        {pending.length > 0 ? (
          <div className="card tools-pending">
            <b>
              {pending.length === 1
                ? `${pendingOrg} usa ${pending.length} cosa que aún no tienes`
                : `${pendingOrg} usa ${pending.length} cosas que aún no tienes`}
            </b>
            {pending.map((s) => (
              <div key={s.id} className="tools-pending-row">
                <span className="tools-row-text">
                  <b>{s.mcp.name}</b>
                  <span className="muted">Servidor MCP</span>
                </span>
                <button type="button" className="btn btn-small" onClick={() => setDialog({ kind: "org", item: s })}>
                  Agregar
                </button>
              </div>
            ))}
          </div>
        ) : null}
        {shown.length === 0 ? <p className="muted">Nada por aquí con este filtro.</p> : null}
        {groups.map(([title, items]) =>
          items.length === 0 ? null : (
            <div key={title} className="tools-group">
              <span className="list-group-title">{title}</span>
              {items.map((l) => (
                <ListItem
                  key={l.key}
                  item={l}
                  current={selected?.key === l.key}
                  onSelect={() => setChosen(l.key)}
                  onSwitch={
                    l.key === GRAPH_KEY
                      ? (on) => p.setGraphFirst(on)
                      : l.group === "mcp" && l.entry
                        ? (on) => patchEntry(l.entry!.name, { enabled: on })
                        : null
                  }
                  on={l.key === GRAPH_KEY ? p.graphFirst : (l.entry?.enabled ?? false)}
                />
              ))}
            </div>
          ),
        )}
      </div>
      <div className="tools-detail" aria-live="polite">
        {!selected ? <p className="muted">Elige una herramienta de la lista.</p> : null}
        {selected ? (
          <DetailHead
            item={selected}
            on={selected.key === GRAPH_KEY ? p.graphFirst : (selected.entry?.enabled ?? false)}
            onSwitch={
              selected.key === GRAPH_KEY
                ? (on) => p.setGraphFirst(on)
                : selected.entry
                  ? (on) => patchEntry(selected.entry!.name, { enabled: on })
                  : null
            }
          />
        ) : null}
        {selected?.connector ? (
          <ConnectorDetail
            connector={selected.connector}
            entry={selected.entry}
            status={statuses[selected.connector.id]}
            error={errors[selected.connector.id]}
            busy={busy}
            onConnect={() => void connect(selected.connector!)}
            onCancel={() => void calls.call("mcp_oauth_cancel", {}, { unbound: true }).catch(() => undefined)}
            onDisconnect={() => void disconnect(selected.connector!)}
            onTest={() => void act({ kind: "connector-test", name: selected.connector!.id }, () => testConnector(selected.connector!))}
          />
        ) : null}
        {selected?.key === GRAPH_KEY ? (
          <div className="card">
            <h4 className="card-title">Qué hace</h4>
            <p>Mapa del código: los agentes lo consultan en lugar de releer archivos.</p>
            <dl className="tools-rows-dl">
              <dt>Origen</dt>
              <dd>Incluido con Savrun · no se edita ni se elimina</dd>
            </dl>
          </div>
        ) : null}
        {selected && !selected.connector && selected.entry ? (
          <ServerDetail
            entry={selected.entry}
            orgName={selected.orgName}
            error={errors[selected.entry.name]}
            busy={busy}
            onTest={() => void testServer(selected.entry!)}
            onRemove={() => void removeServer(selected.entry!)}
            onOpenDashboard={() => p.openExternal(TOOL_ADDRESSES.composioDashboard)}
          />
        ) : null}
        {selected?.entry && (!selected.connector || statuses[selected.connector.id]?.connected) ? (
          <ToolsCard entry={selected.entry} onTools={(tools) => patchEntry(selected.entry!.name, { tools })} />
        ) : null}
        {selected?.connector && selected.entry && statuses[selected.connector.id]?.connected === false ? (
          <p className="muted">{selected.entry.toolList.length} herramientas disponibles. Se podrán elegir al reconectar.</p>
        ) : null}
        {selected && (selected.entry || selected.key === GRAPH_KEY) ? (
          <AgentsCard
            installed={p.installedAgents}
            entry={selected.entry}
            onAgents={(agents) => patchEntry(selected.entry!.name, { agents })}
          />
        ) : null}
        {selected && !selected.connector && selected.entry ? (
          <OrgCard
            entry={selected.entry}
            orgs={orgs.orgs}
            orgName={selected.orgName}
            adminOrgs={adminOrgs}
            onShare={() => setSharing(selected.entry)}
          />
        ) : null}
      </div>
      {dialog?.kind === "add" ? <AddServerDialog taken={taken} calls={calls} onAdded={added} onClose={() => setDialog(null)} /> : null}
      {dialog?.kind === "gateway" ? (
        <GatewayDialog
          taken={entries.map((e) => e.name)}
          calls={calls}
          openExternal={p.openExternal}
          onAdded={added}
          onClose={() => setDialog(null)}
        />
      ) : null}
      {dialog?.kind === "org" ? (
        <OrgServerDialog
          server={dialog.item.mcp}
          orgId={dialog.item.orgId}
          orgName={orgName(dialog.item.orgId) ?? "Tu organización"}
          agents={dialog.item.agents}
          calls={calls}
          onAdded={added}
          onClose={() => setDialog(null)}
        />
      ) : null}
      {sharing
        ? p.renderShare({
            itemName: sharing.name,
            already: Object.fromEntries(
              orgs.orgs.map((o) => [o.id, orgs.shared.some((s) => s.kind === "mcp" && s.orgId === o.id && s.name === sharing.name)]),
            ),
            onShare: async (orgId) => {
              const { name, transport, command, url, envKeys, hasAuth, tools, agents } = sharing;
              await orgs.share(orgId, { name, transport, command, url, envKeys, hasAuth, tools, agents });
              void orgs.reload();
            },
            onClose: () => setSharing(null),
          })
        : null}
    </div>
  );
}
