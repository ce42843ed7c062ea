/**
 * The decisions and memory screens of a project: what the agents agreed
 * and the context every agent receives, both editable by the user.
 */
import { useCallback, useEffect, useRef, useState } from "react";
import { agentName, isAgentId } from "../base/agentCatalog";
import { useFrameHost } from "../base/frameHost";
import type { DataLayer, Row } from "../data/dataLayer";
import { estimateTokens } from "../orchestration/text";
import {
  DECISION_PATCH,
  MEMORY_KINDS,
  dayGroup,
  decisionActions,
  decisionStatusLine,
  userMemoryRow,
  type MemoryKind,
} from "./review";

const str = (v: unknown) => (typeof v === "string" ? v : "");
const ACTION_LABELS = { approve: "Aprobar", revoke: "Revocar", restore: "Restaurar" } as const;

/** Rows of a project, read again when the project or the version changes. */
function useRows(load: (() => Promise<Row[]>) | null, version: number): [Row[] | null, (rows: Row[]) => void] {
  const [rows, setRows] = useState<Row[] | null>(null);
  const host = useFrameHost();
  useEffect(() => {
    let live = true;
    setRows(null);
    if (!load) return;
    void host.guardAction(async () => {
      const r = await load();
      if (live) setRows(r);
    });
    return () => {
      live = false;
    };
  }, [load, version, host]);
  return [rows, setRows];
}

/** How long a row search opened stays marked. */
export const MARK_MS = 2_000;

/** An item search asked to show: the screen marks it once its rows are loaded. */
export interface Focus {
  id: string;
  n: number;
}

/**
 * Once the rows are loaded, a focus shows its row: `show` resets the
 * screen's filter (and opens the row), the row is scrolled to the centre and
 * marked for two seconds, and the focus is reported handled.
 */
function useFocus(rows: Row[] | null, focus: Focus | null | undefined, show: (id: string) => void, onHandled?: () => void): string | null {
  const [marked, setMarked] = useState<string | null>(null);
  const handled = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  useEffect(() => {
    if (!focus || rows === null || handled.current === focus.n) return;
    // An item not among the rows stays asked for: a later listing may hold it, and the frame gives up after a while.
    if (!rows.some((r) => r.id === focus.id)) return;
    handled.current = focus.n;
    onHandled?.();
    show(focus.id);
    setMarked(focus.id);
    requestAnimationFrame(() =>
      [...document.querySelectorAll<HTMLElement>("[data-row-id]")].find((el) => el.dataset.rowId === focus.id)?.scrollIntoView?.({ block: "center" }),
    );
    if (timer.current) clearTimeout(timer.current);
    // Reporting the focus handled clears it upstream: the mark must outlive that change.
    timer.current = setTimeout(() => setMarked(null), MARK_MS);
  }, [rows, focus?.id, focus?.n]); // eslint-disable-line react-hooks/exhaustive-deps -- the focus's values, not its object
  return marked;
}

export function DecisionsScreen({
  db,
  projectId,
  version,
  threads,
  focus,
  onFocusHandled,
}: {
  db: DataLayer;
  projectId: string;
  version: number;
  threads: Record<string, string>;
  focus?: Focus | null;
  onFocusHandled?: () => void;
}) {
  const host = useFrameHost();
  const load = useCallback(() => db.decisions.list(projectId), [db, projectId]);
  const [rows, setRows] = useRows(load, version);
  const [filter, setFilter] = useState<"all" | "vigente" | "propuesta" | "revocada">("all");
  const [open, setOpen] = useState<string | null>(null);
  const marked = useFocus(
    rows,
    focus,
    (id) => {
      setFilter("all");
      setOpen(id);
    },
    onFocusHandled,
  );
  const list = rows ?? [];
  const proposed = list.filter((d) => d.status === "propuesta").length;
  const shown = list.filter((d) => filter === "all" || d.status === filter);
  const now = new Date();
  async function act(d: Row, action: keyof typeof DECISION_PATCH) {
    const stored = await host.guardAction(() => db.decisions.update(String(d.id), DECISION_PATCH[action]));
    if (stored === undefined) return;
    setRows(list.map((x) => (x.id === d.id ? { ...x, ...DECISION_PATCH[action], ...(stored ?? {}) } : x)));
  }
  return (
    <div className="review-screen">
      <h2>Decisiones</h2>
      <p className="muted">Lo que se acordó y por qué. Todo agente recibe las vigentes antes de actuar.</p>
      <div className="filters" role="tablist">
        {(
          [
            ["all", "Todas"],
            ["vigente", "Vigentes"],
            ["propuesta", `Propuestas${proposed ? ` (${proposed})` : ""}`],
            ["revocada", "Revocadas"],
          ] as const
        ).map(([k, label]) => (
          <button key={k} type="button" role="tab" aria-selected={filter === k} className="btn btn-small btn-ghost" onClick={() => setFilter(k)}>
            {label}
          </button>
        ))}
      </div>
      {rows !== null && shown.length === 0 && list.length === 0 ? (
        <p className="muted">Aún no hay decisiones. Los agentes las proponen cuando eligen un enfoque que los demás deben respetar.</p>
      ) : null}
      {(["Hoy", "Ayer", "Anteriores"] as const).map((group) => {
        const items = shown.filter((d) => dayGroup(d.created_at, now) === group);
        if (items.length === 0) return null;
        return (
          <section key={group}>
            <h3>{group}</h3>
            {items.map((d) => {
              const id = String(d.id);
              const by = str(d.proposed_by);
              return (
                <div key={id} className={`card decision-row${marked === id ? " marked" : ""}`} data-status={str(d.status)} data-row-id={id}>
                  <button type="button" className="decision-head" onClick={() => setOpen(open === id ? null : id)}>
                    <span className="code">{str(d.code)}</span>{" "}
                    <span className={d.status === "revocada" ? "revoked" : undefined}>{str(d.title)}</span>{" "}
                    <span className="muted">
                      {isAgentId(by) ? agentName(by) : by} · {decisionStatusLine(d)}
                    </span>
                  </button>
                  {open === id ? (
                    <div className="decision-detail">
                      <p>Razón · {str(d.why) || "—"}</p>
                      <p>Descartado · {str(d.alternatives) || "—"}</p>
                      <p>Hilo · {threads[str(d.thread_id)] || "—"}</p>
                      <div className="card-actions">
                        {decisionActions(d).map((a) => (
                          <button key={a} type="button" className="btn btn-small" onClick={() => void act(d, a)}>
                            {ACTION_LABELS[a]}
                          </button>
                        ))}
                      </div>
                    </div>
                  ) : null}
                </div>
              );
            })}
          </section>
        );
      })}
    </div>
  );
}

export function MemoryScreen({
  db,
  projectId,
  version,
  limit,
  userName,
  usedTokens,
  focus,
  onFocusHandled,
}: {
  db: DataLayer;
  projectId: string;
  version: number;
  limit: number;
  userName: string;
  usedTokens: (rows: Row[]) => number;
  focus?: Focus | null;
  onFocusHandled?: () => void;
}) {
  const host = useFrameHost();
  const load = useCallback(() => db.memory.list(projectId), [db, projectId]);
  const [rows, setRows] = useRows(load, version);
  const [filter, setFilter] = useState<"all" | "pinned" | MemoryKind>("all");
  const marked = useFocus(rows, focus, () => setFilter("all"), onFocusHandled);
  const [kind, setKind] = useState<MemoryKind>("preferencia");
  const [text, setText] = useState("");
  const list = rows ?? [];
  const used = usedTokens(list);
  const pct = limit > 0 ? Math.round((used / limit) * 100) : 0;
  async function add() {
    const row = userMemoryRow(projectId, kind, text, userName);
    if (!row) return;
    const stored = await host.guardAction(() => db.memory.add([row]));
    if (!stored) return;
    setText("");
    setRows([...stored, ...list]);
  }
  async function update(r: Row, patch: Row) {
    const stored = await host.guardAction(() => db.memory.update(String(r.id), patch));
    if (stored === undefined) return;
    setRows(list.map((x) => (x.id === r.id ? { ...x, ...patch } : x)));
  }
  async function remove(r: Row) {
    const done = await host.guardAction(() => db.memory.remove(String(r.id)));
    if (done === undefined) return;
    setRows(list.filter((x) => x.id !== r.id));
  }
  const shown = list.filter((r) => filter === "all" || (filter === "pinned" ? r.pinned === true : r.kind === filter));
  return (
    <div className="review-screen">
      <h2>Memoria</h2>
      <p className="muted">Contexto común que reciben todos los agentes. Lo fijado siempre se envía.</p>
      <p className="meter">
        {used} / {limit} tokens · {pct} %
        <span className="bar">
          <span style={{ width: `${Math.min(100, pct)}%` }} />
        </span>
      </p>
      <div className="memory-add">
        <select aria-label="Tipo" value={kind} onChange={(e) => setKind(e.target.value as MemoryKind)}>
          {MEMORY_KINDS.map(([k, label]) => (
            <option key={k} value={k}>
              {label.replace(/s$/, "")}
            </option>
          ))}
        </select>
        <input
          aria-label="Nueva entrada"
          placeholder="Algo que todos los agentes deban saber…"
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.nativeEvent.isComposing) void add();
          }}
        />
        <button type="button" className="btn btn-small btn-primary" onClick={() => void add()}>
          Agregar
        </button>
      </div>
      <div className="filters" role="tablist">
        {([["all", "Todo"], ["pinned", "Fijado"], ...MEMORY_KINDS] as Array<readonly [string, string]>).map(([k, label]) => (
          <button key={k} type="button" role="tab" aria-selected={filter === k} className="btn btn-small btn-ghost" onClick={() => setFilter(k as typeof filter)}>
            {label}
          </button>
        ))}
      </div>
      {rows !== null && list.length === 0 ? (
        <p className="muted">Sin entradas. Los agentes agregan hechos y archivos clave al terminar sus tareas; tú puedes agregar preferencias arriba.</p>
      ) : null}
      {MEMORY_KINDS.map(([k, label]) => {
        const items = shown.filter((r) => r.kind === k);
        if (items.length === 0) return null;
        return (
          <section key={k}>
            <h3>
              {label} · {items.length}
            </h3>
            {items.map((r) => (
              <div key={String(r.id)} className={`memory-row${marked === r.id ? " marked" : ""}`} data-row-id={String(r.id)}>
                <span className="memory-text">{str(r.text)}</span>
                <button type="button" className="btn btn-small btn-ghost" aria-pressed={r.pinned === true} onClick={() => void update(r, { pinned: r.pinned !== true })}>
                  {r.pinned === true ? "Fijado" : "Fijar"}
                </button>
                <button type="button" className="btn btn-small btn-ghost" aria-label="Borrar" title="Borrar" onClick={() => void remove(r)}>
                  ×
                </button>
                <span className="muted">
                  {str(r.source) || "—"} · {typeof r.tokens === "number" ? r.tokens : estimateTokens(str(r.text))} tk
                </span>
              </div>
            ))}
          </section>
        );
      })}
    </div>
  );
}
