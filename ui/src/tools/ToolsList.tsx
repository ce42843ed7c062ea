/** The tools' list: one row per connector, the code map and each MCP server, with its switch. */
import { GRAPH_KEY, type ListEntry } from "./entries";

export const mark = (name: string) => (name ? name[0]!.toUpperCase() : "?");
const toolsCount = (n: number) => `${n} ${n === 1 ? "herramienta" : "herramientas"}`;

export function Switch(props: { name: string; on: boolean; onChange: (on: boolean) => void }) {
  return (
    <input
      type="checkbox"
      role="switch"
      aria-label={`Activar ${props.name}`}
      checked={props.on}
      onChange={(e) => props.onChange(e.target.checked)}
      onClick={(e) => e.stopPropagation()}
    />
  );
}

export function ListItem(props: { item: ListEntry; current: boolean; on: boolean; onSelect: () => void; onSwitch: ((on: boolean) => void) | null }) {
  const l = props.item;
  const title = l.key === GRAPH_KEY ? "graphify · integrado" : l.orgName ? `${l.name} · ${l.orgName}` : l.name;
  return (
    <div className="tools-item">
      <button type="button" className="list-row" aria-current={props.current ? "true" : undefined} onClick={props.onSelect}>
        <span className="list-mark">{mark(l.name)}</span>
        <span className="list-row-text">
          <b>{title}</b>
          <span className="muted">
            <span className={`tools-dot tone-${l.tone}`} /> {l.status}
            {l.key === GRAPH_KEY ? " · mapa del código" : l.count !== null ? ` · ${toolsCount(l.count)}` : ""}
          </span>
        </span>
      </button>
      {props.onSwitch ? <Switch name={l.name} on={props.on} onChange={props.onSwitch} /> : null}
    </div>
  );
}
