/**
 * Settings over the work view, in the global or a project's scope: the
 * grouped, searchable tabs, the project picker, and the tab's section.
 * The sections come from the features they configure, handed in by the
 * frame; "Apariencia" and "Atajos" are the settings' own.
 */
import { useEffect, useState, useSyncExternalStore } from "react";
import type { SettingsSections } from "../base/contribution";
import { useReadable } from "../base/frameHost";
import { SearchField } from "../base/SearchField";
import { insideProject, modifierName, type Selection } from "../base/screens";
import { useSession } from "../session/session";
import { effectiveTab, filterGroups, PROJECT_GROUPS, SETTINGS_GROUPS, tabLabel, WIDE_TABS } from "./settingsNav";
import { SettingsFaceBox } from "./settingsFace";
import { ThemeChoice } from "./ThemeChoice";
import "./settings.css";

export interface SettingsOverlayProps {
  tab: string;
  selection: Selection;
  mac: boolean;
  sections: SettingsSections;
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

/** The settings' own sections. */
const OWN_SECTIONS: SettingsSections = {
  appearance: [{ Section: AppearanceSection }],
  keys: [{ Section: ShortcutsSection }],
};

export function SettingsOverlay({ tab, selection, mac, sections: handed }: SettingsOverlayProps) {
  const frame = SettingsFaceBox.use();
  const session = useSession();
  const state = useReadable(frame.runs);
  const lists = useSyncExternalStore(session.lists.subscribe, session.lists.getSnapshot);
  const sections: SettingsSections = { ...handed, ...OWN_SECTIONS };
  const [query, setQuery] = useState("");
  const open = insideProject(selection);
  const { tab: shown, project: projectScope, frameTab } = effectiveTab(tab, open !== null);
  useEffect(() => {
    if (frameTab) frame.setSettingsTab(frameTab);
  }, [frame, frameTab]);
  const busy = state.liveRuns.length > 0;
  const groups = filterGroups(projectScope ? PROJECT_GROUPS : SETTINGS_GROUPS, query);
  const switchScope = (project: boolean) => {
    setQuery("");
    frame.setSettingsTab(project ? "p_general" : "general");
  };
  const searchLabel = projectScope ? "Buscar en el proyecto" : "Buscar ajustes";
  const wide = !projectScope && WIDE_TABS.includes(shown);
  // The section starts afresh for another tab and, in a project's scope, another project.
  const sectionKey = projectScope ? `${shown}:${open?.id ?? ""}` : shown;
  return (
    <div className="settings-overlay" role="region" aria-label="Ajustes">
      <nav className="settings-nav" aria-label="Secciones de ajustes">
        <div className="segmented" role="group" aria-label="Alcance de los ajustes">
          <button type="button" className="segmented-item" aria-pressed={!projectScope} onClick={() => switchScope(false)}>
            Global
          </button>
          <button type="button" className="segmented-item" aria-pressed={projectScope} disabled={!open} onClick={() => switchScope(true)}>
            Proyecto
          </button>
        </div>
        {!open ? <p className="settings-note">Abre un proyecto para configurarlo</p> : null}
        {projectScope && open ? (
          <label className="settings-picker">
            <span className="settings-row-label">Proyecto que configuras</span>
            <select
              className="settings-input"
              value={open.id}
              onChange={(e) => {
                const next = lists.projects.find((p) => p.id === e.target.value);
                if (!next) return;
                setQuery("");
                frame.select({ project: { id: next.id, name: next.name }, thread: null, generalChat: false });
              }}
            >
              {lists.projects.some((p) => p.id === open.id) ? null : <option value={open.id}>{open.name}</option>}
              {lists.projects.map((p) => (
                <option key={p.id} value={p.id} disabled={busy && p.id !== open.id}>
                  {p.name}
                </option>
              ))}
            </select>
          </label>
        ) : null}
        <SearchField className="settings-search" label={searchLabel} value={query} onChange={setQuery} />
        {groups.length === 0 ? <p className="settings-note">Sin resultados</p> : null}
        {groups.map((g) => (
          <div key={g.title} className="settings-group">
            <span className="settings-group-title">{g.title}</span>
            {g.tabs.map(({ id, label }) => (
              <button
                key={id}
                type="button"
                className="settings-tab"
                aria-current={id === shown ? "page" : undefined}
                onClick={() => frame.setSettingsTab(id)}
              >
                {label}
                {(sections[id] ?? []).map(({ Mark }, i) => (Mark ? <Mark key={i} /> : null))}
              </button>
            ))}
          </div>
        ))}
      </nav>
      <div className={`settings-body${wide ? " wide" : ""}`}>
        <button
          type="button"
          className="icon-btn settings-close"
          title="Cerrar ajustes"
          aria-label="Cerrar ajustes"
          onClick={() => frame.closeSettings()}
        >
          ✕
        </button>
        {projectScope && open ? (
          <p className="settings-banner">
            Solo aplica a <b>{open.name}</b>. Lo que no cambies aquí usa la configuración global.{" "}
            <button type="button" className="link-btn" onClick={() => switchScope(false)}>
              Ver global
            </button>
          </p>
        ) : null}
        <h2 className="section-title">{tabLabel(shown)}</h2>
        <div key={sectionKey} className="settings-section">
          {(sections[shown] ?? []).map(({ Section }, i) => (
            <Section key={i} mac={mac} />
          ))}
        </div>
      </div>
    </div>
  );
}

const WIDTHS: Array<["narrow" | "medium" | "wide", string]> = [
  ["narrow", "Estrecho"],
  ["medium", "Medio"],
  ["wide", "Ancho"],
];

function AppearanceSection() {
  const frame = useSession();
  const settings = useSyncExternalStore(frame.settings.subscribe, frame.settings.getSnapshot);
  return (
    <>
      <div className="settings-row">
        <span className="settings-row-label">Tema</span>
        <ThemeChoice label="Tema" />
      </div>
      <div className="settings-row">
        <span className="settings-row-label">
          Ancho del chat
          <span className="settings-row-description">Ancho máximo de los mensajes y del cuadro de redacción.</span>
        </span>
        <div className="segmented" role="group" aria-label="Ancho del chat">
          {WIDTHS.map(([value, text]) => (
            <button
              key={value}
              type="button"
              className="segmented-item"
              aria-pressed={settings.chatWidth === value}
              onClick={() => frame.settings.update({ chatWidth: value })}
            >
              {text}
            </button>
          ))}
        </div>
      </div>
      <h3 className="card-title">Chat</h3>
      <label className="settings-row">
        <span className="settings-row-label">
          Mostrar notas del orquestador
          <span className="settings-row-description">Las líneas que indican qué agente toma cada tarea.</span>
        </span>
        <input
          type="checkbox"
          role="switch"
          checked={settings.showRoutes}
          onChange={(e) => frame.settings.update({ showRoutes: e.target.checked })}
        />
      </label>
    </>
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
