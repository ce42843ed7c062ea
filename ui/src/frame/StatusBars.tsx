/**
 * The status bars above the current screen: the error, undo and
 * information bars, the spending notice of an own API key,
 * one bar per run working outside the thread on screen, the failures of
 * queued messages of other threads and the runs of other threads that wait
 * for the user.
 */
import { useSyncExternalStore, type ReactNode } from "react";
import { AGENT_NAMES, isAgentId } from "../base/agentCatalog";
import type { SpendingNotice } from "../agents/consumption";
import { formatInteger } from "../base/format";
import { IconError, IconInfo, IconWarning } from "../base/icons";
import { useFrame, useNavigation, useRuns } from "./FrameContext";
import type { Screen } from "../base/screens";
import { UpdateNoticeBar } from "../updates/UpdateNotice";


export const agentName = (id: string) => (isAgentId(id) ? AGENT_NAMES[id] : id);

/** Error, warning and information bars carry their mark and a title, so they differ by more than colour. */
const SEVERITY: Record<"error" | "warning" | "info", () => ReactNode> = {
  error: IconError,
  warning: IconWarning,
  info: IconInfo,
};

type BarProps =
  | { kind: "error" | "warning" | "info"; title: string; alert?: boolean; children: ReactNode }
  | { kind: "undo" | "run"; children: ReactNode };

function Bar(props: BarProps) {
  const severity = props.kind === "error" || props.kind === "warning" || props.kind === "info" ? props : null;
  const role = props.kind === "error" || severity?.alert ? "alert" : "status";
  const Mark = severity ? SEVERITY[severity.kind] : null;
  return (
    <div className={`bar bar-${props.kind}`} role={role}>
      {Mark ? (
        <span className="bar-icon">
          <Mark />
        </span>
      ) : null}
      {severity ? <strong className="bar-title">{severity.title}</strong> : null}
      {props.children}
    </div>
  );
}

export function spendingNoticeText(n: SpendingNotice): string {
  const agent = agentName(n.id);
  if (n.estado === "alcanzado") {
    return `${agent} alcanzó tu tope de consumo (${formatInteger(n.usado)} de ${formatInteger(n.tope)} tokens) y no recibe trabajo hasta el mes siguiente o hasta que lo subas.`;
  }
  return `Llevas el ${n.porcentaje} % de tu tope de consumo de ${agent} este mes.`;
}

function SpendingNoticeBar() {
  const frame = useFrame();
  useSyncExternalStore(frame.spending.subscribe, frame.spending.getSnapshot);
  const keys = useSyncExternalStore(frame.ownKeys.subscribe, frame.ownKeys.getSnapshot);
  const settings = useSyncExternalStore(frame.settings.subscribe, frame.settings.getSnapshot);
  const notice = frame.spending.notice(settings.agents, keys);
  if (!notice) return null;
  return (
    <Bar
      kind="warning"
      alert={notice.estado === "alcanzado"}
      title={notice.estado === "alcanzado" ? "Tope alcanzado" : "Aviso de consumo"}
    >
      <span className="bar-text">{spendingNoticeText(notice)}</span>
      <button type="button" className="btn btn-small" onClick={() => frame.navigation.openSettings("models")}>
        Ver en Agentes
      </button>
      <button type="button" className="btn btn-small btn-ghost" onClick={() => frame.spending.dismiss(notice)}>
        Ahora no
      </button>
    </Bar>
  );
}

export function StatusBars({ screen }: { screen: Screen }) {
  const frame = useFrame();
  const state = useRuns();
  const bars = useSyncExternalStore(frame.notices.bars.subscribe, frame.notices.bars.getSnapshot);
  return (
    <div className="bars">
      {bars.errorText ? (
        <Bar kind="error" title="Error">
          <span className="bar-text">{bars.errorText}</span>
          <button type="button" className="btn btn-small btn-ghost" onClick={() => frame.notices.bars.clearError()}>
            Cerrar
          </button>
        </Bar>
      ) : null}
      {bars.undo ? (
        <Bar kind="undo">
          <span className="bar-text">{bars.undo.text}</span>
          <button
            type="button"
            className="btn btn-small"
            onClick={() => {
              const undo = bars.undo;
              frame.notices.bars.clearUndo();
              undo?.run();
            }}
          >
            Deshacer
          </button>
          <button type="button" className="btn btn-small btn-ghost" onClick={() => frame.notices.bars.clearUndo()}>
            Cerrar
          </button>
        </Bar>
      ) : null}
      {bars.infoText ? (
        <Bar kind="info" title="Información">
          <span className="bar-text">{bars.infoText}</span>
          <button type="button" className="btn btn-small btn-ghost" onClick={() => frame.notices.bars.clearInfo()}>
            Cerrar
          </button>
        </Bar>
      ) : null}
      <SpendingNoticeBar />
      <UpdateNoticeBar />
      <QueueFailureBars screen={screen} />
      {screen !== "work" && screen !== "settings"
        ? state.liveRuns.map((run) => (
            <Bar kind="run" key={run.runId}>
              <span className="bar-dot" aria-hidden="true" />
              <span className="bar-text">Trabajando en «{run.title}»</span>
              <button
                type="button"
                className="btn btn-small"
                onClick={() => frame.navigation.openScreen(run.junta ? "juntas" : "work")}
              >
                {run.junta ? "Ir a la junta" : "Ir al hilo"}
              </button>
              <button type="button" className="btn btn-small btn-ghost" onClick={() => frame.runs.stopRun(run.runId)}>
                Detener
              </button>
            </Bar>
          ))
        : null}
      <WaitingRunBars screen={screen} />
    </div>
  );
}

const onThreadScreens = (screen: Screen) => screen === "work" || screen === "settings";

/** Failures of queued messages, except those of the thread on screen. */
function QueueFailureBars({ screen }: { screen: Screen }) {
  const frame = useFrame();
  const state = useNavigation();
  const work = useSyncExternalStore(frame.work.subscribe, frame.work.getSnapshot);
  const lists = useSyncExternalStore(frame.lists.subscribe, frame.lists.getSnapshot);
  const open = state.selection.thread?.id ?? null;
  const shown = work.failures.filter((f) => !(onThreadScreens(screen) && f.entry.target.thread !== null && f.entry.target.thread.id === open));
  return (
    <>
      {shown.map((f) => {
        const project = f.entry.target.project;
        const name = lists.projects.find((p) => p.id === project.id)?.name ?? project.name ?? "";
        return (
          <Bar kind="error" title="Mensaje sin completar" key={f.id}>
            <span className="bar-text">{`No se completó el mensaje en «${name} / ${f.entry.target.thread?.title || "Nuevo hilo"}»: ${f.message}`}</span>
            <button type="button" className="btn btn-small btn-ghost" onClick={() => frame.work.dismissFailure(f.id)}>
              Cerrar aviso
            </button>
          </Bar>
        );
      })}
    </>
  );
}

/** Runs of other threads that wait for the user's answer. */
function WaitingRunBars({ screen }: { screen: Screen }) {
  const frame = useFrame();
  const state = useNavigation();
  useSyncExternalStore(frame.work.subscribe, frame.work.getSnapshot);
  const lists = useSyncExternalStore(frame.lists.subscribe, frame.lists.getSnapshot);
  const open = state.selection.thread?.id ?? null;
  const waiting = frame.work.waitingRuns().filter(({ entry }) => !(onThreadScreens(screen) && entry.threadId !== null && entry.threadId === open));
  const go = (projectId: string, threadId: string | null, title: string) => {
    const project = lists.projects.find((p) => p.id === projectId);
    if (project && threadId) frame.navigation.select({ project: { id: project.id, name: project.name }, thread: { id: threadId, title }, generalChat: false });
    frame.navigation.openScreen("work");
  };
  return (
    <>
      {waiting.map(({ entry, what }) => (
        <Bar kind="warning" title="Espera tu respuesta" key={entry.key}>
          <span className="bar-text">{`«${entry.title}» espera tu respuesta: ${what === "handoff" ? "elegir quién continúa" : "un cambio propuesto"}.`}</span>
          <button type="button" className="btn btn-small" onClick={() => go(entry.projectId, entry.threadId, entry.title)}>
            Ir al hilo
          </button>
        </Bar>
      ))}
    </>
  );
}
