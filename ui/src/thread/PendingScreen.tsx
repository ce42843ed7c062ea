/**
 * "Pendientes": what the agents need from the user, across every project.
 * Resolving goes through the thread feature's controller, which grants the
 * permission and stores the request.
 */
import { useCallback, useEffect, useState } from "react";
import { formatRelative } from "../base/format";
import { agentName } from "../base/agentCatalog";
import { describeFailure } from "../base/errors";
import type { DataLayer, Row } from "../data/dataLayer";
import { approvalExplanation, type UserRequest } from "../orchestration/requests";
import { hhmm } from "./cards";
import type { ThreadWork } from "./work";
import { canReopen, RESULT_MAX, requestOf } from "./workRequests";

export const KIND_LABELS = {
  terminal: "Permiso de terminal",
  comando: "Permiso para un comando",
  externo: "Acción que solo tú puedes hacer",
} as const;
export const RESULT_LABELS: Record<string, string> = { aprobada: "Aprobado", rechazada: "No aplica", hecha: "Hecho" };

type Filter = "all" | "perm" | "ext";
export const NO_PROJECT = "Sin proyecto";
/** Relative times ("hace 5 min") are written again this often. */
export const CLOCK_MS = 60_000;

/** The time now, renewed every minute while the screen shows. */
function useMinuteClock(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), CLOCK_MS);
    return () => clearInterval(timer);
  }, []);
  return now;
}

/** Rows grouped by their project, in the order each project first appears; unknown projects share one group. */
export function groupByProject<T>(rows: readonly T[], projectOf: (row: T) => string | null, names: Record<string, string>): Array<[string, T[]]> {
  const groups = new Map<string, T[]>();
  for (const row of rows) {
    const id = projectOf(row);
    const key = id && names[id] !== undefined ? id : "";
    const list = groups.get(key) ?? [];
    list.push(row);
    groups.set(key, list);
  }
  return [...groups].map(([key, list]) => [key ? names[key]! : NO_PROJECT, list]);
}
const str = (v: unknown) => (typeof v === "string" ? v : "");

export function PendingScreen({
  work,
  db,
  projects,
  onOpenThread,
}: {
  work: ThreadWork;
  db: DataLayer;
  projects: Record<string, string>;
  onOpenThread: (projectId: string, threadId: string, title: string) => void;
}) {
  const [tab, setTab] = useState<"open" | "done">("open");
  const [lists, setLists] = useState<{ open: Row[] | null; done: Row[] | null }>({ open: null, done: null });
  const [threads, setThreads] = useState<Record<string, { project_id: string; title: string }>>({});
  const [filter, setFilter] = useState<Filter>("all");
  const [group, setGroup] = useState(false);
  const [selected, setSelected] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [result, setResult] = useState("");
  const now = useMinuteClock();

  const load = useCallback(
    async (which: "open" | "done") => {
      setError(null);
      try {
        const [rows, titles] = await Promise.all([db.messages.requestsByState(which === "open"), db.threads.titles()]);
        const map: Record<string, { project_id: string; title: string }> = {};
        for (const t of titles) map[str(t.id)] = { project_id: str(t.project_id), title: str(t.title) };
        setThreads(map);
        setLists((l) => ({ ...l, [which]: rows }));
      } catch (err) {
        setError(describeFailure(err));
      }
    },
    [db],
  );
  useEffect(() => {
    void load("open");
  }, [load]);
  useEffect(() => {
    if (tab === "done" && lists.done === null) void load("done");
  }, [tab, lists.done, load]);

  const rows = (tab === "open" ? lists.open : lists.done) ?? [];
  const kindOk = (r: UserRequest) => filter === "all" || (filter === "ext" ? r.kind === "externo" : r.kind !== "externo");
  const shown = rows.filter((m) => {
    const r = requestOf(m);
    return r !== null && kindOk(r);
  });
  const current = shown.find((m) => m.id === selected) ?? shown[0] ?? null;

  async function act(m: Row, action: "approve" | "reject" | "done") {
    const projectId = threads[str(m.thread_id)]?.project_id || null;
    const ok = await work.resolveRequest(m, action, result, projectId);
    if (!ok) return;
    setResult("");
    await Promise.all([load("open"), lists.done !== null ? load("done") : Promise.resolve()]);
  }
  async function reopen(m: Row) {
    if (!(await work.reopenRequest(m))) return;
    await Promise.all([load("open"), load("done")]);
  }

  const projectIdOf = (m: Row) => threads[str(m.thread_id)]?.project_id || null;
  const projectOf = (m: Row) => projects[projectIdOf(m) ?? ""] ?? NO_PROJECT;
  const groups: Array<[string, Row[]]> = group ? groupByProject(shown, projectIdOf, projects) : [["", shown]];

  return (
    <div className="review-screen pending-screen">
      <h2>Pendientes</h2>
      <p className="muted">Lo que tus agentes necesitan de ti, de todos tus proyectos. Solo tú lo ves.</p>
      {error ? (
        <p className="card-error" role="alert">
          {error}{" "}
          <button type="button" className="btn btn-small" onClick={() => void load(tab)}>
            Reintentar
          </button>
        </p>
      ) : null}
      <div className="filters" role="tablist">
        <button type="button" role="tab" aria-selected={tab === "open"} className="btn btn-small btn-ghost" onClick={() => setTab("open")}>
          Abiertas{lists.open ? ` (${lists.open.length})` : ""}
        </button>
        <button type="button" role="tab" aria-selected={tab === "done"} className="btn btn-small btn-ghost" onClick={() => setTab("done")}>
          Hechas{lists.done ? ` (${lists.done.length})` : ""}
        </button>
        {(
          [
            ["all", "Todo"],
            ["perm", "Permisos"],
            ["ext", "Acciones tuyas"],
          ] as const
        ).map(([k, label]) => (
          <button key={k} type="button" aria-pressed={filter === k} className="btn btn-small btn-ghost" onClick={() => setFilter(k)}>
            {label}
          </button>
        ))}
        <label>
          <input type="checkbox" checked={group} onChange={(e) => setGroup(e.target.checked)} /> Agrupar por proyecto
        </label>
      </div>
      <div className="pending-body">
        <ul className="pending-list">
          {shown.length === 0 && (tab === "open" ? lists.open : lists.done) !== null ? (
            <li className="muted">
              {tab === "done"
                ? "Aún no has resuelto nada · Lo que resuelvas aparecerá aquí."
                : `${filter === "all" ? "Nada pendiente" : "Nada de este tipo"} · Cuando un agente necesite algo de ti, aparecerá aquí.`}
            </li>
          ) : null}
          {groups.map(([name, items]) => (
            <li key={`${name}:${items[0] ? String(items[0].id) : ""}`}>
              {name ? (
                <p className="muted">
                  {name} · {items.length}
                </p>
              ) : null}
              <ul>
                {items.map((m) => {
                  const r = requestOf(m)!;
                  return (
                    <li key={String(m.id)}>
                      <button type="button" aria-pressed={current?.id === m.id} className="pending-item" onClick={() => setSelected(String(m.id))}>
                        {agentName(r.by)} · {r.text.replace(/`/g, "")} · {KIND_LABELS[r.kind]} · {projectOf(m)} ·{" "}
                        <time dateTime={str(m.created_at)}>{m.created_at ? formatRelative(str(m.created_at), now, "pending") : ""}</time>
                      </button>
                    </li>
                  );
                })}
              </ul>
            </li>
          ))}
        </ul>
        <div className="pending-detail">
          {current ? (
            <PendingDetail
              message={current}
              request={requestOf(current)!}
              thread={threads[str(current.thread_id)] ?? null}
              project={projectOf(current)}
              result={result}
              onResult={setResult}
              onAct={(a) => void act(current, a)}
              onReopen={() => void reopen(current)}
              onOpenThread={() => {
                const t = threads[str(current.thread_id)];
                if (t) onOpenThread(t.project_id, str(current.thread_id), t.title);
              }}
            />
          ) : (
            <p className="muted">Elige un pendiente de la lista.</p>
          )}
        </div>
      </div>
    </div>
  );
}

function PendingDetail(p: {
  message: Row;
  request: UserRequest;
  thread: { title: string } | null;
  project: string;
  result: string;
  onResult: (t: string) => void;
  onAct: (a: "approve" | "reject" | "done") => void;
  onReopen: () => void;
  onOpenThread: () => void;
}) {
  const r = p.request;
  const pending = r.status === "pendiente";
  const permission = r.kind !== "externo";
  return (
    <div className="card">
      <p className="card-title">{r.text}</p>
      <p className="muted">
        {KIND_LABELS[r.kind]}
        {pending && r.risky ? " · riesgo alto" : ""}
        {r.why ? ` · ${r.why}` : ""}
      </p>
      {r.how ? (
        <div className="request-how">
          <pre>{r.how}</pre>
          <button type="button" className="btn btn-small btn-ghost" onClick={() => void navigator.clipboard?.writeText(r.how ?? "")}>
            Copiar
          </button>
        </div>
      ) : null}
      {pending ? (
        <>
          <p className="muted">{approvalExplanation(r)}</p>
          {!permission ? (
            <textarea
              aria-label="Resultado"
              maxLength={RESULT_MAX}
              placeholder="Pega aquí el resultado (opcional)"
              value={p.result}
              onChange={(e) => p.onResult(e.target.value)}
            />
          ) : null}
          <div className="card-actions">
            {permission ? (
              <>
                <button type="button" className="btn btn-small btn-primary" onClick={() => p.onAct("approve")}>
                  Aprobar
                </button>
                <button type="button" className="btn btn-small btn-ghost" onClick={() => p.onAct("reject")}>
                  Rechazar
                </button>
              </>
            ) : (
              <>
                <button type="button" className="btn btn-small btn-primary" onClick={() => p.onAct("done")}>
                  Ya lo hice
                </button>
                <button type="button" className="btn btn-small btn-ghost" onClick={() => p.onAct("reject")}>
                  No aplica
                </button>
              </>
            )}
          </div>
        </>
      ) : (
        <p className="request-state">
          {RESULT_LABELS[r.status] ?? r.status}
          {r.resolvedAt ? ` · ${hhmm(r.resolvedAt)}` : ""}
          {r.result ? " · compartiste un resultado" : ""}
        </p>
      )}
      <p className="muted">
        {agentName(r.by)} · {p.project} ·{" "}
        <button type="button" className="link" title="Ver conversación" onClick={p.onOpenThread}>
          Hilo: {p.thread?.title ?? "—"}
        </button>{" "}
        · {hhmm(p.message.created_at)}
      </p>
      {!pending && canReopen(r) ? (
        <button type="button" className="btn btn-small btn-ghost" onClick={p.onReopen}>
          Reabrir
        </button>
      ) : null}
    </div>
  );
}
