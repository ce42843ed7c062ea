/**
 * "Agentes y modelos": the listed agents grouped by whether they are
 * connected, and the selected agent's detail: installation, version and
 * update, models, quota, own key, local models and removal. The frame hands
 * in what it knows and the operations it offers; this screen keeps only
 * the selection, the open dialogs and the model lists.
 */
import { useEffect, useState, useSyncExternalStore, type ReactNode } from "react";
import { CANDIDATE_AGENTS, NPX_ADAPTER_AGENTS, agentEntry, type AgentId, type AgentInfo } from "../base/agentCatalog";
import { isBusyJob, type AutoJobState } from "../base/autoJobState";
import type { Identity } from "../base/identity";
import type { UsageMap } from "../base/usage";
import { isConnected, type AuthAnswer } from "../base/usageViews";
import { displayedVersion } from "../base/versions";
import { AcceptancePanel, type AcceptanceCalls } from "./AcceptancePanel";
import { AddAgentDialog, type InstallCalls } from "./AddAgentDialog";
import type { AgentSettings } from "../session/agentSettings";
import {
  NODE_DOWNLOAD_URL,
  OLLAMA_DOWNLOAD_URL,
  isAdded,
  listedAgents,
  notInstalledText,
  offersUpdate,
  rowStatus,
  versionRow,
} from "./agentsScreen";
import type { MonthRun } from "./consumption";
import { ModelsCard, useModelLists } from "./ModelsCard";
import "./agents.css";
import { OwnKeyCard } from "./OwnKeyCard";
import { isOwnKeyAgent, type OwnKeyChange, type OwnKeyStore } from "./ownKeys";
import { QuotaCard, QuotaRefreshLinks } from "./QuotaCard";
import { RemoveAgentDialog, type RemovalCalls } from "./RemoveAgentDialog";

export interface AgentsScreenProps {
  identity: Identity | null;
  email: string | null;
  /** Detection's answer by agent, and whether it has answered yet. */
  agents: Partial<Record<AgentId, AgentInfo>>;
  detected: boolean;
  settings: Record<AgentId, AgentSettings>;
  favourites: readonly string[];
  auth: Partial<Record<string, AuthAnswer>>;
  usage: UsageMap;
  /** The automatic install and update jobs of the current account. */
  jobs: Partial<Record<AgentId, AutoJobState>>;
  latest: Partial<Record<string, string>>;
  /** The agents working now. */
  working: readonly string[];
  /** Agents whose own key reached its monthly cap. */
  capped: readonly string[];
  keys: OwnKeyStore;
  runs: readonly MonthRun[];
  calls: RemovalCalls & InstallCalls & AcceptanceCalls;
  /** Where the model lists come from; by default `agent_models` over `calls`, for the current account. */
  listModels?: (agent: AgentId) => Promise<unknown>;
  openExternal: (url: string) => void;
  updateAgent: (agent: AgentId, patch: Partial<AgentSettings>) => void;
  onOwnKeyChange: (agent: AgentId, change: OwnKeyChange) => void;
  onFavourites: (keys: string[]) => void;
  /** Detection, sign-in and usage checks again. */
  onRefresh: () => void;
  /** A forced update of the agent's program. */
  onUpdate: (agent: AgentId) => void;
  /** The install dialog; without it "Instalar" opens the add-agent dialog on its install step. */
  onInstall?: (agent: AgentId) => void;
  onConnect?: (agent: AgentId) => void;
  /** The agent's sign-in status and controls. */
  renderAuth?: (agent: AgentId) => ReactNode;
  /** Ollama's local models section. */
  localModels?: ReactNode;
}

type AddOpen = { installing?: AgentId } | null;

export function AgentsScreen(p: AgentsScreenProps) {
  const ownKeys = useSyncExternalStore(p.keys.subscribe, p.keys.getSnapshot);
  const [clicked, setClicked] = useState<AgentId | null>(null);
  const [adding, setAdding] = useState<AddOpen>(null);
  const [removing, setRemoving] = useState<AgentId | null>(null);
  const [listModels] = useState(() => p.listModels ?? ((agent: AgentId) => p.calls.call("agent_models", { agent })));
  const models = useModelLists(listModels, (agent) => ({ identity: p.identity, info: p.agents[agent], auth: p.auth[agent] }));

  const candidatesShown = CANDIDATE_AGENTS.some((a) => p.agents[a]?.installed === true);
  const listed = listedAgents({ settings: p.settings, ownKeys, candidatesShown });
  const connected = (a: AgentId) => isConnected(a, p.agents[a], p.auth[a]);
  const selected: AgentId =
    clicked && listed.includes(clicked) ? clicked : (listed.find(connected) ?? listed[0] ?? "claude");
  // Idempotent: asks only while no list is kept for the agent's present account, sign-in and detection.
  useEffect(() => models.ensure(selected));

  const status = (a: AgentId) =>
    rowStatus({
      agent: a,
      info: p.agents[a],
      auth: p.auth[a],
      report: p.usage[a],
      settings: p.settings[a],
      job: p.jobs[a],
      working: p.working.includes(a),
      capped: p.capped.includes(a),
    });

  const row = (a: AgentId) => {
    const info = p.agents[a];
    const s = status(a);
    const shown = info?.installed ? displayedVersion(info.version) : null;
    const version = shown ? ` · v${shown}` : "";
    return (
      <li key={a} className="agents-row">
        <button type="button" className="agents-row-pick" aria-current={a === selected ? "true" : undefined} onClick={() => setClicked(a)}>
          <span className="agents-row-name">{agentEntry(a).name}</span>
          <span className={`agents-row-status tone-${s.tone}`}>
            {s.text}
            {version}
          </span>
        </button>
      </li>
    );
  };

  const removed = listedOr(p.settings, (s) => s.removed === true);
  const added = listedOr(p.settings, (s, a) => isAdded(s, ownKeys[a] === true));
  const groups: Array<[string, AgentId[]]> = [
    ["Conectados", listed.filter(connected)],
    ["Por conectar", listed.filter((a) => !connected(a))],
  ];

  return (
    <div className="agents-screen">
      <div className="agents-head">
        <QuotaRefreshLinks usage={p.usage} onRefresh={p.onRefresh} />
        <button type="button" className="btn btn-small" onClick={() => setAdding({})}>
          Agregar agente
        </button>
      </div>
      <div className="agents-body">
        <nav className="agents-list" aria-label="Agentes">
          {groups.map(([title, agents]) =>
            agents.length > 0 ? (
              <div key={title} role="group" aria-label={title}>
                <p className="settings-group-title">{title}</p>
                <ul>{agents.map(row)}</ul>
              </div>
            ) : null,
          )}
        </nav>
        <AgentDetail
          {...p}
          key={selected}
          agent={selected}
          status={status(selected)}
          modelLoad={models.loadOf(selected)}
          onRetryModels={() => models.retry(selected)}
          onInstallClick={(a) => (p.onInstall ? p.onInstall(a) : setAdding({ installing: a }))}
          onRemove={setRemoving}
        />
      </div>
      {adding ? (
        <AddAgentDialog
          agents={p.agents}
          email={p.email}
          removed={removed}
          added={added}
          calls={p.calls}
          openExternal={p.openExternal}
          installing={adding.installing}
          onConnect={(a) => p.onConnect?.(a)}
          onOpen={(a) => {
            setClicked(a);
            p.updateAgent(a, { enabled: true });
          }}
          onRestore={(a) => p.updateAgent(a, { removed: false, enabled: true })}
          onRefresh={p.onRefresh}
          onClose={() => setAdding(null)}
        />
      ) : null}
      {removing ? (
        <RemoveAgentDialog
          agent={removing}
          calls={p.calls}
          onDone={() => {
            p.updateAgent(removing, { removed: true, enabled: false });
            setClicked(null);
            void p.keys.refresh();
            p.onRefresh();
          }}
          onClose={() => setRemoving(null)}
        />
      ) : null}
    </div>
  );
}

function listedOr(settings: Record<AgentId, AgentSettings>, test: (s: AgentSettings, a: AgentId) => boolean): AgentId[] {
  return (Object.keys(settings) as AgentId[]).filter((a) => settings[a] && test(settings[a], a));
}

interface DetailProps extends AgentsScreenProps {
  agent: AgentId;
  status: { text: string; tone: string };
  modelLoad: ReturnType<ReturnType<typeof useModelLists>["loadOf"]>;
  onRetryModels: () => void;
  onInstallClick: (agent: AgentId) => void;
  onRemove: (agent: AgentId) => void;
}

function AgentDetail(p: DetailProps) {
  const { agent } = p;
  const entry = agentEntry(agent);
  const info = p.agents[agent];
  const settings = p.settings[agent];
  const job = p.jobs[agent];
  const working = p.working.includes(agent);
  const version = versionRow(agent, info, p.latest[agent], job);
  const candidate = CANDIDATE_AGENTS.includes(agent);
  return (
    <section className="agents-detail" aria-label={entry.name}>
      <h3 className="card-title">{entry.name}</h3>
      <p className="settings-row-description">{entry.role}</p>
      {/* The sign-in controls carry the status line themselves. */}
      {candidate || !p.renderAuth ? <p className={`agents-row-status tone-${p.status.tone}`}>{p.status.text}</p> : null}
      {candidate ? (
        <AcceptancePanel
          key={`${agent}:${p.identity?.userId ?? ""}:${p.identity?.generation ?? ""}`}
          agent={agent}
          installed={info?.installed === true}
          identity={p.identity}
          calls={p.calls}
        />
      ) : (
        p.renderAuth?.(agent)
      )}
      {info && !info.installed ? <NotInstalled {...p} info={info} job={job} /> : null}
      {version ? (
        <div className="settings-row agents-version">
          <span className="settings-row-label">Versión del CLI</span>
          <span>
            <span title={version.full}>{version.shown}</span>
            {version.after ? ` · ${version.after}` : null}
            {version.newer ? <span className="pill pill-warning">{`Nueva versión ${version.newer}`}</span> : null}
            {version.noUpdateNote ? ` · ${version.noUpdateNote}` : null}
          </span>
          {offersUpdate(agent, info) ? (
            <button
              type="button"
              className={`btn btn-small${version.newer ? " btn-primary" : ""}`}
              disabled={info?.enabled !== true || job?.kind === "updating" || p.working.length > 0}
              onClick={() => p.onUpdate(agent)}
            >
              {job?.kind === "updating" ? "Actualizando…" : "Actualizar"}
            </button>
          ) : null}
        </div>
      ) : null}
      <ModelsCard
        agent={agent}
        info={info}
        auth={p.auth[agent]}
        load={p.modelLoad}
        model={settings?.model ?? ""}
        favourites={p.favourites}
        onModel={(id) => p.updateAgent(agent, { model: id })}
        onFavourites={p.onFavourites}
        onRetry={p.onRetryModels}
      />
      <QuotaCard agent={agent} info={info} auth={p.auth[agent]} report={p.usage[agent]} model={settings?.model ?? null} />
      {isOwnKeyAgent(agent) && info?.installed === true && info.enabled === true ? (
        <OwnKeyCard
          id={agent}
          keys={p.keys}
          runs={p.runs}
          since={settings?.apiSince}
          limit={settings?.apiLimit}
          onChange={(change) => p.onOwnKeyChange(agent, change)}
        />
      ) : null}
      {agent === "ollama" ? p.localModels : null}
      {info?.enabled === true ? (
        <div className="card agents-remove">
          <p className="card-title">Quitar agente</p>
          <p className="settings-row-description">
            {info.installed
              ? `Si ya no vas a usar ${entry.name}, puedes quitarlo de Savrun o también desinstalarlo.`
              : `Si ya no vas a usar ${entry.name}, puedes quitarlo de Savrun.`}
          </p>
          <button type="button" className="btn btn-small" disabled={working} onClick={() => p.onRemove(agent)}>
            Quitar agente…
          </button>
        </div>
      ) : null}
    </section>
  );
}

function NotInstalled(p: DetailProps & { info: AgentInfo; job: AutoJobState | undefined }) {
  const { agent, info } = p;
  const entry = agentEntry(agent);
  const busy = isBusyJob(p.job) && p.job?.kind !== "updating";
  return (
    <div className="card card-dashed agents-missing">
      <p className="card-title">{`${entry.name} no está instalado`}</p>
      <p className="settings-row-description">{notInstalledText(agent, info)}</p>
      {NPX_ADAPTER_AGENTS.includes(agent) && !info.unavailableReason ? (
        <button type="button" className="btn btn-small btn-primary" onClick={() => p.openExternal(NODE_DOWNLOAD_URL)}>
          Descargar Node.js
        </button>
      ) : info.capabilities?.install === true ? (
        <button
          type="button"
          className="btn btn-small btn-primary"
          title={`Instala el CLI ${entry.cli} con su instalador oficial`}
          disabled={busy}
          onClick={() => p.onInstallClick(agent)}
        >
          {busy ? "Instalando…" : `Instalar ${entry.name}`}
        </button>
      ) : null}
      {agent === "ollama" && info.enabled === true ? (
        <button type="button" className="btn btn-small" onClick={() => p.openExternal(OLLAMA_DOWNLOAD_URL)}>
          Cómo hacerlo a mano
        </button>
      ) : null}
    </div>
  );
}
