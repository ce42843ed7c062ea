/**
 * The frame's four work screens, filled by the thread feature: the thread
 * ("work"), "Pendientes", "Decisiones" and "Memoria". The frame hands them
 * its lists, selection and settings; the feature does the rest.
 */
import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { AGENT_CATALOG } from "../base/agentCatalog";
import { describeFailure } from "../base/errors";
import type { Row } from "../data/dataLayer";
import { sharedContextTokens, type DecisionItem, type MemoryItem } from "../orchestration/context";
import { isPlainObject } from "../base/values";
import type { SkillItem } from "../thread/composerText";
import type { WorkSettings } from "../thread/host";
import { PendingScreen } from "../thread/PendingScreen";
import { DecisionsScreen, MemoryScreen } from "../thread/ReviewScreens";
import { readAttached } from "../thread/projectFiles";
import { ThreadView } from "../thread/ThreadView";
import { readProposals } from "../thread/proposals";
import { canSaveAsProposal, proposalTitleFrom, storeProposal, summaryOfContent } from "../orchestration/answers";
import { loadProposals, openProposal, useProposals } from "../proposals/proposalsStore";
import { openDraft, useDrafts } from "../proposals/draftsStore";
import type { TeamOption } from "../thread/TeamSelector";
import { normalizeTitle } from "../sidebar/sidebarRules";
import { ThreadMenus, type OpenThreadMenu } from "../sidebar/ThreadMenus";
import type { RunSlot } from "../thread/slots";
import type { WorkState } from "../thread/workCore";
import { ChangedFilesCard } from "../workspace/ChangedFilesCard";
import type { ProjectLeases } from "../workspace/pr";
import { PrCard, prCardKey } from "../workspace/PrCard";
import { AgentsCard } from "../thread/AgentsCard";
import { readinessOf } from "./workHost";
import { useModelRoute } from "./modelRoute";
import { useFrame, useJobsState, useNavigation } from "./FrameContext";
import { useProjectReaders } from "./projectReaders";
import { useProjectShared } from "./projectShared";
import { SHELL_CALLS } from "../ipc/shell";
import type { Screen } from "../base/screens";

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

export function WorkScreen({ screen }: { screen: Extract<Screen, "work" | "pending" | "decisions" | "memory"> }) {
  const frame = useFrame();
  const state = useNavigation();
  const lists = useSyncExternalStore(frame.lists.subscribe, frame.lists.getSnapshot);
  const settings = useSyncExternalStore(frame.settings.subscribe, frame.settings.getSnapshot) as unknown as WorkSettings;
  const gate = useSyncExternalStore(frame.gate.subscribe, frame.gate.getSnapshot);
  const work = useSyncExternalStore(frame.work.subscribe, frame.work.getSnapshot);
  const jobs = useJobsState();
  const sel = state.selection;
  const project = sel.project ? (lists.projects.find((p) => p.id === sel.project!.id) ?? null) : null;
  const chat = sel.generalChat;
  const projectPath = project?.path ?? (chat ? gate.chatDir : null);
  const projectId = sel.project?.id ?? null;
  const shared = useProjectShared(projectId, chat);
  const version = work.dataVersion;
  const stored = useProposals().proposals;
  const proposals = useMemo(() => readProposals(stored), [stored]);
  const drafts = useDrafts().drafts;
  const pendingDrafts = useMemo(() => drafts.map((d) => d.id), [drafts]);
  const teams = useTeams(version);
  const [menu, setMenu] = useState<OpenThreadMenu | null>(null);
  const [renameAsk, setRenameAsk] = useState(0);
  const brief = str((project as unknown as Row | null)?.brief);
  const tokens = contextTokens(brief, shared.memory, shared.decisions, settings.contextLimit);
  const readers = useProjectReaders(projectPath);
  const projectNames = useMemo(() => Object.fromEntries(lists.projects.map((p) => [p.id, p.name])), [lists.projects]);
  const threadTitles = useMemo(() => Object.fromEntries(lists.projectThreads.map((t) => [t.id, t.title])), [lists.projectThreads]);
  const route = useModelRoute(
    frame,
    AGENT_CATALOG.filter((e) => gate.agents[e.id]?.installed).map((e) => e.id),
  );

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
          frame.navigation.select({ project: { id: pid, name: p?.name ?? "Chats" }, thread: { id: threadId, title }, generalChat: isChat });
          frame.navigation.openScreen("work");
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
        onFocusHandled={() => state.focus && frame.navigation.focusHandled(state.focus.n)}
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
        onFocusHandled={() => state.focus && frame.navigation.focusHandled(state.focus.n)}
      />
    );
  }
  const tools = (Array.isArray(settings.mcpServers) ? settings.mcpServers : []).filter(isPlainObject).map((m) => {
    const name = str(m.name) || str(m.id);
    return { name, label: str(m.label) || name, on: settings.chatTools?.[name] === true };
  });
  const installed = AGENT_CATALOG.filter((e) => gate.agents[e.id]?.installed).map((e) => ({ id: e.id, short: readinessOf(frame, e.id).short }));
  const item = sel.thread ? frame.lists.findThread(sel.thread.id) : undefined;
  const header = item
    ? {
        pinned: item.pinned_at === undefined || item.archived_at === undefined ? null : item.pinned_at !== null,
        onRename: (title: string) => void frame.lists.renameThread(item, normalizeTitle(title)),
        onTogglePin: () => void frame.lists.togglePin(item),
        onMenu: (place: { x: number; y: number }) => setMenu({ kind: "thread", thread: item, place }),
        renameSignal: renameAsk,
      }
    : null;
  return (
    <>
    <ThreadMenus open={menu} onOpen={setMenu} onRename={() => setRenameAsk((n) => n + 1)} />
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
      loadSkills={async (dir) => readSkills(await frame.gate.calls.invokeWithIdentity("skills_list", { dir }))}
      attach={(dir) => attachFiles(frame, dir)}
      readers={readers}
      onOpenThread={(threadId) => {
        const t = frame.lists.findThread(threadId);
        if (t && sel.project) frame.navigation.select({ ...sel, thread: { id: t.id, title: t.title } });
      }}
      onOpenMcpSettings={() => frame.navigation.openSettings("tools")}
      onOpenDecisions={() => frame.navigation.openScreen("decisions")}
      proposals={proposals}
      readProposal={async (p) => {
        if (p.content || !p.reference || !p.projectId) return p.content;
        const answer = await frame.gate.calls.invokeWithIdentity("read_artifact", { projectId: p.projectId, reference: p.reference });
        return typeof answer === "string" ? answer : isPlainObject(answer) ? str(answer.content) : "";
      }}
      onOpenProposals={(id) => {
        openProposal(id);
        frame.navigation.openScreen("proposals");
      }}
      pendingDrafts={pendingDrafts}
      onReviewDraft={(id) => {
        openDraft(id);
        frame.navigation.openSettings("skills");
      }}
      onTeamPlan={(message, accion) => void frame.work.queueTeamPlan(message, accion)}
      onSaveAsProposal={(m) => void saveMessageAsProposal(frame, m, sel.project?.id ?? null)}
      route={route}
      aside={
        <>
          <AgentsCard
            rows={installed
              .filter((a) => frame.settings.settings.agents[a.id]?.enabled === true)
              .map((a) => ({ id: a.id, auth: jobs.auth[a.id], report: jobs.usage[a.id], model: str(frame.settings.settings.agents[a.id]?.model) || null }))}
          />
          {!chat && project ? (
            <ThreadAside work={work} threadId={sel.thread?.id ?? null} project={project} settings={settings} />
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
function ThreadAside(p: { work: WorkState; threadId: string | null; project: { id: string; name: string; path: string }; settings: WorkSettings }) {
  const frame = useFrame();
  const { work, threadId, project } = p;
  const identity = frame.notices.currentIdentity();
  const thread = threadId && work.thread.threadId === threadId ? work.thread : null;
  const slots = frame.work.slots;
  const leases: ProjectLeases<RunSlot> = {
    acquire: (who, projectId) => slots.acquire(who, projectId, null, false),
    holds: (slot) => slots.has(slot) && !slot.cancelled,
    release: (slot) => slots.release(slot),
    heldIn: (projectId) => slots.ofProject(projectId).length > 0,
  };
  return (
    <>
      {thread ? (
        <ChangedFilesCard
          messages={thread.messages}
          olderNotLoaded={thread.hasMore}
          dir={project.path}
          calls={frame.gate.calls}
          identity={identity}
          open={p.settings.asideCards?.files !== false}
          onToggle={(open) => frame.settings.update({ asideCards: { ...p.settings.asideCards, files: open } })}
        />
      ) : null}
      {identity ? (
        <section className="card side-card project-card">
          <p className="card-title">{project.name}</p>
          <PrCard
            key={prCardKey(identity, project.id, project.path)}
            identity={identity}
            projectId={project.id}
            dir={project.path}
            calls={frame.gate.calls}
            leases={leases as ProjectLeases}
            busy={work.live.some((e) => e.projectId === project.id)}
            waitingFor={work.live.find((e) => e.projectId === project.id)?.title ?? null}
            available={() => !frame.accounts.underWay() && !frame.dialogs.projectSetupOpen() && frame.gate.getSnapshot().firstRun === null}
            onLeasesChanged={() => void frame.work.drain()}
          />
        </section>
      ) : null}
    </>
  );
}

/** The account's agent teams, each marked whether a version of it is in force. */
function useTeams(version: number): TeamOption[] {
  const frame = useFrame();
  const identity = frame.notices.currentIdentity();
  const [list, setList] = useState<TeamOption[]>([]);
  useEffect(() => {
    let live = true;
    if (!identity) return;
    Promise.all([frame.db.teams.list(), frame.db.teams.activeVersions()]).then(
      ([rows, active]) => {
        const inForce = new Set(active.map((v) => str(v.team_id)));
        if (live) setList(rows.filter((r) => str(r.id)).map((r) => ({ id: str(r.id), name: str(r.name) || "Equipo", active: inForce.has(str(r.id)) })));
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [frame, identity?.userId, identity?.generation, version]); // eslint-disable-line react-hooks/exhaustive-deps
  return list;
}

function readSkills(answer: unknown): SkillItem[] {
  const rows = Array.isArray(answer) ? answer.slice(0, 500).filter(isPlainObject) : [];
  return rows.map((r) => ({ id: str(r.id), name: str(r.name) || str(r.id), description: str(r.description) })).filter((s) => s.id);
}

/** The shell's file chooser, then each chosen file copied into the project; one failure never stops the others. */
export async function attachFiles(frame: Pick<ReturnType<typeof useFrame>, "ipc" | "gate">, dir: string) {
  let chosen: unknown;
  try {
    chosen = await frame.ipc.invoke(SHELL_CALLS.openFiles, { options: { multiple: true, title: "Adjuntar archivos o un diseño" } });
  } catch (err) {
    throw new Error(describeFailure(err));
  }
  const sources = (Array.isArray(chosen) ? chosen : typeof chosen === "string" ? [chosen] : []).filter((s): s is string => typeof s === "string").slice(0, 50);
  const files: Array<{ path: string; name?: string; kind?: string }> = [];
  const errors: string[] = [];
  for (const source of sources) {
    try {
      const answer = await frame.gate.calls.invokeWithIdentity("attach_file", { dir, source });
      const attached = readAttached(answer, source);
      if (!attached) throw new Error("respuesta sin ruta");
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
async function saveMessageAsProposal(frame: ReturnType<typeof useFrame>, m: Row, openProject: string | null) {
  const threadId = str(m.thread_id);
  const projectId = (threadId ? frame.lists.findThread(threadId)?.project_id : null) ?? openProject;
  if (!canSaveAsProposal(m) || !projectId) return;
  await frame.notices.guardAction(async () => {
    const commands = frame.gate.calls.commandsFor();
    const text = str(m.content);
    const doc = { title: proposalTitleFrom(text), summary: summaryOfContent(text), content: text };
    const stored = await storeProposal(commands, doc, { agent: str(m.agent), projectId, threadId });
    const meta = isPlainObject(m.meta) ? m.meta : {};
    await frame.db.messages.update(str(m.id), { meta: { ...meta, proposalDoc: stored } });
    await frame.work.loadThread(threadId || null);
    await loadProposals(commands);
  });
}
