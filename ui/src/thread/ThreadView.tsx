/**
 * The work screen: one thread of the selected project (or a general chat),
 * its messages, the run in progress, the composer, and the side panel
 * whose cards later areas add to (`aside`).
 */
import { Fragment, useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { identityKey } from "../base/identity";
import { translate } from "../base/i18n";
import { AGENT_CATALOG, agentName, isAgentId, type AgentId, type TerminalLevel } from "../base/agentCatalog";
import { choosePermMode, effortOf, PERM_MODE_TEXT, permModeOf, setEffort, terminalLevel } from "../orchestration/settingsRules";
import type { Row } from "../data/dataLayer";
import { isPlainObject } from "../base/values";
import { PermissionCard, RequestCard, hhmm } from "./cards";
import { Composer, type RoutePicker } from "./Composer";
import type { SkillItem, ChatTool } from "./composerText";
import { canSaveAsProposal } from "../orchestration/answers";
import type { Attachment } from "../orchestration/request";
import type { FileReaders } from "./FileViews";
import type { WorkSelection, WorkSettings } from "./host";
import { needsToolSignIn, progressNotes, stepsTranscript, type LiveEntry } from "./live";
import { SIGN_IN_ACTION, SIGN_IN_HINT } from "../orchestration/signInHint";
import { CheckMessage, checksOf } from "./MessageChecks";
import { CaptureMessage, MessageAttachments, capturesOf } from "./MessageFiles";
import type { ThreadWork } from "./work";
import { canReopen, requestOf } from "./workRequests";
import { permOf } from "./threadStore";
import { ProposalCard } from "./ProposalCard";
import { DirectorCard } from "./DirectorCard";
import { AgentMessage, StepList } from "./AgentMessage";
import { chatPlaceholder, greeting, handoffLine, suggestionsFor, toolUseText } from "./threadRules";
import { toolLabels } from "../orchestration/runs";
import { leerTarjetaPlan, stepsForCard, cardOf, type PlanAction } from "../orchestration/teamPlanCard";
import { ThreadHeader, type ThreadHeaderActions } from "./ThreadHeader";
import { TeamSelector, type TeamOption } from "./TeamSelector";
import type { Proposal } from "./proposals";
import "./thread.css";

export const SUBTASK_LABELS: Record<string, string> = {
  pending: "Pendiente",
  running: "En curso",
  done: "Hecho",
  failed: "Falló",
  stopped: "En pausa",
  skipped: "Omitida",
};

const str = (v: unknown) => (typeof v === "string" ? v : "");
/** A team's label in the header: its name, after "Equipo" unless the name already says it. */
const teamLabel = (name: string) => (/^equipo\b/i.test(name.trim()) ? name.trim() : `Equipo ${name}`.trim());
const metaOf = (m: Row): Row => (isPlainObject(m.meta) ? m.meta : {});

export interface ThreadViewProps {
  work: ThreadWork;
  selection: WorkSelection;
  settings: WorkSettings;
  chat: boolean;
  /** Agents installed on this machine, with their short not-ready state. */
  installed: Array<{ id: AgentId; short: string | null }>;
  contextTokens: number;
  tools: ChatTool[];
  loadSkills: (dir: string) => Promise<SkillItem[]>;
  attach: (dir: string) => Promise<{ files: Attachment[]; errors: string[] }>;
  /** The open project's file readers (viewer, thumbnails), bound to its folder and the account. */
  readers?: FileReaders | null;
  projectPath: string | null;
  onOpenThread: (threadId: string) => void;
  onOpenMcpSettings: () => void;
  onOpenDecisions: () => void;
  /** The frame's rename, pin and menu of the shown thread (none for a thread not created yet). */
  header?: ThreadHeaderActions | null;
  /** Projects a general chat may move to. */
  moveTargets?: Array<{ id: string; name: string }>;
  /** The account's agent teams, for the thread's team selector. */
  teams?: TeamOption[];
  /** The account's proposals, for the cards of answers saved as one. */
  proposals?: Proposal[];
  /** A proposal's document (its private result). */
  readProposal?: (p: Proposal) => Promise<string>;
  /** Opens the Propuestas screen on the given proposal. */
  onOpenProposals?: (id: string) => void;
  /** The ids of the skill drafts still waiting for review. */
  pendingDrafts?: readonly string[];
  /** "Revisar" on an answer whose skill proposal is still a pending draft. */
  onReviewDraft?: (draftId: string) => void;
  /** "Guardar como propuesta" on a long agent answer. */
  onSaveAsProposal?: (m: Row) => void;
  /** Cards later areas put in the side panel (changes, pull request …). */
  aside?: ReactNode;
  /** In a chat, the composer's "Quién responde" picker, brought by the frame. */
  route?: RoutePicker;
  /** Runs, or continues, a team plan card of the thread. */
  onTeamPlan?: (message: Row, action: PlanAction) => void;
  /** "Conectar <Agente>" in the hand-off question of an agent without a session. */
  onConnectAgent?: (agent: AgentId) => void;
  /** "Agregar proyecto" on the card shown while no project is open. */
  onAddProject?: () => void;
}

/** How long a message search found stays marked. */
const MESSAGE_MARK_MS = 2_000;

export function ThreadView(p: ThreadViewProps) {
  const { work, selection, settings } = p;
  const state = useSyncExternalStore(work.subscribe, work.getSnapshot);
  const threadId = selection.thread?.id ?? null;
  const projectId = selection.project?.id ?? null;
  useEffect(() => {
    void work.loadThread(threadId);
  }, [work, threadId]);
  // A message search found is scrolled to and stays marked a moment.
  const markedN = state.markedMessage?.n ?? null;
  useEffect(() => {
    const mark = work.getSnapshot().markedMessage;
    if (!mark) return;
    requestAnimationFrame(() =>
      [...document.querySelectorAll<HTMLElement>("[data-message-id]")].find((el) => el.dataset.messageId === mark.id)?.scrollIntoView?.({ block: "center" }),
    );
    const timer = setTimeout(() => work.clearMarkedMessage(mark.n), MESSAGE_MARK_MS);
    return () => clearTimeout(timer);
  }, [work, markedN]);

  const t = state.thread.threadId === threadId ? state.thread : null;
  const messages = t?.messages ?? [];
  const live = threadId ? (state.live.find((e) => e.threadId === threadId) ?? null) : null;
  const list = useRef<HTMLDivElement>(null);
  const scope = `${identityKey(work.host.currentIdentity())}|${projectId ?? ""}|${threadId ?? ""}`;
  const onListScroll = useFollowNewest(list, {
    scope,
    first: messages.length ? String(messages[0]!.id) : null,
    last: messages.length ? String(messages[messages.length - 1]!.id) : null,
    runId: live?.working?.runId ?? null,
    olderLoading: t?.olderLoading === true,
  });

  if (!selection.project) {
    return (
      <div className="card thread-empty">
        <p className="card-title">Empieza con un proyecto</p>
        <p>Un proyecto es una carpeta de trabajo. Los agentes trabajan dentro de ella y comparten su brief, memoria y decisiones.</p>
        {p.onAddProject ? (
          <p>
            <button type="button" className="btn btn-primary" onClick={p.onAddProject}>
              Agregar proyecto
            </button>
          </p>
        ) : null}
      </div>
    );
  }
  const marked = t ? state.markedMessage : null;
  const blocker = projectId ? work.blockerOf(projectId, threadId) : null;
  const queued = state.pending.filter((e) => (threadId ? e.target.thread?.id === threadId : e.target.project.id === projectId && !e.target.thread));
  const failures = state.failures.filter((f) => (threadId ? f.entry.target.thread?.id === threadId : f.entry.target.project.id === projectId));
  const busy = live !== null || (queued.length > 0 && blocker !== null);
  const effort = effortOf(settings, threadId, projectId);
  const handoff = state.handoffs.find((h) => h.threadId === null || h.threadId === threadId) ?? null;
  const enabled = AGENT_CATALOG.filter((e) => (settings.agents[e.id] as { enabled?: boolean } | undefined)?.enabled).map((e) => e.id);
  const available = work.availableAgents();
  const pendingRequests = messages.map(requestOf).filter((r) => r?.status === "pendiente");
  const width = { narrow: 640, medium: 760, wide: 940 }[settings.chatWidth] ?? 760;
  const teamId = projectId && !p.chat ? work.teamOf(projectId, threadId) : null;
  const team = teamId ? (p.teams?.find((x) => x.id === teamId) ?? { id: teamId, name: "" }) : null;
  const teamSaving = threadId !== null && state.savingTeams.includes(threadId);
  const moveTargets = p.moveTargets ?? [];
  const asideOpen = settings.asideOpen !== false;
  const proposalCard = (m: Row) => {
    const doc = metaOf(m).proposalDoc;
    const proposal = isPlainObject(doc) ? p.proposals?.find((x) => x.id === doc.id) : undefined;
    if (!proposal || !projectId) {
      if (!p.onSaveAsProposal || !canSaveAsProposal(m)) return null;
      return (
        <button
          type="button"
          className="btn btn-small btn-ghost"
          title="Guárdala en Propuestas para aprobarla o pasársela a un agente después"
          onClick={() => p.onSaveAsProposal?.(m)}
        >
          Guardar como propuesta
        </button>
      );
    }
    return (
      <ProposalCard
        proposal={proposal}
        agents={available}
        mode={permModeOf(settings, threadId)}
        onOpen={() => p.onOpenProposals?.(proposal.id)}
        onRun={async (mode, orchestrator) => {
          const document = await work.host.guardAction(() => (p.readProposal ? p.readProposal(proposal) : Promise.resolve(proposal.content)));
          if (document === undefined) return;
          await work.executeProposal(proposal, document, { projectId: proposal.projectId ?? projectId, mode, orchestrator });
        }}
      />
    );
  };

  const draftNote = (m: Row) => {
    const proposes = metaOf(m).proposes;
    if (!isPlainObject(proposes) || typeof proposes.id !== "string" || !p.onReviewDraft) return null;
    const id = proposes.id;
    if (!p.pendingDrafts?.includes(id)) return null;
    return (
      <p className="msg-draft">
        Propuso la skill «{str(proposes.name)}».{" "}
        <button type="button" className="btn btn-small" onClick={() => p.onReviewDraft?.(id)}>
          Revisar
        </button>
      </p>
    );
  };

  const directorCard = (m: Row) => {
    const card = cardOf(m);
    if (!card) return null;
    const id = String(m.id);
    const known = state.planSteps[id];
    // Steps a run of this page wrote are shown as they are while the thread works; read back, a running step is paused.
    const steps = known ? stepsForCard(known.rows, known.live && live !== null) : [];
    return (
      <DirectorCard
        message={m}
        card={card}
        plan={card.tipo === "plan" ? leerTarjetaPlan(m.meta) : null}
        steps={steps}
        queued={queued.some((e) => e.planEquipo?.mensajeId === id)}
        onTeamPlan={p.onTeamPlan}
        permMode={{ mode: permModeOf(settings, threadId), label: PERM_MODE_TEXT[permModeOf(settings, threadId)].label }}
      />
    );
  };

  return (
    <div className="thread-view">
      <div className="thread-main" style={{ maxWidth: width }}>
        {p.chat && !threadId ? null : (
          <ThreadHeader
            title={selection.thread?.title || "Nuevo hilo"}
            place={p.chat ? "Chat general" : selection.project.name}
            status={
              live?.working
                ? `${agentName(live.working.agent)} trabajando`
                : team
                  ? teamLabel(team.name)
                  : settings.routeMode === "direct"
                    ? `Directo · ${agentName(settings.defaultAgent)}`
                    : `Orquesta ${agentName(settings.planner)} · Automático`
            }
            renamable={threadId !== null && live === null}
            actions={threadId ? (p.header ?? null) : null}
            teamSelector={
              p.chat || !p.teams ? null : (
                <TeamSelector teams={p.teams} current={teamId} saving={teamSaving} onChoose={(id) => void work.setThreadTeam(selection.project!.id, threadId, id)} />
              )
            }
            moveTargets={p.chat && threadId && !live ? moveTargets : []}
            onMove={(target) => threadId && void work.moveChat(target, selection.thread!)}
            asideOpen={asideOpen}
            onAside={(open) => work.host.updateSettings({ asideOpen: open })}
          />
        )}
        <div ref={list} className="thread-messages" role="log" aria-label="Mensajes" onScroll={onListScroll}>
          {t?.hasMore ? (
            <button type="button" className="btn btn-small btn-ghost" disabled={t.olderLoading} onClick={() => void work.loadOlder()}>
              {t.olderLoading ? "Cargando…" : t.olderError ? `Reintentar · ${t.olderError}` : "Cargar mensajes anteriores"}
            </button>
          ) : null}
          {messages.length === 0 && !t?.loading ? (
            p.chat ? (
              <div className="thread-hint chat-greeting">
                <h2>{greeting(settings.userName)}</h2>
                <p className="muted">Un chat sin carpetas ni proyecto. El orquestador elige al agente según lo que pidas.</p>
              </div>
            ) : (
              <p className="muted thread-hint">
                Escribe al equipo. El orquestador divide la tarea y elige al agente más apto para cada parte; usa @claude, @codex o @antigravity para asignarla tú.
              </p>
            )
          ) : null}
          {messages.map((m) => (
            <div key={String(m.id)} data-message-id={String(m.id)} className={marked?.id === String(m.id) ? "msg-found marked" : "msg-found"}>
              <MessageView
                message={m}
                showRoutes={settings.showRoutes}
                waiting={state.waitingPerms.includes(String(m.id))}
                running={live !== null}
                work={work}
                projectId={projectId}
                readers={p.readers ?? null}
                onOpenDecisions={p.onOpenDecisions}
                proposalCard={(m) => (
                  <>
                    {proposalCard(m)}
                    {draftNote(m)}
                  </>
                )}
                directorCard={directorCard}
              />
            </div>
          ))}
          {live ? <LiveRunView entry={live} onOpenMcpSettings={p.onOpenMcpSettings} /> : null}
        </div>
        <Composer
          busy={busy}
          elsewhere={
            !live && blocker && blocker.threadId !== threadId
              ? { title: blocker.title, go: () => blocker.threadId && p.onOpenThread(blocker.threadId) }
              : null
          }
          enabled={enabled}
          available={available}
          installed={p.installed}
          planner={settings.planner}
          chat={p.chat}
          director={team !== null}
          saving={teamSaving}
          permMode={permModeOf(settings, threadId)}
          onPerm={(mode) => work.host.updateSettings((s) => choosePermMode(s, mode, threadId))}
          effort={effort}
          tools={p.tools}
          queued={queued}
          failures={failures}
          contextTokens={p.contextTokens}
          loadSkills={() => (p.projectPath ? p.loadSkills(p.projectPath) : Promise.resolve([]))}
          attach={() => (p.projectPath ? p.attach(p.projectPath) : Promise.resolve({ files: [], errors: [] }))}
          readers={p.readers ?? null}
          onSend={(text, opts) => work.sendMessage(text, opts)}
          onStop={() => void work.stopRequest(live?.key ?? blocker?.slotId ?? null)}
          onEffort={(level) => work.host.updateSettings((s) => setEffort(s, level, threadId, projectId))}
          onPlanner={(agent) => work.host.updateSettings({ planner: agent })}
          onToggleTool={(name) => work.host.updateSettings((s) => ({ chatTools: { ...s.chatTools, [name]: true } }))}
          onRemoveQueued={(id) => work.removeQueued(id)}
          onDismissFailure={(id) => work.dismissFailure(id)}
          route={p.route}
          placeholder={chatPlaceholder(p.chat, messages.length > 0)}
          starters={t?.loading ? [] : suggestionsFor({ chat: p.chat, messages, hasMore: t?.hasMore ?? false, subtasks: t?.subtasks ?? [] })}
        />
      </div>
      {asideOpen ? (
      <aside className="thread-aside" aria-label="Panel del hilo">
        <button type="button" className="btn btn-small btn-ghost" title="Ocultar panel" onClick={() => work.host.updateSettings({ asideOpen: false })}>
          ✕ Cerrar panel
        </button>
        {p.chat && threadId ? (
          <div className="card">
            <p className="card-title">Chat general</p>
            <p className="muted">Este hilo no tiene proyecto, plan ni archivos. Muévelo a un proyecto para ver memoria, decisiones y cambios.</p>
            {moveTargets.map((target) => (
              <button key={target.id} type="button" className="btn btn-small" disabled={live !== null} onClick={() => void work.moveChat(target.id, selection.thread!)}>
                {target.name}
              </button>
            ))}
          </div>
        ) : null}
        {!p.chat ? <PlanCard subtasks={stepsForCard(t?.subtasks ?? [], live !== null)} /> : null}
        {pendingRequests.length > 0 ? (
          <div className="card">
            <p className="card-title">Solicitudes de los agentes</p>
            <p className="muted">{pendingRequests.length} por decidir</p>
            <ul>
              {pendingRequests.map((r, i) => (
                <li key={i}>
                  {r!.text}
                  {r!.risky ? " · riesgo alto" : ""}
                </li>
              ))}
            </ul>
            <p className="muted">Apruébalas o recházalas en su tarjeta del hilo.</p>
          </div>
        ) : null}
        {p.aside}
      </aside>
      ) : null}
      {handoff ? (
        <HandoffDialog
          key={handoff.id}
          ask={handoff}
          onAnswer={(agent, auto) => work.answerHandoff(handoff.id, agent, auto)}
          onConnect={p.onConnectAgent}
          levelOf={(agent) => terminalLevel(settings, agent, projectId)}
        />
      ) : null}
    </div>
  );
}

/**
 * The list's place across updates: it goes to the newest message when the
 * scope (account, project, thread) changed, or when a new last message or
 * a new run appeared (not while an older page loads); after an older page
 * came in, the message that was first in view stays where it was.
 */
function useFollowNewest(
  list: { current: HTMLDivElement | null },
  now: { scope: string; first: string | null; last: string | null; runId: string | null; olderLoading: boolean },
) {
  const seen = useRef<{ scope: string; first: string | null; last: string | null; runId: string | null; anchor: { id: string; top: number } | null } | null>(null);
  // Held at the newest message after a jump until the reader scrolls away: a message that grows once drawn (its Markdown arrives later) keeps it there.
  const atEnd = useRef(false);
  const sizes = useRef<ResizeObserver | null>(null);
  useEffect(() => () => sizes.current?.disconnect(), []);
  useLayoutEffect(() => {
    const el = list.current;
    const before = seen.current;
    if (el) {
      const toBottom =
        !before ||
        before.scope !== now.scope ||
        (!now.olderLoading && ((now.last !== null && now.last !== before.last) || (now.runId !== null && now.runId !== before.runId)));
      if (toBottom) {
        el.scrollTop = el.scrollHeight;
        atEnd.current = true;
      } else if (before.anchor && now.first !== before.first) {
        const row = [...el.querySelectorAll<HTMLElement>("[data-message-id]")].find((r) => r.dataset.messageId === before.anchor!.id);
        if (row) el.scrollTop += row.getBoundingClientRect().top - el.getBoundingClientRect().top - before.anchor.top;
      }
      if (!sizes.current && typeof ResizeObserver !== "undefined") {
        sizes.current = new ResizeObserver(() => {
          const shown = list.current;
          if (shown && atEnd.current) shown.scrollTop = shown.scrollHeight;
        });
      }
      // Another thread's rows are let go.
      if (before && before.scope !== now.scope) sizes.current?.disconnect();
      for (const row of el.children) sizes.current?.observe(row);
    }
    seen.current = { scope: now.scope, first: now.first, last: now.last, runId: now.runId, anchor: el ? firstInView(el) : null };
  });
  // The reader's own scrolling moves the place to keep.
  return () => {
    const el = list.current;
    if (!el) return;
    atEnd.current = el.scrollHeight - el.scrollTop - el.clientHeight < 8;
    if (seen.current) seen.current.anchor = firstInView(el);
  };
}

/** The first message whose box reaches into the list's view, with its offset from the list's top. */
function firstInView(el: HTMLElement): { id: string; top: number } | null {
  const top = el.getBoundingClientRect().top;
  for (const row of el.querySelectorAll<HTMLElement>("[data-message-id]")) {
    const box = row.getBoundingClientRect();
    if (box.bottom > top) return { id: row.dataset.messageId ?? "", top: box.top - top };
  }
  return null;
}

function PlanCard({ subtasks }: { subtasks: Row[] }) {
  const done = subtasks.filter((s) => s.status === "done").length;
  return (
    <div className="card">
      <p className="card-title">
        Plan <span className="muted">{subtasks.length ? `${done} de ${subtasks.length}` : "—"}</span>
      </p>
      {subtasks.length === 0 ? (
        <p className="muted">Aún no hay tareas en este hilo.</p>
      ) : (
        <ul className="plan-list">
          {subtasks.map((s) => (
            <li key={String(s.id)} title={`${str(s.title)} · ${SUBTASK_LABELS[str(s.status)] ?? str(s.status)}`} data-status={str(s.status)}>
              {str(s.title)} <span className="muted">{agentName(str(s.done_by) || str(s.agent))}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function MessageView({
  message: m,
  showRoutes,
  waiting,
  running,
  work,
  projectId,
  readers,
  onOpenDecisions,
  proposalCard,
  directorCard,
}: {
  message: Row;
  showRoutes: boolean;
  waiting: boolean;
  running: boolean;
  work: ThreadWork;
  projectId: string | null;
  readers: FileReaders | null;
  onOpenDecisions: () => void;
  proposalCard: (m: Row) => ReactNode;
  directorCard: (m: Row) => ReactNode;
}) {
  const kind = str(m.kind);
  const meta = metaOf(m);
  const request = kind === "system" ? requestOf(m) : null;
  if (request) {
    return (
      <RequestCard
        request={request}
        at={m.created_at}
        running={running}
        onResolve={(action, result) => void work.resolveRequest(m, action, result, projectId)}
        onReopen={request.status !== "pendiente" && canReopen(request) ? () => void work.reopenRequest(m) : null}
      />
    );
  }
  if (kind === "system" && permOf(m)) {
    return <PermissionCard message={m} waiting={waiting} onAnswer={(a) => void work.resolvePermission(m, a)} />;
  }
  if (kind === "user") {
    return (
      <div className="msg msg-user">
        <p className="msg-text">{str(m.content)}</p>
        <MessageAttachments files={meta.files} readers={readers} />
        <p className="msg-foot">Tú · {hhmm(m.created_at)}</p>
      </div>
    );
  }
  if (kind === "system" && Array.isArray(meta.checks)) return <CheckMessage text={str(m.content)} checks={checksOf(meta.checks)} />;
  if (kind === "system" && Array.isArray(meta.captures)) {
    return <CaptureMessage text={str(m.content)} error={meta.tone === "error"} captures={capturesOf(meta.captures)} readers={readers} />;
  }
  const director = kind === "system" ? directorCard(m) : null;
  if (director) return director;
  if ((kind === "route" && showRoutes) || kind === "system") {
    return (
      <p className={`msg-line${meta.tone === "error" ? " error" : ""}`} data-kind={kind}>
        <span className="msg-tag">{kind === "route" ? "ORQUESTADOR" : "SISTEMA"}</span> <NoteLines text={str(m.content)} />
      </p>
    );
  }
  if (kind === "agent" && isAgentId(m.agent)) {
    return <AgentMessage message={m} after={proposalCard(m)} loadSteps={(id) => work.messageSteps(id)} />;
  }
  if (kind === "decision" && isPlainObject(meta.decision)) {
    const d = meta.decision;
    return (
      <div className="card decision-card">
        <p className="card-title">
          {str(d.code)} · Decisión registrada
        </p>
        <p>{str(d.title)}</p>
        {str(d.proposedBy) || str(d.approvedBy) ? (
          <p className="muted">
            Propuesta por {str(d.proposedBy) || "un agente"}
            {str(d.approvedBy) ? ` · ${str(d.approvedBy)}` : ""}
          </p>
        ) : null}
        <button type="button" className="btn btn-small btn-ghost" onClick={onOpenDecisions}>
          Ver registro
        </button>
      </div>
    );
  }
  const relay = kind === "handoff" ? handoffLine(m) : null;
  if (relay) {
    return (
      <p className="msg-line msg-relay" data-kind="handoff">
        <span className="msg-tag">relevo</span> <AgentMark agent={str(meta.from)} />
        <AgentMark agent={str(meta.to)} /> {relay.head} · {hhmm(m.created_at)}
        {relay.transferred ? ` · ${relay.transferred}` : null}
      </p>
    );
  }
  return null;
}

/** An agent's colour dot, named for a reader. */
function AgentMark({ agent }: { agent: string }) {
  return <span className="agent-dot" title={agentName(agent)} style={{ background: `var(--a-${agent})` }} />;
}

/** A note's text with its own line breaks kept (a list of commits under its heading, for example). */
export function NoteLines({ text }: { text: string }) {
  const lines = text.split("\n");
  return (
    <>
      {lines.map((line, i) => (
        <Fragment key={i}>
          {i > 0 ? <br /> : null}
          {line}
        </Fragment>
      ))}
    </>
  );
}

export function LiveRunView({ entry, onOpenMcpSettings }: { entry: LiveEntry; onOpenMcpSettings: () => void }) {
  const agent = entry.working?.agent ?? null;
  const last = entry.tools[entry.tools.length - 1];
  return (
    <div className="msg msg-agent live-run" aria-live="polite">
      <p className="msg-head">
        {agent ? agentName(agent) : "Orquestador"} <span className="pill">{translate("chat.trabajando")}</span>
        {last ? (
          <span className="muted" title={`Hasta ahora usó: ${entry.tools.map((t) => t.key).join(", ")}`}>
            {" "}
            {toolUseText(toolLabels([last], [])[0]!)}
            {entry.tools.length > 1 ? ` · +${entry.tools.length - 1}` : ""}
          </span>
        ) : null}
      </p>
      {needsToolSignIn(entry.proc.lines) ? (
        <p className="card-warning" role="status">
          {SIGN_IN_HINT}{" "}
          <button type="button" className="link" onClick={onOpenMcpSettings}>
            {SIGN_IN_ACTION}
          </button>
        </p>
      ) : null}
      {entry.proc.lines.length > 0 ? (
        <div className="live-steps">
          <StepList lines={entry.proc.lines} />
          <button type="button" className="btn btn-small btn-ghost" onClick={() => void navigator.clipboard?.writeText(stepsTranscript(entry.proc))}>
            Copiar pasos
          </button>
        </div>
      ) : entry.working?.planning ? (
        // The planner's output is its plan, not text to read; its progress notes are shown as they arrive.
        (() => {
          const notes = progressNotes(entry.live);
          return notes.length > 0 ? (
            <div className="live-steps">
              <ol>
                {notes.map((n, i) => (
                  <li key={i}>{n}</li>
                ))}
              </ol>
            </div>
          ) : (
            <p className="typing">Planeando…</p>
          );
        })()
      ) : entry.live ? (
        <pre className="live-text">{entry.live.slice(-1500)}</pre>
      ) : (
        <p className="typing" aria-label="Escribiendo">
          …
        </p>
      )}
    </div>
  );
}

/** The failure label of a run without a signed-in session. */
const NO_SESSION = "sin sesión iniciada";
const TERMINAL_NOTE: Partial<Record<TerminalLevel, string>> = { project: " Puede compilar y probar.", network: " Puede usar la terminal con red y SSH." };

function HandoffDialog({
  ask,
  onAnswer,
  onConnect,
  levelOf,
}: {
  ask: ThreadWork["state"]["handoffs"][number];
  onAnswer: (agent: AgentId | null, auto: boolean) => void;
  onConnect?: (agent: AgentId) => void;
  levelOf: (agent: AgentId) => TerminalLevel;
}) {
  const q = ask.question;
  const [chosen, setChosen] = useState<AgentId | null>(q.candidates[0] ?? null);
  const [auto, setAuto] = useState(false);
  const name = agentName(q.from);
  return (
    <div className="modal-backdrop">
      <div className="card modal" role="dialog" aria-label="Relevo necesario">
        <p className="card-title">Relevo necesario</p>
        <p>{name} no pudo continuar</p>
        <p>
          Motivo: {q.reason}. La subtarea «{q.subtaskTitle}» quedó interrumpida. ¿Quién continúa?
        </p>
        {q.reason === NO_SESSION && onConnect ? (
          <p>
            <button type="button" className="btn btn-small" onClick={() => onConnect(q.from)}>
              Conectar {name}
            </button>{" "}
            <span className="muted">Inicia sesión y luego elige «Esperar» para reintentar con él.</span>
          </p>
        ) : null}
        {q.candidates.map((c, i) => {
          const entry = AGENT_CATALOG.find((e) => e.id === c);
          return (
            <label key={c} className="composer-choice">
              <input type="radio" name="relevo" checked={chosen === c} onChange={() => setChosen(c)} /> {agentName(c)}
              {i === 0 ? <span className="pill">Sugerido</span> : null}
              <span className="muted">
                {entry?.cost === 0 ? "local · sin costo" : "suscripción"}
                {entry?.role ? ` · ${entry.role}` : ""}
                {TERMINAL_NOTE[levelOf(c)] ?? ""}
              </span>
            </label>
          );
        })}
        {q.transfer.length > 0 ? (
          <div>
            <p className="muted">Se transfiere</p>
            <ul>
              {q.transfer.map((x, i) => (
                <li key={i}>{x}</li>
              ))}
            </ul>
          </div>
        ) : null}
        <label>
          <input type="checkbox" checked={auto} onChange={(e) => setAuto(e.target.checked)} /> Relevar automáticamente la próxima vez
        </label>
        <div className="card-actions">
          <button type="button" className="btn btn-small btn-ghost" onClick={() => onAnswer(null, false)}>
            Esperar a {name}
          </button>
          <button type="button" className="btn btn-small btn-primary" disabled={!chosen} onClick={() => onAnswer(chosen, auto)}>
            Continuar con {chosen ? agentName(chosen) : ""}
          </button>
        </div>
      </div>
    </div>
  );
}
