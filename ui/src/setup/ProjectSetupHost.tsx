/**
 * The project set-up wizard as the frame opens it: its inputs read from the
 * lists, the start gate, the settings and the background jobs, and the
 * hooks that save through the data layer. One opening, one session: a new
 * account, project, thread or opening draws a new wizard.
 */
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { AGENT_CATALOG, CANDIDATE_AGENTS, isAgentId, notReadyReason, type AgentId } from "../base/agentCatalog";
import { describeFailure, failure } from "../base/errors";
import type { Readable } from "../base/frameHost";
import type { ProjectSetupTarget } from "../base/frameState";
import { identityKey, type Identity } from "../base/identity";
import type { Selection } from "../base/screens";
import { isPlainObject } from "../base/values";
import type { DataLayer } from "../data/dataLayer";
import { heldSignIn, type BackgroundJobs } from "../session/backgroundJobs";
import type { ProjectItem } from "../session/projectItems";
import type { SettingsStore } from "../session/settings";
import type { SidebarLists } from "../session/sidebarLists";
import type { StartGate } from "../session/startGate";
import { createSetupSession, readRoutingRules, readSkillRows, type AgentFacts, type SkillRow } from "./projectSetup";
import { ProjectSetupWizard } from "./ProjectSetupWizard";
import { readSetupChoice } from "./routing";

/** What the wizard needs of the frame, which the frame fills: its stores, and the project settings' save. */
export interface ProjectSetupFrame {
  readonly gate: StartGate;
  readonly settings: SettingsStore;
  readonly lists: SidebarLists;
  readonly db: Pick<DataLayer, "threads">;
  readonly ownKeys: { getSnapshot(): Partial<Record<string, boolean>> };
  /** The held sign-in answers, once the background jobs are attached. */
  readonly jobs: BackgroundJobs | null;
  readonly notices: { currentIdentity(): Identity | null };
  readonly navigation: { getSnapshot(): { selection: Selection }; select(selection: Selection): void };
  readonly dialogs: Readable<{ projectSetupTarget: ProjectSetupTarget | null }> & { closeProjectSetup(): void };
  readonly runs: { cappedAgents(): string[]; quotaExhausted(agent: string): boolean };
  /** Saves the project's brief and routing as its settings section does. */
  saveProject(project: ProjectItem, patch: Record<string, unknown>): Promise<void>;
}

type Frame = ProjectSetupFrame;

const NO_AUTH = {};
const noSubscribe = () => () => undefined;

export function ProjectSetupHost({ frame }: { frame: ProjectSetupFrame }) {
  const state = useSyncExternalStore(frame.dialogs.subscribe, frame.dialogs.getSnapshot);
  const target = state.projectSetupTarget;
  if (!target) return null;
  const key = `${identityKey(frame.notices.currentIdentity())}|${target.projectId}|${target.threadId ?? ""}|${target.n}`;
  return <ProjectSetupOpening key={key} frame={frame} target={target} />;
}

/** Agents ready for work whatever their enabled setting; Ollama also needs its chosen model installed. */
function readyAgents(frame: Frame, ollamaModels: readonly string[]): AgentId[] {
  const inventory = frame.gate.getSnapshot().agents;
  const settings = frame.settings.settings.agents;
  const capped = frame.runs.cappedAgents();
  const ownKeys = frame.ownKeys.getSnapshot();
  return AGENT_CATALOG.map((e) => e.id).filter((a) => {
    const reason = notReadyReason(a, {
      inventory: inventory[a],
      settings: { enabled: true, paused: settings[a]?.paused ?? false },
      capped: capped.includes(a),
      ownKey: ownKeys[a] === true,
      quotaExhausted: frame.runs.quotaExhausted(a),
      ...heldSignIn(frame, a),
    });
    if (reason !== null) return false;
    if (a !== "ollama") return true;
    const model = (settings.ollama?.model ?? "").trim();
    return inventory.ollama?.capabilities?.modelList === true && model !== "" && ollamaModels.includes(model);
  });
}

function ProjectSetupOpening({ frame, target }: { frame: Frame; target: ProjectSetupTarget }) {
  const gate = useSyncExternalStore(frame.gate.subscribe, frame.gate.getSnapshot);
  const settings = useSyncExternalStore(frame.settings.subscribe, frame.settings.getSnapshot);
  const jobs = useSyncExternalStore(frame.jobs?.subscribe ?? noSubscribe, () => frame.jobs?.getSnapshot().auth ?? NO_AUTH);
  const [opening] = useState(() => ({ identity: identityKey(frame.notices.currentIdentity()), project: frame.lists.getSnapshot().projects.find((p) => p.id === target.projectId) ?? null }));
  const [team, setTeam] = useState<AgentId[] | null | undefined>(target.threadId ? undefined : null);
  const [skills, setSkills] = useState<SkillRow[] | null>(null);
  const [skillsError, setSkillsError] = useState<string | null>(null);
  const [ollamaModels, setOllamaModels] = useState<string[]>([]);
  // The ready list is read at apply time with the models known then.
  const ollamaModelsNow = useRef<string[]>([]);
  ollamaModelsNow.current = ollamaModels;

  const [session] = useState(() =>
    createSetupSession({
      unchanged: () => {
        const { selection } = frame.navigation.getSnapshot();
        return (
          identityKey(frame.notices.currentIdentity()) === opening.identity &&
          frame.dialogs.getSnapshot().projectSetupTarget === target &&
          selection.project?.id === target.projectId &&
          (selection.thread?.id ?? null) === target.threadId
        );
      },
      project: (id) => {
        const p = frame.lists.getSnapshot().projects.find((x) => x.id === id);
        return p ? { id: p.id, brief: p.brief ?? "", routing_rules: p.routing_rules ?? [] } : null;
      },
      readyAgents: () => readyAgents(frame, ollamaModelsNow.current),
      enabled: (a) => frame.settings.settings.agents[a]?.enabled === true,
      saveProject: async (projectId, patch) => {
        const p = frame.lists.getSnapshot().projects.find((x) => x.id === projectId);
        if (!p) throw failure("PROJECT_SAVE_FAILED", "No se pudo guardar el proyecto.");
        await frame.saveProject(p, patch);
        const saved = frame.lists.getSnapshot().projects.find((x) => x.id === projectId);
        return { brief: saved?.brief ?? "", routing_rules: saved?.routing_rules ?? [] };
      },
      setThreadTeam: (threadId, agents) => frame.db.threads.update(threadId, { team: agents }),
      createThread: (projectId, agents) => frame.db.threads.create(projectId, "Nuevo hilo", agents),
      selectThread: (projectId, thread) => {
        const project = frame.lists.getSnapshot().projects.find((p) => p.id === projectId);
        frame.navigation.select({ project: { id: projectId, name: project?.name ?? "" }, thread, generalChat: false });
        void frame.lists.loadThreads(projectId);
      },
      enableAgents: (agents) => {
        const all = frame.settings.settings.agents;
        const next = { ...all };
        for (const a of agents) next[a] = { ...all[a], enabled: true };
        frame.settings.update({ agents: next });
      },
      recordProjectSetup: (projectId, setup) =>
        frame.settings.update({ projectSetup: { ...frame.settings.settings.projectSetup, [projectId]: setup } }),
      storeGeneralSetup: (setup) => frame.settings.update({ globalSetup: setup }),
      close: () => frame.dialogs.closeProjectSetup(),
    }),
  );
  useEffect(() => () => session.close(), [session]);

  useEffect(() => {
    let live = true;
    const project = opening.project;
    if (target.threadId) {
      frame.db.threads
        .get(target.threadId)
        .then((row) => live && setTeam(isPlainObject(row) && Array.isArray(row.team) ? row.team.filter(isAgentId) : null))
        .catch(() => live && setTeam(null));
    }
    if (project) {
      frame.gate.calls
        .call("skills_list", { dir: project.path })
        .then((answer) => live && setSkills(readSkillRows(answer)))
        .catch((err) => live && setSkillsError(describeFailure(err)));
    }
    const ollama = frame.gate.getSnapshot().agents.ollama;
    if (ollama?.installed && ollama.capabilities?.modelList === true) {
      frame.gate.calls
        .call("agent_models", { agent: "ollama" })
        .then((answer) => {
          const ids = (Array.isArray(answer) ? answer : []).flatMap((m) => (isPlainObject(m) && typeof m.id === "string" && m.id !== "" ? [m.id] : []));
          if (live) setOllamaModels(ids);
        })
        .catch(() => undefined);
    }
    return () => {
      live = false;
    };
  }, [frame, opening, target]);

  const project = opening.project;
  if (!project) return null;
  if (team === undefined) return null;

  const shown = AGENT_CATALOG.map((e) => e.id).filter((a) => !CANDIDATE_AGENTS.includes(a) && !settings.agents[a]?.removed);
  const facts: AgentFacts = {
    detection: gate.agentsDetected ? gate.agents : null,
    auth: jobs as AgentFacts["auth"],
    settings: settings.agents,
    ready: readyAgents(frame, ollamaModels),
  };
  return (
    <ProjectSetupWizard
      project={{ id: project.id, name: project.name, brief: project.brief ?? "", routing_rules: readRoutingRules(project.routing_rules) }}
      threadId={target.threadId}
      initialTeam={team}
      initialSetup={readSetupChoice(settings.projectSetup?.[project.id]) ?? readSetupChoice(settings.globalSetup)}
      generalExists={settings.globalSetup != null}
      agents={shown}
      facts={facts}
      skills={skills}
      skillsError={skillsError}
      skillsOff={settings.skillsOff ?? {}}
      onApply={(request) => session.apply(request)}
      onSkip={() => session.skip()}
    />
  );
}
