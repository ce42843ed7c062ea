/**
 * The four work screens of the thread feature: the thread ("work"),
 * "Pendientes", "Decisiones" and "Memoria". They read the lists, the
 * settings and the start gate from the page's shared stores; the frame
 * fills their host (`WorkScreensFrame`) with the selection and the ways
 * between screens, and with what the features beside the thread draw in
 * them (the sidebar's thread menus, the agents' route picker, the
 * workspace's project cards).
 */
import type { ListedSkill } from "../ipc/readers";
import { useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from "react";
import { AGENT_CATALOG, type AgentId } from "../base/agentCatalog";
import { describeFailure, failure } from "../base/errors";
import type { ItemFocus } from "../base/frameState";
import { useFrameHost, useReadable, type FrameHost, type Readable } from "../base/frameHost";
import { identityKey, type Identity } from "../base/identity";
import type { Screen, Selection } from "../base/screens";
import { Slot } from "../base/slots";
import { isPlainObject } from "../base/values";
import type { DataLayer, Row } from "../data/dataLayer";
import type { AccountCalls } from "../ipc/accountCalls";
import { SHELL_CALLS } from "../ipc/shell";
import { canSaveAsProposal, proposalTitleFrom, storeProposal, summaryOfContent } from "../orchestration/answers";
import { contextBreakdown, memoryTokens, sharedContextTokens, type DecisionItem, type MemoryItem, type Relay } from "../orchestration/context";
import { openDraft, useDrafts } from "../session/draftsStore";
import type { ThreadItem } from "../session/projectItems";
import { loadProposals, openProposal, useProposals } from "../session/proposalsStore";
import { useJobsState, useSession, type Session } from "../session/session";
import { AgentsCard } from "./AgentsCard";
import { ContextCard, ProjectSetupLine, setupStateOf, type SetupState } from "./ContextCard";
import type { RoutePicker } from "./Composer";
import type { SkillItem } from "./composerText";
import type { WorkSettings } from "./host";
import { PendingScreen } from "./PendingScreen";
import { useProjectReaders } from "./projectReaders";
import { useProjectShared } from "./projectShared";
import { readProposals } from "./proposals";
import { DecisionsScreen, MemoryScreen } from "./ReviewScreens";
import type { RunSlot } from "./slots";
import type { TeamOption } from "./TeamSelector";
import { ThreadView } from "./ThreadView";
import type { ThreadWork } from "./work";
import type { WorkState } from "./workCore";

/** A thread's menu, as the sidebar's thread menus open it. */
export type ThreadMenuState = { kind: "thread" | "move"; thread: ThreadItem; place: { x: number; y: number } };

declare module "../base/contribution" {
  interface Slots {
    /** The thread's menus, opened from its header: the sidebar's own, so both act alike. */
    threadMenus: { open: ThreadMenuState | null; onOpen(menu: ThreadMenuState | null): void; onRename(thread: ThreadItem): void };
    /** The side panel's project cards; they load with the work screens. */
    projectCards: ProjectCardsPlace;
  }
}

/** The project's run slots, as the project's cards hold one while a pull request is made. */
export interface ProjectCardsLeases {
  acquire(identity: Identity, projectId: string): unknown;
  holds(lease: unknown): boolean;
  release(lease: unknown): void;
  heldIn(projectId: string): boolean;
}

/** What the side panel hands the project cards the workspace feature draws there (its place `projectCards`). */
interface ProjectCardsPlace {
  thread: { messages: ReadonlyArray<{ meta?: unknown }>; hasMore: boolean } | null;
  project: { id: string; name: string; path: string };
  calls: AccountCalls;
  identity: Identity | null;
  filesOpen: boolean;
  onToggleFiles(open: boolean): void;
  leases: ProjectCardsLeases;
  busy: boolean;
  waitingFor: string | null;
  available(): boolean;
  onLeasesChanged(): void;
  /** The project's set-up state and its action, under the project's name. */
  setup?: ReactNode;
}

/** What the work screens need of the frame and of the features beside the thread, which the frame fills. */
export interface WorkScreensFrame {
  readonly work: ThreadWork;
  readonly db: DataLayer;
  readonly navigation: Readable<{ selection: Selection; focus: ItemFocus | null }>;
  select(selection: Selection): void;
  openScreen(screen: Screen): void;
  openSettings(tab?: string): void;
  /** The sidebar's "Agregar proyecto": the folder chooser, then the new project. */
  addProject(): void;
  /** The project set-up wizard over the open project. */
  openProjectSetup(projectId: string): void;
  /** An agent's sign-in dialog. */
  connectAgent(agent: AgentId): void;
  /** The screen marked the item it was asked to focus. */
  focusHandled(n: number): void;
  /** The thread's new title, as the sidebar's rename stores it. */
  renameThread(item: ThreadItem, title: string): void;
  /** The composer's "Quién responde" picker over these installed agents (a hook: called on every drawing). */
  useModelRoute(installed: AgentId[]): RoutePicker;
}

const str = (v: unknown) => (typeof v === "string" ? v : "");

/** The tokens the shared context of these rows takes (brief, memory and decisions in force). */
function contextTokens(brief: string, memory: Row[], decisions: Row[], limit: number): number {
  return sharedContextTokens({
    brief,
    memory: memory as unknown as MemoryItem[],
    decisions: decisions as unknown as DecisionItem[],
    relays: [],
    codeMap: [],
    artifacts: [],
    pending: [],
    requests: [],
    limit,
  });
}

/**
 * The "Contexto" card's figures: the brief, memory, decisions in force and
 * the hand-offs of the latest plan's done steps, measured as every agent's
 * prompt carries them.
 */
function sharedMeter(brief: string, memory: Row[], decisions: Row[], subtasks: readonly Row[], limit: number) {
  const relays: Relay[] = subtasks
    .filter((t) => t.status === "done" && str(t.handoff) !== "")
    .map((t) => ({ title: str(t.title), agent: str(t.agent), done_by: str(t.done_by) || null, handoff: str(t.handoff) }));
  const items = memory as unknown as MemoryItem[];
  const inForce = decisions.filter((d) => d.status === "vigente");
  const shared = {
    brief,
    memory: items,
    decisions: decisions as unknown as DecisionItem[],
    relays,
    codeMap: [],
    artifacts: [],
    pending: [],
    requests: [],
    limit,
  };
  return {
    rows: contextBreakdown(shared).rows,
    tokens: sharedContextTokens(shared),
    memoryOverHalf: memoryTokens(items) > limit / 2,
    decisions: inForce.map((d) => ({ code: str(d.code), title: str(d.title) })),
    memoryCount: memory.length,
  };
}

export function WorkScreen({ screen, frame }: { screen: Extract<Screen, "work" | "pending" | "decisions" | "memory">; frame: WorkScreensFrame }) {
  const session = useSession();
  const host = useFrameHost();
  const state = useReadable(frame.navigation);
  const lists = useSyncExternalStore(session.lists.subscribe, session.lists.getSnapshot);
  const settings = useSyncExternalStore(session.settings.subscribe, session.settings.getSnapshot) as unknown as WorkSettings;
  const gate = useSyncExternalStore(session.gate.subscribe, session.gate.getSnapshot);
  const work = useSyncExternalStore(frame.work.subscribe, frame.work.getSnapshot);
  const jobs = useJobsState();
  const sel = state.selection;
  const project = sel.project ? (lists.projects.find((p) => p.id === sel.project!.id) ?? null) : null;
  const chat = sel.generalChat;
  const projectPath = project?.path ?? (chat ? gate.chatDir : null);
  const projectId = sel.project?.id ?? null;
  const shared = useProjectShared(frame, projectId, chat);
  const version = work.dataVersion;
  const stored = useProposals().proposals;
  const proposals = useMemo(() => readProposals(stored), [stored]);
  const drafts = useDrafts().drafts;
  const pendingDrafts = useMemo(() => drafts.map((d) => d.id), [drafts]);
  const teams = useTeams(frame.db, version);
  const [menu, setMenu] = useState<ThreadMenuState | null>(null);
  const [renameAsk, setRenameAsk] = useState(0);
  const brief = str((project as unknown as Row | null)?.brief);
  const tokens = contextTokens(brief, shared.memory, shared.decisions, settings.contextLimit);
  const readers = useProjectReaders(projectPath);
  const projectNames = useMemo(() => Object.fromEntries(lists.projects.map((p) => [p.id, p.name])), [lists.projects]);
  const threadTitles = useMemo(() => Object.fromEntries(lists.projectThreads.map((t) => [t.id, t.title])), [lists.projectThreads]);
  const route = frame.useModelRoute(AGENT_CATALOG.filter((e) => gate.agents[e.id]?.installed).map((e) => e.id));

  if (screen === "pending") {
    return (
      <PendingScreen
        work={frame.work}
        db={frame.db}
        projects={projectNames}
        onOpenThread={(pid, threadId, title) => {
          const p = lists.projects.find((x) => x.id === pid);
          const isChat = pid === lists.chatProjectId;
          if (!p && !isChat) return;
          frame.select({ project: { id: pid, name: p?.name ?? "Chats" }, thread: { id: threadId, title }, generalChat: isChat });
          frame.openScreen("work");
        }}
      />
    );
  }
  if (screen === "decisions" && projectId) {
    return (
      <DecisionsScreen
        db={frame.db}
        projectId={projectId}
        version={version}
        threads={threadTitles}
        focus={state.focus?.kind === "decision" ? state.focus : null}
        onFocusHandled={() => state.focus && frame.focusHandled(state.focus.n)}
      />
    );
  }
  if (screen === "memory" && projectId) {
    return (
      <MemoryScreen
        db={frame.db}
        projectId={projectId}
        version={version}
        limit={settings.contextLimit}
        userName={settings.userName}
        usedTokens={(memory) => contextTokens(brief, memory, shared.decisions, settings.contextLimit)}
        focus={state.focus?.kind === "memoria" ? state.focus : null}
        onFocusHandled={() => state.focus && frame.focusHandled(state.focus.n)}
      />
    );
  }
  const tools = (Array.isArray(settings.mcpServers) ? settings.mcpServers : []).filter(isPlainObject).map((m) => {
    const name = str(m.name) || str(m.id);
    return { name, label: str(m.label) || name, on: settings.chatTools?.[name] === true };
  });
  const installed = AGENT_CATALOG.filter((e) => gate.agents[e.id]?.installed).map((e) => ({ id: e.id, short: frame.work.host.readiness(e.id).short }));
  const item = sel.thread ? session.lists.findThread(sel.thread.id) : undefined;
  const header = item
    ? {
        pinned: item.pinned_at === undefined || item.archived_at === undefined ? null : item.pinned_at !== null,
        onRename: (title: string) => frame.renameThread(item, title),
        onTogglePin: () => void session.lists.togglePin(item),
        onMenu: (place: { x: number; y: number }) => setMenu({ kind: "thread", thread: item, place }),
        renameSignal: renameAsk,
      }
    : null;
  return (
    <>
    <Slot name="threadMenus" props={{ open: menu, onOpen: setMenu, onRename: () => setRenameAsk((n) => n + 1) }} />
    <ThreadView
      work={frame.work}
      header={header}
      moveTargets={chat ? lists.projects.map((x) => ({ id: x.id, name: x.name })) : []}
      teams={teams}
      selection={sel}
      settings={settings}
      chat={chat}
      installed={installed}
      contextTokens={tokens}
      tools={tools.filter((t) => t.name)}
      projectPath={projectPath}
      loadSkills={async (dir) => readSkills(await session.gate.calls.call("skills_list", { dir }))}
      attach={(dir) => attachFiles(session, dir)}
      readers={readers}
      onOpenThread={(threadId) => {
        const t = session.lists.findThread(threadId);
        if (t && sel.project) frame.select({ ...sel, thread: { id: t.id, title: t.title } });
      }}
      onOpenMcpSettings={() => frame.openSettings("tools")}
      onAddProject={() => frame.addProject()}
      onConnectAgent={(agent) => frame.connectAgent(agent)}
      onOpenDecisions={() => frame.openScreen("decisions")}
      proposals={proposals}
      readProposal={async (p) => {
        if (p.content || !p.reference || !p.projectId) return p.content;
        return await session.gate.calls.call("read_artifact", { projectId: p.projectId, reference: p.reference });
      }}
      onOpenProposals={(id) => {
        openProposal(id);
        frame.openScreen("proposals");
      }}
      pendingDrafts={pendingDrafts}
      onReviewDraft={(id) => {
        openDraft(id);
        frame.openSettings("skills");
      }}
      onTeamPlan={(message, action) => void frame.work.queueTeamPlan(message, action)}
      onSaveAsProposal={(m) => void saveMessageAsProposal(frame, session, host, m, sel.project?.id ?? null)}
      route={route}
      aside={
        <>
          <AgentsCard
            rows={installed
              .filter((a) => session.settings.settings.agents[a.id]?.enabled === true)
              .map((a) => ({ id: a.id, auth: jobs.auth[a.id], report: jobs.usage[a.id], model: str(session.settings.settings.agents[a.id]?.model) || null }))}
          />
          {!chat && project ? (
            <ThreadAside
              frame={frame}
              work={work}
              threadId={sel.thread?.id ?? null}
              project={project}
              settings={settings}
              setup={
                <ProjectSetupLine
                  state={setupStateOf((settings.projectSetup as Record<string, unknown> | undefined)?.[project.id], settings.globalSetup)}
                  onAction={(state: SetupState) => (state === "own" ? frame.openSettings("p_agents") : frame.openProjectSetup(project.id))}
                />
              }
            />
          ) : null}
          {projectId ? (
            <ContextCard
              {...sharedMeter(brief, shared.memory, shared.decisions, work.thread.threadId === (sel.thread?.id ?? null) ? work.thread.subtasks : [], settings.contextLimit)}
              limit={settings.contextLimit}
              compressAt={typeof settings.compressAt === "number" ? settings.compressAt : 0}
              detailOpen={settings.asideCards?.ctxdetail === true}
              onDetail={(open) => session.settings.update({ asideCards: { ...settings.asideCards, ctxdetail: open } })}
              onOpenDecisions={() => frame.openScreen("decisions")}
              onOpenMemory={() => frame.openScreen("memory")}
            />
          ) : null}
        </>
      }
    />
    </>
  );
}

/**
 * The side panel's project cards: the files this thread's agents changed,
 * and the project with its pull request (a creation holds a run slot of the
 * project, so no request starts in it meanwhile).
 */
function ThreadAside(p: {
  frame: WorkScreensFrame;
  work: WorkState;
  threadId: string | null;
  project: { id: string; name: string; path: string };
  settings: WorkSettings;
  setup: ReactNode;
}) {
  const session = useSession();
  const { frame, work, threadId, project } = p;
  const identity = useFrameHost().currentIdentity();
  const thread = threadId && work.thread.threadId === threadId ? work.thread : null;
  const slots = frame.work.slots;
  const leases: ProjectCardsLeases = {
    acquire: (who, projectId) => slots.acquire(who, projectId, null, false),
    holds: (slot) => slots.has(slot as RunSlot) && !(slot as RunSlot).cancelled,
    release: (slot) => slots.release(slot as RunSlot),
    heldIn: (projectId) => slots.ofProject(projectId).length > 0,
  };
  return (
    <Slot
      name="projectCards"
      props={{
        thread,
        project,
        calls: session.gate.calls,
        identity,
        filesOpen: p.settings.asideCards?.files !== false,
        onToggleFiles: (open) => session.settings.update({ asideCards: { ...p.settings.asideCards, files: open } }),
        leases,
        busy: work.live.some((e) => e.projectId === project.id),
        waitingFor: work.live.find((e) => e.projectId === project.id)?.title ?? null,
        available: () => !frame.work.host.blocked() && !frame.work.host.firstRunUnderWay(),
        onLeasesChanged: () => void frame.work.drain(),
        setup: p.setup,
      }}
    />
  );
}

/** The account's agent teams, each marked whether a version of it is in force. */
function useTeams(db: Pick<DataLayer, "teams">, version: number): TeamOption[] {
  const identity = useFrameHost().currentIdentity();
  const [list, setList] = useState<TeamOption[]>([]);
  // Read again for another account, not for a new object of the same one.
  const who = identity ? identityKey(identity) : null;
  useEffect(() => {
    let live = true;
    if (who === null) return;
    Promise.all([db.teams.list(), db.teams.activeVersions()]).then(
      ([rows, active]) => {
        const inForce = new Set(active.map((v) => str(v.team_id)));
        if (live) setList(rows.filter((r) => str(r.id)).map((r) => ({ id: str(r.id), name: str(r.name) || "Equipo", active: inForce.has(str(r.id)) })));
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [db, who, version]);
  return list;
}

function readSkills(listed: readonly ListedSkill[]): SkillItem[] {
  return listed.slice(0, 500).map((r) => ({ id: r.id, name: r.name || r.id, description: r.description ?? "" })).filter((s) => s.id);
}

/** The shell's file chooser, then each chosen file copied into the project; one failure never stops the others. */
export async function attachFiles(frame: { readonly gate: { readonly calls: Pick<AccountCalls, "call"> } }, dir: string) {
  const chosen = await frame.gate.calls.call(SHELL_CALLS.openFiles, { options: { multiple: true, title: "Adjuntar archivos o un diseño" } }, { unbound: true });
  const sources = chosen.slice(0, 50);
  const files: Array<{ path: string; name?: string; kind?: string }> = [];
  const errors: string[] = [];
  for (const source of sources) {
    try {
      const attached = await frame.gate.calls.call("attach_file", { dir, source });
      if (!attached) throw failure("ATTACH_WITHOUT_PATH", "respuesta sin ruta");
      files.push(attached);
    } catch (err) {
      errors.push(`No se pudo adjuntar ${source}: ${describeFailure(err)}`);
    }
  }
  return { files, errors };
}

/**
 * "Guardar como propuesta": the agent's answer stored as a pending proposal
 * of its thread's project, the message marked with it, the store read again.
 */
async function saveMessageAsProposal(frame: WorkScreensFrame, session: Session, host: FrameHost, m: Row, openProject: string | null) {
  const threadId = str(m.thread_id);
  const projectId = (threadId ? session.lists.findThread(threadId)?.project_id : null) ?? openProject;
  if (!canSaveAsProposal(m) || !projectId) return;
  await host.guardAction(async () => {
    const commands = session.gate.calls.forAccount();
    const text = str(m.content);
    const doc = { title: proposalTitleFrom(text), summary: summaryOfContent(text), content: text };
    const stored = await storeProposal(commands, doc, { agent: str(m.agent), projectId, threadId });
    const meta = isPlainObject(m.meta) ? m.meta : {};
    await frame.db.messages.update(str(m.id), { meta: { ...meta, proposalDoc: stored } });
    await frame.work.loadThread(threadId || null);
    await loadProposals(commands);
  });
}
