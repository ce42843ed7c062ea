/**
 * The Propuestas screen: the account's proposals of every project on the
 * left (filtered by status, project and text), the chosen one and its
 * document on the right, and the dialog that approves one into a new thread.
 */
import type { AccountDoor, Door } from "../ipc/accountCalls";
import { useEffect, useMemo, useRef, useState, type ComponentType } from "react";
import { agentEntry, agentName, isAgentId } from "../base/agentCatalog";
import { describeFailure } from "../base/errors";
import { EmptyState } from "../base/EmptyState";
import { translate } from "../base/i18n";
import { DialogFoot } from "./DialogFoot";
import { Modal } from "../base/Modal";
import { PERM_MODES, PERM_MODE_TEXT, isPermMode, type PermMode } from "../orchestration/settingsRules";
import { proposalsStore as sharedStore, useProposals, type ProposalRecord, type ProposalsStore } from "../session/proposalsStore";
import {
  PROPOSAL_STATUS_STYLES,
  STATUS_FILTERS,
  proposalFileSlug,
  relativeAge,
  stripTitleHeading,
  withTitleHeading,
} from "./proposalText";
import { useHideAfter, useLoadOnShow } from "./screenHooks";
import "./proposals.css";

export const TOAST_MS = 4_000;


export interface RunChoice {
  projectId: string;
  mode: PermMode;
  orch: string;
}

export interface ProposalsScreenProps {
  projects: ReadonlyArray<{ id: string; name: string }>;
  /** The agents ready to run now. */
  agents: readonly string[];
  /** The door of the account the screen acts for. */
  calls: AccountDoor;
  /** The door for what belongs to no account (saving a file where the user chooses). */
  door: Door;
  Markdown: ComponentType<{ text: string }>;
  onOpenThread(projectId: string, threadId: string): void;
  /** True when the run was queued. */
  onRun(proposal: ProposalRecord, document: string, choice: RunChoice): Promise<boolean>;
  store?: ProposalsStore;
  now?: () => number;
}

const str = (v: unknown) => (typeof v === "string" ? v : "");
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const obj = (v: unknown): Record<string, unknown> | null =>
  typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : null;

const shownAgent = (agent: string) => (agent ? agentName(agent) : "un agente");

export function AgentBadge({ agent, size = "sm" }: { agent: string; size?: "sm" | "md" | "lg" }) {
  const entry = isAgentId(agent) ? agentEntry(agent) : null;
  return (
    <span
      className={`prop-avatar prop-avatar-${size}`}
      aria-hidden="true"
      style={entry ? { background: entry.color } : undefined}
    >
      {entry?.initial ?? (agent.slice(0, 1).toUpperCase() || "?")}
    </span>
  );
}

export function StatusPill({ status }: { status: string }) {
  const style = PROPOSAL_STATUS_STYLES[status];
  if (!style) return <span className="prop-pill">{status}</span>;
  return (
    <span className="prop-pill" style={{ color: style.color, borderColor: style.border, background: style.background }}>
      {style.live ? <span className="prop-live-dot" aria-hidden="true" /> : null}
      {style.label}
    </span>
  );
}

type Doc = { id: string; text: string | null; error: string | null };

export function ProposalsScreen(props: ProposalsScreenProps) {
  const store = props.store ?? sharedStore;
  const { proposals, loaded, openId } = useProposals(store);
  const now = props.now ?? Date.now;
  const [selected, setSelected] = useState<string | null>(null);
  const [search, setSearch] = useState("");
  const [project, setProject] = useState("all");
  const [status, setStatus] = useState("all");
  const [newest, setNewest] = useState(true);
  const [doc, setDoc] = useState<Doc | null>(null);
  const [toast, setToast] = useState<string | null>(null);
  const [approving, setApproving] = useState<{ proposal: ProposalRecord; content: string } | null>(null);
  const callsRef = useLoadOnShow(store, props.calls);

  useEffect(() => {
    if (openId === null) return;
    setSelected(openId);
    store.open(null);
  }, [openId, store]);

  useHideAfter(toast, () => setToast(null), TOAST_MS);

  const projectName = (id: string) => props.projects.find((p) => p.id === id)?.name ?? "Sin proyecto";

  const visible = useMemo(() => {
    const q = search.trim().toLowerCase();
    const list = proposals.filter(
      (p) =>
        (status === "all" || p.status === status) &&
        (project === "all" || str(p.projectId) === project) &&
        (q === "" || `${str(p.title)} ${str(p.summary)}`.toLowerCase().includes(q)),
    );
    return list.sort((a, b) => (newest ? num(b.createdAt) - num(a.createdAt) : num(a.createdAt) - num(b.createdAt)));
  }, [proposals, search, project, status, newest]);

  const current = proposals.find((p) => p.id === selected) ?? visible[0] ?? null;
  const currentId = current?.id ?? null;
  const currentRef = str(current?.reference);
  const currentProject = str(current?.projectId);

  // The document of the chosen proposal; a late answer for another one is dropped.
  const wanted = useRef<string | null>(null);
  useEffect(() => {
    wanted.current = currentId;
    if (currentId === null) {
      setDoc(null);
      return;
    }
    setDoc({ id: currentId, text: null, error: null });
    callsRef.current.call("read_artifact", { projectId: currentProject, reference: currentRef }).then(
      (text) => {
        if (wanted.current !== currentId) return;
        setDoc({ id: currentId, text, error: null });
      },
      (err: unknown) => {
        if (wanted.current !== currentId) return;
        setDoc({ id: currentId, text: null, error: describeFailure(err) });
      },
    );
  }, [currentId, currentRef, currentProject, callsRef]);

  const setStatusOf = async (p: ProposalRecord, next: string, done: string) => {
    try {
      await props.calls.call("proposal_update", { id: p.id, patch: { status: next } });
    } catch {
      return;
    }
    await store.load(props.calls);
    setToast(done);
  };

  if (loaded && proposals.length === 0) {
    return (
      <div className="proposals-screen">
        <Heading />
        <EmptyState className="prop-empty" title="Aún no hay propuestas" text="Cuando un agente prepare un plan para ti, aparecerá aquí." />
        <Toast text={toast} onClose={() => setToast(null)} />
      </div>
    );
  }

  const projectIds = [...new Set(proposals.map((p) => str(p.projectId)))];
  const docText = doc && current && doc.id === current.id ? doc.text : null;
  const available = docText !== null;

  return (
    <div className="proposals-screen">
      <Heading />
      <div className="prop-columns">
        <div className="prop-list-side">
          <input
            className="prop-search"
            type="search"
            placeholder="Buscar propuestas"
            aria-label="Buscar propuestas"
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
          <div className="prop-chips">
            {STATUS_FILTERS.map(([key, label]) => (
              <button
                key={key}
                type="button"
                className="prop-chip"
                aria-pressed={status === key}
                onClick={() => setStatus(key)}
              >
                {label} {key === "all" ? proposals.length : proposals.filter((p) => p.status === key).length}
              </button>
            ))}
          </div>
          <div className="prop-filters">
            <label>
              {translate("nav.proyecto")}
              <select value={project} onChange={(e) => setProject(e.target.value)}>
                <option value="all">Todos los proyectos</option>
                {projectIds.map((id) => (
                  <option key={id} value={id}>
                    {projectName(id)}
                  </option>
                ))}
              </select>
            </label>
            <button type="button" className="btn btn-small btn-ghost" onClick={() => setNewest((n) => !n)}>
              {newest ? "Recientes" : "Antiguas"}
            </button>
          </div>
          {visible.length === 0 && loaded ? (
            <div className="prop-none">
              <p>Nada coincide con tus filtros.</p>
              <button
                type="button"
                className="btn btn-small"
                onClick={() => {
                  setStatus("all");
                  setProject("all");
                  setSearch("");
                }}
              >
                Limpiar filtros
              </button>
            </div>
          ) : (
            <div className="prop-list" role="listbox" aria-label="Propuestas">
              {visible.map((p) => {
                const on = p.id === currentId;
                const discarded = p.status === "discarded";
                return (
                  <div
                    key={p.id}
                    role="option"
                    aria-selected={on}
                    aria-current={on ? "true" : undefined}
                    tabIndex={0}
                    className={`prop-row${discarded ? " discarded" : ""}`}
                    onClick={() => setSelected(p.id)}
                    onKeyDown={(e) => {
                      if (e.key === "Enter" || e.key === " ") setSelected(p.id);
                    }}
                  >
                    <span className="prop-row-title">{str(p.title)}</span>
                    {str(p.summary) ? <span className="prop-row-summary">{str(p.summary)}</span> : null}
                    <span className="prop-row-meta">
                      <StatusPill status={str(p.status)} />
                      <span>{projectName(str(p.projectId))}</span>
                      <AgentBadge agent={str(p.agent)} />
                      <span>{str(p.agent) ? agentName(str(p.agent)) : ""}</span>
                      <span>{relativeAge(num(p.createdAt), now())}</span>
                    </span>
                  </div>
                );
              })}
            </div>
          )}
        </div>
        <div className="prop-detail" aria-live="polite">
          {current ? (
            <Detail
              proposal={current}
              projectName={projectName}
              doc={doc && doc.id === current.id ? doc : null}
              available={available}
              Markdown={props.Markdown}
              now={now()}
              onOpenThread={props.onOpenThread}
              onApprove={() => docText !== null && setApproving({ proposal: current, content: docText })}
              onCopy={async () => {
                if (docText === null) return;
                const text =
                  `Contexto: esta es una propuesta del proyecto ${projectName(str(current.projectId))}, preparada por ${shownAgent(str(current.agent))}. ` +
                  "Léela completa y ejecútala paso a paso, pidiendo permiso donde haga falta.\n\n" +
                  withTitleHeading({ title: str(current.title) }, docText);
                try {
                  await navigator.clipboard.writeText(text);
                } catch {
                  return;
                }
                setToast("Copiada. Pégala en el agente que prefieras.");
              }}
              onDownload={async () => {
                if (docText === null) return;
                try {
                  const path = await props.door.call(
                    "save_markdown",
                    { name: `${proposalFileSlug(str(current.title))}.md`, content: withTitleHeading({ title: str(current.title) }, docText) },
                    { unbound: true },
                  );
                  if (path !== null) setToast(`Descargada en ${path}`);
                } catch (err) {
                  setToast(describeFailure(err));
                }
              }}
              onDiscard={() => void setStatusOf(current, "discarded", "Propuesta descartada.")}
              onRestore={() => void setStatusOf(current, "pending", "Propuesta restaurada.")}
            />
          ) : (
            <p className="prop-placeholder">{loaded ? "Elige una propuesta de la lista." : translate("common.cargando")}</p>
          )}
        </div>
      </div>
      {approving ? (
        <ApproveProposalDialog
          proposal={approving.proposal}
          projects={props.projects}
          agents={props.agents}
          onClose={() => setApproving(null)}
          onRun={async (choice) => {
            const { proposal, content } = approving;
            setApproving(null);
            const queued = await props.onRun(proposal, content, choice).catch(() => false);
            // The approval changed the stored proposal (or found it no longer pending): show what the store says now.
            await store.load(callsRef.current);
            if (queued) setToast("Aprobada. Se ejecuta como un plan en un hilo nuevo.");
          }}
        />
      ) : null}
      <Toast text={toast} onClose={() => setToast(null)} />
    </div>
  );
}

function Heading() {
  return (
    <header className="prop-heading">
      <h1>{translate("nav.propuestas")}</h1>
      <p className="muted">Planes y diagnósticos que tus agentes prepararon para ti. Solo tú los ves y solo tú los apruebas.</p>
    </header>
  );
}

function Toast({ text, onClose }: { text: string | null; onClose: () => void }) {
  if (text === null) return null;
  return (
    <div className="prop-toast" role="status">
      <span>{text}</span>
      <button type="button" className="icon-btn" aria-label={translate("common.cerrar")} onClick={onClose}>
        ✕
      </button>
    </div>
  );
}

function Detail(p: {
  proposal: ProposalRecord;
  projectName: (id: string) => string;
  doc: Doc | null;
  available: boolean;
  Markdown: ComponentType<{ text: string }>;
  now: number;
  onOpenThread(projectId: string, threadId: string): void;
  onApprove(): void;
  onCopy(): void;
  onDownload(): void;
  onDiscard(): void;
  onRestore(): void;
}) {
  const { proposal, Markdown } = p;
  const status = str(proposal.status);
  const agent = str(proposal.agent);
  const execution = obj(proposal.execution);
  const result = obj(proposal.result);
  const execThread = str(execution?.threadId);
  const execProject = str(execution?.projectId) || str(proposal.projectId);
  const mode = execution?.mode;
  const files = Array.isArray(result?.files) ? result.files.filter((f): f is string => typeof f === "string") : [];
  // A run claimed without its thread (by an earlier version, cut off by a
  // sign-out) is run by nothing: it may be approved again.
  const approvable = status === "pending" || (status === "running" && !execThread);
  return (
    <div className="prop-detail-body">
      <div className="prop-detail-head">
        <AgentBadge agent={agent} size="lg" />
        <div>
          <h2>{str(proposal.title)}</h2>
          <p className="prop-row-meta">
            <StatusPill status={status} />
            <span>{p.projectName(str(proposal.projectId))}</span>
            <span>
              {agent ? agentName(agent) : "un agente"} · {relativeAge(num(proposal.createdAt), p.now)}
            </span>
            {str(proposal.threadId) ? (
              <button
                type="button"
                className="link-btn"
                onClick={() => p.onOpenThread(str(proposal.projectId), str(proposal.threadId))}
              >
                Ver conversación
              </button>
            ) : null}
          </p>
        </div>
      </div>
      <div className="prop-actions">
        {approvable ? (
          <button type="button" className="btn btn-primary" disabled={!p.available} onClick={p.onApprove}>
            Aprobar y ejecutar
          </button>
        ) : null}
        <button type="button" className="btn" disabled={!p.available} onClick={p.onCopy}>
          Pasársela a un agente
        </button>
        <button type="button" className="btn" disabled={!p.available} onClick={p.onDownload}>
          Descargar .md
        </button>
        {status === "pending" ? (
          <button type="button" className="btn btn-ghost" onClick={p.onDiscard}>
            {translate("common.descartar")}
          </button>
        ) : null}
        {status === "discarded" ? (
          <button type="button" className="btn btn-ghost" onClick={p.onRestore}>
            {translate("common.restaurar")}
          </button>
        ) : null}
      </div>
      {status === "running" || status === "approved" ? (
        <div className="prop-box">
          <p className="prop-box-title">En curso</p>
          <p>{str(execution?.step) || "Preparando el plan…"}</p>
          {execThread ? (
            <button type="button" className="btn btn-small" onClick={() => p.onOpenThread(execProject, execThread)}>
              Abrir hilo
            </button>
          ) : null}
          <p className="muted">
            Se ejecuta en {p.projectName(execProject)} · modo {isPermMode(mode) ? PERM_MODE_TEXT[mode].label : "—"}
          </p>
        </div>
      ) : null}
      {status === "done" && result ? (
        <div className="prop-box">
          <p className="prop-box-title">✓ Hecha</p>
          <p>{str(result.summary)}</p>
          {files.length > 0 ? (
            <>
              <p className="muted">Archivos tocados</p>
              <ul>
                {files.map((f) => (
                  <li key={f}>{f}</li>
                ))}
              </ul>
            </>
          ) : null}
          {execThread ? (
            <button type="button" className="btn btn-small" onClick={() => p.onOpenThread(execProject, execThread)}>
              Abrir hilo
            </button>
          ) : null}
        </div>
      ) : null}
      <div className="prop-document">
        {p.doc?.text != null ? (
          <Markdown text={stripTitleHeading(p.doc.text, str(proposal.title))} />
        ) : p.doc?.error ? (
          <p>No se pudo cargar el documento. {p.doc.error}</p>
        ) : (
          <p className="muted">{translate("common.cargando")}</p>
        )}
      </div>
    </div>
  );
}

export function ApproveProposalDialog(p: {
  proposal: ProposalRecord;
  projects: ReadonlyArray<{ id: string; name: string }>;
  agents: readonly string[];
  onClose(): void;
  onRun(choice: RunChoice): Promise<void>;
}) {
  const origin = str(p.proposal.projectId);
  const hasOrigin = p.projects.some((x) => x.id === origin);
  const [projectId, setProjectId] = useState(hasOrigin ? origin : (p.projects[0]?.id ?? ""));
  const [mode, setMode] = useState<PermMode>("ask");
  const [orch, setOrch] = useState("auto");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const proposer = str(p.proposal.agent);
  return (
    <Modal label="Aprobar y ejecutar" onClose={p.onClose} className="prop-dialog">
      <h2>Aprobar y ejecutar</h2>
      <p className="muted">{str(p.proposal.title)}</p>
      <fieldset>
        <legend>Proyecto donde se ejecuta</legend>
        {p.projects.map((x) => (
          <label key={x.id} className="prop-option">
            <input type="radio" name="prop-project" checked={projectId === x.id} onChange={() => setProjectId(x.id)} />
            {x.name}
            {x.id === origin ? <span className="muted"> · Proyecto de origen</span> : null}
          </label>
        ))}
      </fieldset>
      <fieldset>
        <legend>Modo de permisos</legend>
        {PERM_MODES.map((m) => (
          <label key={m} className="prop-option">
            <input type="radio" name="prop-mode" checked={mode === m} onChange={() => setMode(m)} />
            {PERM_MODE_TEXT[m].label} <span className="muted">{PERM_MODE_TEXT[m].description}</span>
          </label>
        ))}
      </fieldset>
      <label className="prop-option">
        Quién orquesta
        <select value={orch} onChange={(e) => setOrch(e.target.value)}>
          <option value="auto">Automático ({proposer ? agentName(proposer) : "el planificador"} propuso)</option>
          {p.agents.map((a) => (
            <option key={a} value={a}>
              {agentName(a)}
            </option>
          ))}
        </select>
      </label>
      <p className="muted">Se ejecuta como cualquier petición: con tus permisos, y nada se salta.</p>
      <DialogFoot
        error={error}
        disabled={busy || !projectId}
        onClose={p.onClose}
        label="Ejecutar como plan"
        onConfirm={async () => {
          setBusy(true);
          setError(null);
          try {
            await p.onRun({ projectId, mode, orch });
          } catch (err) {
            setError(describeFailure(err));
            setBusy(false);
          }
        }}
      />
    </Modal>
  );
}
