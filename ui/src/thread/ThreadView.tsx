/**
 * The work screen: one thread of the selected project (or a general chat),
 * its messages, the run in progress, the composer, and the side panel
 * whose cards later areas add to (`aside`).
 */
import { useEffect, useRef, useSyncExternalStore, type ReactNode } from "react";
import { identityKey } from "../base/identity";
import { AGENT_CATALOG, agentName, type AgentId } from "../base/agentCatalog";
import { choosePermMode, effortOf, PERM_MODE_TEXT, permModeOf, setEffort, terminalLevel } from "../orchestration/settingsRules";
import type { Row } from "../data/dataLayer";
import { isPlainObject } from "../base/values";
import { Composer, type RoutePicker } from "./Composer";
import type { SkillItem, ChatTool } from "./composerText";
import { canSaveAsProposal } from "../orchestration/answers";
import type { Attachment } from "../orchestration/request";
import type { FileReaders } from "./FileViews";
import type { WorkSelection, WorkSettings } from "./host";
import type { ThreadWork } from "./work";
import { requestOf } from "./workRequests";
import { ProposalCard } from "./ProposalCard";
import { DirectorCard } from "./DirectorCard";
import { chatPlaceholder, greeting, suggestionsFor } from "./threadRules";
import { leerTarjetaPlan, stepsForCard, cardOf, type PlanAction } from "../orchestration/teamPlanCard";
import { ThreadHeader, type ThreadHeaderActions } from "./ThreadHeader";
import { TeamSelector, type TeamOption } from "./TeamSelector";
import type { Proposal } from "./proposals";
import "./thread.css";
import { useFollowNewest } from "./followNewest";
import { HandoffDialog } from "./HandoffDialog";
import { LiveRunView } from "./LiveRunView";
import { MessageView, metaOf, str } from "./MessageView";

export const SUBTASK_LABELS: Record<string, string> = {
  pending: "Pendiente",
  running: "En curso",
  done: "Hecho",
  failed: "Falló",
  stopped: "En pausa",
  skipped: "Omitida",
};

/** A team's label in the header: its name, after "Equipo" unless the name already says it. */
const teamLabel = (name: string) => (/^equipo\b/i.test(name.trim()) ? name.trim() : `Equipo ${name}`.trim());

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
