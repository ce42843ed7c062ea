/** The selected tool in detail: its head, an MCP server's connection, its tools, the agents that receive it and its organization. */
import { useState } from "react";
import { agentName } from "../base/agentCatalog";
import {
  activeTools,
  carriesPersonalKey,
  GRAPH_KEY,
  MCP_AGENTS,
  onGateway,
  readOnlySelection,
  toggleTool,
  type ListEntry,
  type ServerEntry,
} from "./entries";
import { activeCount, ReadOnlyAdvice, ReadOnlyButton, ToolRows } from "./ToolChoice";
import { mark, Switch } from "./ToolsList";

export interface ToolsOrg {
  id: string;
  name: string;
  isAdmin: boolean;
}

export type Busy = { kind: "test" | "connect" | "disconnect" | "connector-test"; name: string } | null;

export function DetailHead(props: { item: ListEntry; on: boolean; onSwitch: ((on: boolean) => void) | null }) {
  const l = props.item;
  const pill = l.key === GRAPH_KEY ? "Solo lectura" : l.connector ? l.connector.vendor : l.origin === "org" ? `De ${l.orgName ?? "Tu organización"}` : "Mío";
  return (
    <div className="detail-head">
      <span className="list-mark">{mark(l.name)}</span>
      <h3 className="card-title">{l.name}</h3>
      <span className="muted">
        <span className={`tools-dot tone-${l.tone}`} /> {l.status}
      </span>
      <span className="pill">{pill}</span>
      {props.onSwitch ? (
        <label className="detail-switch">
          Usar en Savrun
          <Switch name={l.name} on={props.on} onChange={props.onSwitch} />
        </label>
      ) : null}
    </div>
  );
}

export function ServerDetail(props: {
  entry: ServerEntry;
  orgName: string | null;
  error: string | undefined;
  busy: Busy;
  onTest: () => void;
  onRemove: () => void;
  onOpenDashboard: () => void;
}) {
  const e = props.entry;
  const testing = props.busy?.kind === "test" && props.busy.name === e.name;
  const lock = " 🔒 · en el llavero";
  return (
    <>
      <div className="card">
        <h4 className="card-title">Conexión</h4>
        <dl className="tools-rows-dl">
          <dt>Tipo</dt>
          <dd>{e.transport === "stdio" ? "Comando local (stdio)" : e.transport === "sse" ? "Dirección web (sse)" : "Dirección web (http)"}</dd>
          <dt>{e.transport === "stdio" ? "Comando" : "Dirección"}</dt>
          <dd>
            <code>{e.transport === "stdio" ? e.command : e.url}</code>
          </dd>
          <dt>Variables</dt>
          <dd>{e.envKeys.length > 0 ? `${e.envKeys.join(", ")}${lock}` : "Ninguna"}</dd>
          <dt>Encabezado</dt>
          <dd>{e.hasAuth ? `${e.authHeader ?? "Authorization"}${lock}` : "Sin encabezado"}</dd>
        </dl>
        {e.org ? <p className="settings-note">La organización comparte la configuración, no las llaves.</p> : null}
        <div className="chip-row">
          <button type="button" className="btn btn-small" disabled={props.busy !== null} onClick={props.onTest}>
            {testing ? "Probando…" : "Probar"}
          </button>
          {!e.org ? (
            <button type="button" className="btn btn-small btn-danger" disabled={props.busy !== null} onClick={props.onRemove}>
              Eliminar
            </button>
          ) : null}
        </div>
      </div>
      {props.error ? (
        <div className="card-error" role="alert">
          <b>No se pudieron probar las herramientas</b>
          <p>{props.error}</p>
          <button type="button" className="btn btn-small" disabled={props.busy !== null} onClick={props.onTest}>
            Probar de nuevo
          </button>
        </div>
      ) : null}
      {onGateway(e) ? (
        <div className="card">
          <h4 className="card-title">¿Quieres más herramientas?</h4>
          <p className="muted">
            Composio muestra pocas herramientas de búsqueda y ejecución: las de cada app (Gmail, GitHub…) las encuentra el agente al momento. Conecta tus herramientas en
            el apartado Apps de Composio y pídele la tarea al agente; no hace falta volver a probar.
          </p>
          <button type="button" className="btn btn-small" onClick={props.onOpenDashboard}>
            Abrir Composio
          </button>
        </div>
      ) : null}
    </>
  );
}

export function ToolsCard(props: { entry: ServerEntry; onTools: (tools: string[]) => void }) {
  const e = props.entry;
  const [query, setQuery] = useState("");
  const active = new Set(activeTools(e));
  const q = query.trim().toLowerCase();
  const matching = q ? e.toolList.filter((t) => t.name.toLowerCase().includes(q) || t.description.toLowerCase().includes(q)) : e.toolList;
  return (
    <div className="card">
      <h4 className="card-title">
        Herramientas <span className="muted">{activeCount(e.toolList.filter((t) => active.has(t.name)).length, e.toolList.length)}</span>
      </h4>
      {e.toolList.length === 0 ? (
        <p className="muted">Aún no hay herramientas. Usa «Probar» para leerlas.</p>
      ) : (
        <>
          <div className="tools-picker-head">
            <input className="settings-input" aria-label="Buscar herramienta" placeholder="Buscar herramienta" value={query} onChange={(ev) => setQuery(ev.target.value)} />
            <ReadOnlyButton
              tools={e.toolList}
              onClick={() => {
                const read = readOnlySelection(e.toolList);
                if (read) props.onTools(read);
              }}
            />
          </div>
          <ReadOnlyAdvice />
          {matching.length === 0 ? <p className="muted">Sin resultados para «{query}»</p> : null}
          <ToolRows tools={matching} active={active} onToggle={(name) => props.onTools(toggleTool(e, name))} />
        </>
      )}
    </div>
  );
}

export function AgentsCard(props: { installed: readonly string[]; entry: ServerEntry | null; onAgents: (agents: string[]) => void }) {
  const capable = (id: string) => (MCP_AGENTS as readonly string[]).includes(id);
  return (
    <div className="card">
      <h4 className="card-title">Quién lo usa</h4>
      <ul className="tools-rows">
        {props.installed.map((id) => {
          const name = agentName(id);
          const receives = props.entry ? props.entry.agents.includes(id) : capable(id);
          return (
            <li key={id} className="tools-row">
              <span className="list-mark">{mark(name)}</span>
              <span className="tools-row-text">{name}</span>
              {!capable(id) ? (
                <span className="muted">No lo admite</span>
              ) : props.entry ? (
                <button
                  type="button"
                  className="option-chip"
                  aria-pressed={receives}
                  title={`Que ${name} lo reciba`}
                  onClick={() => props.onAgents(receives ? props.entry!.agents.filter((a) => a !== id) : [...props.entry!.agents, id])}
                >
                  {receives ? "Lo recibe" : "No lo recibe"}
                </button>
              ) : (
                <span className="muted">{receives ? "Lo recibe" : "No lo recibe"}</span>
              )}
            </li>
          );
        })}
      </ul>
    </div>
  );
}

export function OrgCard(props: { entry: ServerEntry; orgs: readonly ToolsOrg[]; orgName: string | null; adminOrgs: readonly ToolsOrg[]; onShare: () => void }) {
  const e = props.entry;
  let text: string;
  let share = false;
  if (e.org) {
    const org = props.orgs.find((o) => o.id === e.org);
    const name = props.orgName ?? "Tu organización";
    text = org?.isAdmin
      ? `Eres administrador de ${name}: puedes compartir o quitar esta herramienta desde aquí.`
      : `Solo los administradores de ${name} pueden compartir o quitar esta herramienta.`;
  } else if (carriesPersonalKey(e)) {
    text = "Este servidor lleva una llave personal: no se comparte con la organización.";
  } else if (props.adminOrgs[0]) {
    text = `Comparte el comando y las variables (solo nombres) con ${props.adminOrgs[0].name}. Cada miembro pone sus propias llaves.`;
    share = true;
  } else if (props.orgs[0]) {
    text = `Solo los administradores de ${props.orgs[0].name} pueden compartir esta herramienta.`;
  } else {
    text = "Aún no perteneces a una organización. Cuando te unas a una, podrás compartir esta herramienta con ella.";
  }
  return (
    <div className="card">
      <h4 className="card-title">Organización</h4>
      <p>{text}</p>
      {share ? (
        <button type="button" className="btn btn-small" onClick={props.onShare}>
          {props.adminOrgs.length === 1 ? `Compartir con ${props.adminOrgs[0]!.name}…` : "Compartir con una organización…"}
        </button>
      ) : null}
    </div>
  );
}
