/**
 * The tool rows of a server, shared by the add dialogs and the tools card:
 * the advice to keep only reading tools, the count of active tools, the
 * read-only button, and one switch per tool. Names and descriptions are the
 * server's text and are drawn as text.
 */
import type { McpTool } from "./entries";

export const READ_ONLY_ADVICE_HEAD = "Las herramientas activas se aprueban solas durante una tarea. Te recomendamos activar solo las de ";
export const NO_READ_TOOLS = "Este servidor no marca ninguna herramienta como de lectura";

export function ReadOnlyAdvice() {
  return (
    <p className="card-warning tools-advice">
      {READ_ONLY_ADVICE_HEAD}
      <b>lectura</b>.
    </p>
  );
}

export function ReadOnlyButton(props: { tools: readonly McpTool[]; disabled?: boolean; onClick: () => void }) {
  const none = !props.tools.some((t) => t.kind === "lectura");
  return (
    <button type="button" className="btn btn-small" disabled={none || props.disabled} title={none ? NO_READ_TOOLS : undefined} onClick={props.onClick}>
      Activar solo lectura
    </button>
  );
}

export const activeCount = (active: number, total: number) => `${active} de ${total} activas`;

export function ToolRows(props: { tools: readonly McpTool[]; active: ReadonlySet<string>; disabled?: boolean; onToggle: (name: string) => void }) {
  return (
    <ul className="tools-rows">
      {props.tools.map((t) => (
        <li key={t.name} className="tools-row">
          <input
            type="checkbox"
            role="switch"
            aria-label={`Activar ${t.name}`}
            checked={props.active.has(t.name)}
            disabled={props.disabled}
            onChange={() => props.onToggle(t.name)}
          />
          <span className="tools-row-text">
            <b>{t.name}</b>
            {t.description ? (
              <span className="muted tools-row-desc" title={t.description}>
                {t.description}
              </span>
            ) : null}
          </span>
          {t.kind ? <span className="pill">{t.kind === "lectura" ? "Lectura" : "Escritura"}</span> : null}
        </li>
      ))}
    </ul>
  );
}

/** The picker of a dialog's last step: every tool starts on; `off` holds the ones switched off. */
export function ToolPicker(props: { tools: readonly McpTool[]; off: Record<string, "off">; onChange: (off: Record<string, "off">) => void }) {
  const active = new Set(props.tools.filter((t) => !Object.hasOwn(props.off, t.name)).map((t) => t.name));
  const toggle = (name: string) => {
    // Tool names are the server's: built as entries, never assigned as keys.
    const kept = Object.entries(props.off).filter(([k]) => k !== name);
    props.onChange(Object.fromEntries(Object.hasOwn(props.off, name) ? kept : [...kept, [name, "off" as const]]));
  };
  const readOnly = () =>
    props.onChange(Object.fromEntries(props.tools.filter((t) => t.kind !== "lectura").map((t) => [t.name, "off" as const])));
  return (
    <div className="tools-picker">
      <ReadOnlyAdvice />
      <div className="tools-picker-head">
        <span className="muted">{activeCount(active.size, props.tools.length)}</span>
        <ReadOnlyButton tools={props.tools} onClick={readOnly} />
      </div>
      <ToolRows tools={props.tools} active={active} onToggle={toggle} />
    </div>
  );
}
