/**
 * Settings over the work view, in the global or a project's scope: the
 * grouped, searchable tabs, the project picker, and the tab's section.
 * Sections that other areas fill in say what they will hold until then.
 */
import { useEffect, useState, useSyncExternalStore } from "react";
import { AgentsScreen } from "../agents/AgentsScreen";
import { FrameAgentAuth } from "./setupView";
import { NewDot } from "../base/NewDot";
import { useDrafts } from "../proposals/draftsStore";
import { SkillsTab } from "./SkillsTab";
import { SearchField } from "../base/SearchField";
import { LocalModelsSection } from "../agents/LocalModelsSection";
import { UsageSection } from "../agents/UsageSection";
import { sharedDataMemory } from "../data/dataLayer";
import { applyOwnKeyChange } from "../agents/ownKeys";
import { isAgentId, type AgentId } from "../base/agentCatalog";
import { OrgsSection } from "../orgs/OrgsSection";
import { useOrganizations } from "../orgs/orgStore";
import { updateNow } from "./backgroundJobsAuto";
import { AccountBlock, DataSection } from "./DataSettings";
import { useFrame, useFrameState, useJobsState } from "./FrameContext";
import { GeneralEnvironmentRows, GeneralOrchestratorRows, HandoffSection, MemorySection, OrchestratorSection, ParallelRunsRow } from "./OrchestratorSettings";
import { ProjectAgentsSection, ProjectGeneralSection, ProjectVerifySection } from "./ProjectSettings";
import { insideProject, modifierName, type Selection } from "../base/screens";
import { effectiveTab, filterGroups, PROJECT_GROUPS, SETTINGS_GROUPS, tabLabel, WIDE_TABS } from "../settings/settingsNav";
import { SystemSection } from "./SystemSection";
import { TeamsScreen } from "./TeamsScreen";
import { ThemeChoice } from "./ThemeChoice";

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

/** What each section that its own screen fills in will hold. */
const COMING: Record<string, string> = {
  tools: "Aquí conectarás servidores MCP y conectores como Jira.",
};

export function SettingsOverlay({ tab, selection, mac }: { tab: string; selection: Selection; mac: boolean }) {
  const frame = useFrame();
  const state = useFrameState();
  const lists = useSyncExternalStore(frame.lists.subscribe, frame.lists.getSnapshot);
  const gate = useSyncExternalStore(frame.gate.subscribe, frame.gate.getSnapshot);
  const orgs = useOrganizations();
  const orgsNews = orgs.invites.length + orgs.fresh.length > 0;
  const skillsNews = useDrafts().drafts.length > 0 || orgs.fresh.some((i) => i.kind === "skill");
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
                {id === "orgs" && orgsNews ? <NewDot /> : null}
                {id === "skills" && skillsNews ? <NewDot /> : null}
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
          {shown === "appearance" ? <AppearanceSection /> : null}
          {shown === "keys" ? <ShortcutsSection mac={mac} /> : null}
          {shown === "models" ? (
            <>
              <ParallelRunsRow />
              <AgentsTab />
            </>
          ) : null}
          {shown === "usage" ? <UsageTab /> : null}
          {shown === "general" ? (
            <>
              <AccountBlock />
              <GeneralOrchestratorRows />
              <GeneralEnvironmentRows />
            </>
          ) : null}
          {shown === "local" ? <LocalSection /> : null}
          {shown === "data" ? <DataSection /> : null}
          {shown === "p_general" ? <ProjectGeneralSection /> : null}
          {shown === "p_verify" ? <ProjectVerifySection /> : null}
          {shown === "p_agents" ? <ProjectAgentsSection /> : null}
          {shown === "orch" ? <OrchestratorSection /> : null}
          {shown === "handoff" ? <HandoffSection /> : null}
          {shown === "memory" ? <MemorySection /> : null}
          {shown === "system" ? <SystemSection /> : null}
          {shown === "orgs" && gate.account?.user?.id ? <OrgsSection userId={gate.account.user.id} /> : null}
          {shown === "teams" ? frame.currentIdentity() ? <TeamsScreen /> : <p>Inicia sesión para ver tus equipos de agentes.</p> : null}
          {COMING[shown] ? (
            <div className="placeholder">
              <p className="placeholder-tag">Próximamente</p>
              <p>{COMING[shown]}</p>
            </div>
          ) : null}
          {shown === "skills" && gate.account?.user?.id && frame.currentIdentity() ? <SkillsTab userId={gate.account.user.id} /> : null}
        </div>
      </div>
    </div>
  );
}

/** The mark of an entry with invitations or newly shared items behind it. */
const WIDTHS: Array<["narrow" | "medium" | "wide", string]> = [
  ["narrow", "Estrecho"],
  ["medium", "Medio"],
  ["wide", "Ancho"],
];

function AppearanceSection() {
  const frame = useFrame();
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

const modelIn = (agents: Record<string, { model?: unknown }>, agent: string) => {
  const m = agents[agent]?.model;
  return typeof m === "string" ? m : null;
};

function UsageTab() {
  const frame = useFrame();
  const jobs = useJobsState();
  const gate = useSyncExternalStore(frame.gate.subscribe, frame.gate.getSnapshot);
  const settings = useSyncExternalStore(frame.settings.subscribe, frame.settings.getSnapshot);
  const work = useSyncExternalStore(frame.work.subscribe, frame.work.getSnapshot);
  return (
    <UsageSection
      db={frame.db}
      agents={gate.agents}
      auth={jobs.auth}
      usage={jobs.usage}
      modelOf={(agent) => modelIn(settings.agents, agent)}
      settings={settings.agents}
      tokenColumns={() => sharedDataMemory.runsTokenColumns}
      version={work.dataVersion}
    />
  );
}

const noStore = () => () => undefined;
const NO_AUTO_JOBS = {};

/** "Agentes y modelos": the agents screen over what the frame knows of the agents and the account. */
function AgentsTab() {
  const frame = useFrame();
  const state = useFrameState();
  const jobs = useJobsState();
  const gate = useSyncExternalStore(frame.gate.subscribe, frame.gate.getSnapshot);
  const settings = useSyncExternalStore(frame.settings.subscribe, frame.settings.getSnapshot);
  const { runs } = useSyncExternalStore(frame.spending.subscribe, frame.spending.getSnapshot);
  const auto = frame.autoJobs?.auto;
  useSyncExternalStore(auto ? auto.subscribe : noStore, auto ? auto.getSnapshot : () => NO_AUTO_JOBS);
  const identity = frame.currentIdentity();
  const [listModels] = useState(() => (agent: AgentId) => frame.gate.calls.commandsFor().agentModels(agent));
  return (
    <AgentsScreen
      identity={identity}
      email={gate.account?.user?.email ?? null}
      agents={gate.agents}
      detected={gate.agentsDetected}
      settings={settings.agents}
      favourites={settings.favoriteModels.filter((k): k is string => typeof k === "string")}
      auth={jobs.auth}
      usage={jobs.usage}
      jobs={auto ? auto.jobsOf(identity) : {}}
      latest={jobs.latestVersions}
      working={state.liveRuns.map((r) => r.agent).filter(isAgentId)}
      capped={frame.cappedAgents()}
      keys={frame.ownKeys}
      runs={runs}
      calls={frame.gate.calls}
      listModels={listModels}
      openExternal={(url) => frame.openExternal(url)}
      updateAgent={(agent, patch) => frame.settings.updateAgent(agent, patch)}
      onOwnKeyChange={(agent, change) =>
        frame.settings.update((s) => ({ agents: { ...s.agents, [agent]: applyOwnKeyChange(s.agents[agent], change) } }))
      }
      onFavourites={(keys) => frame.settings.update({ favoriteModels: keys })}
      onRefresh={() => frame.refreshQuota()}
      onUpdate={(agent) => {
        const autoJobs = frame.autoJobs;
        if (autoJobs) void frame.guardAction(() => updateNow(autoJobs, agent));
      }}
      localModels={<LocalSection />}
      renderAuth={(agent) => <FrameAgentAuth agent={agent} />}
      onConnect={(agent) => void frame.signIn.connect(agent)}
      onInstall={(agent) => frame.signIn.openInstall(agent)}
    />
  );
}

/** "Modelos locales": Ollama's settings entry, its detection and its installed models. */
function LocalSection() {
  const frame = useFrame();
  const settings = useSyncExternalStore(frame.settings.subscribe, frame.settings.getSnapshot);
  const gate = useSyncExternalStore(frame.gate.subscribe, frame.gate.getSnapshot);
  const [listModels] = useState(() => {
    const commands = frame.gate.calls.commandsFor();
    return () => commands.agentModels("ollama");
  });
  return (
    <LocalModelsSection
      ipc={frame.ipc}
      ollama={settings.agents.ollama}
      onPatch={(patch) => frame.settings.updateAgent("ollama", patch)}
      detected={gate.agents.ollama}
      detectionKnown={gate.agentsDetected}
      listModels={listModels}
    />
  );
}
