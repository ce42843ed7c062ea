/**
 * Settings over the work view: a close button, the tabs, and the sections
 * this frame already has (appearance, keyboard shortcuts, and the agents'
 * own-key cards). The settings screen's search, scopes and the other
 * sections arrive with their own screens.
 */
import { useSyncExternalStore } from "react";
import { OwnKeyCard } from "../agents/OwnKeyCard";
import { applyOwnKeyChange, OWN_KEY_AGENTS, type OwnKeyChange } from "../agents/ownKeys";
import { AGENT_NAMES, type AgentId } from "../base/agentCatalog";
import { useFrame } from "./FrameContext";
import { insideProject, modifierName, type Selection } from "./screens";
import { SystemSection } from "./SystemSection";
import { ThemeChoice } from "./ThemeChoice";

export const SETTINGS_GROUPS: Array<{ title: string; tabs: Array<[string, string]> }> = [
  { title: "Configuración", tabs: [["general", "General"], ["data", "Datos"], ["usage", "Uso y cuota"]] },
  {
    title: "Agentes",
    tabs: [["models", "Agentes y modelos"], ["teams", "Equipos de agentes"], ["orch", "Orquestador"], ["handoff", "Relevos"], ["memory", "Memoria"]],
  },
  { title: "Esta computadora", tabs: [["system", "Sistema"], ["local", "Modelos locales"], ["keys", "Atajos de teclado"]] },
  { title: "Extensiones", tabs: [["skills", "Skills"], ["tools", "Herramientas"], ["orgs", "Organizaciones"]] },
  { title: "Personalización", tabs: [["appearance", "Apariencia"]] },
];

/** The tab that shows for a requested one: project tabs need a project; connectors and MCP live in tools. */
export function effectiveTab(requested: string, selection: Selection): string {
  if (requested.startsWith("p_") && !insideProject(selection)) return "general";
  if (requested === "connectors" || requested === "mcp") return "tools";
  return requested;
}

/** The shortcut list of the settings, in its order, with the modifier's name. */
export function shortcutLines(mac: boolean): Array<[string, string]> {
  const mod = modifierName(mac);
  return [
    ["Enviar mensaje", "Enter"],
    ["Nueva línea", "Shift + Enter"],
    ["Asignar a un agente", "@"],
    ["Ir a Hilo / Decisiones / Memoria / Mapa de código / Juntas", `${mod} + 1…5`],
    ["Abrir ajustes", `${mod} + ,`],
    ["Paleta de comandos y búsqueda en tu historial", `${mod} + K`],
    ["Cambiar tema", `${mod} + Shift + L`],
  ];
}

function tabLabel(tab: string): string {
  for (const g of SETTINGS_GROUPS) for (const [id, label] of g.tabs) if (id === tab) return label;
  return tab;
}

export function SettingsOverlay({ tab, selection, mac }: { tab: string; selection: Selection; mac: boolean }) {
  const frame = useFrame();
  const shown = effectiveTab(tab, selection);
  return (
    <div className="settings-overlay" role="region" aria-label="Ajustes">
      <nav className="settings-nav" aria-label="Secciones de ajustes">
        {SETTINGS_GROUPS.map((g) => (
          <div key={g.title} className="settings-group">
            <span className="settings-group-title">{g.title}</span>
            {g.tabs.map(([id, label]) => (
              <button
                key={id}
                type="button"
                className="settings-tab"
                aria-current={id === shown ? "page" : undefined}
                onClick={() => frame.openSettings(id)}
              >
                {label}
              </button>
            ))}
          </div>
        ))}
      </nav>
      <div className="settings-body">
        <button
          type="button"
          className="icon-btn settings-close"
          title="Cerrar ajustes"
          aria-label="Cerrar ajustes"
          onClick={() => frame.closeSettings()}
        >
          ✕
        </button>
        <h2 className="section-title">{tabLabel(shown)}</h2>
        {shown === "appearance" ? <AppearanceSection /> : null}
        {shown === "keys" ? <ShortcutsSection mac={mac} /> : null}
        {shown === "models" ? <OwnKeysSection /> : null}
        {shown === "system" ? <SystemSection /> : null}
        {!["appearance", "keys", "models", "system"].includes(shown) ? (
          <div className="placeholder">
            <p className="placeholder-tag">Próximamente</p>
            <p>Esta sección llega con su propia pantalla.</p>
          </div>
        ) : null}
      </div>
    </div>
  );
}

function AppearanceSection() {
  return (
    <div className="settings-row">
      <span className="settings-row-label">Tema</span>
      <ThemeChoice label="Tema" />
    </div>
  );
}

function ShortcutsSection({ mac }: { mac: boolean }) {
  return (
    <dl className="shortcut-list">
      {shortcutLines(mac).map(([what, keys]) => (
        <div key={what} className="shortcut-line">
          <dt>{what}</dt>
          <dd>
            <kbd>{keys}</kbd>
          </dd>
        </div>
      ))}
    </dl>
  );
}

/** The own-key card of each agent that takes one, as the agents screen will show it in an agent's detail. */
function OwnKeysSection() {
  const frame = useFrame();
  const settings = useSyncExternalStore(frame.settings.subscribe, frame.settings.getSnapshot);
  const { runs } = useSyncExternalStore(frame.spending.subscribe, frame.spending.getSnapshot);
  const apply = (agent: AgentId, change: OwnKeyChange) =>
    frame.settings.update((s) => ({ agents: { ...s.agents, [agent]: applyOwnKeyChange(s.agents[agent], change) } }));
  return (
    <div className="own-keys">
      {OWN_KEY_AGENTS.map((agent) => (
        <div key={agent} className="own-keys-agent">
          <h3 className="card-title">{AGENT_NAMES[agent]}</h3>
          <OwnKeyCard
            id={agent}
            keys={frame.ownKeys}
            runs={runs}
            since={settings.agents[agent].apiSince}
            limit={settings.agents[agent].apiLimit}
            onChange={(change) => apply(agent, change)}
          />
        </div>
      ))}
    </div>
  );
}
