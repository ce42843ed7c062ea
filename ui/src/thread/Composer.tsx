/**
 * The box at the foot of a thread: mentions, "/" tools and skills, chips,
 * attachments, effort, who orchestrates, the thread's queue and its
 * failures. It sends through `onSend`, which answers whether the message
 * was queued; a refused send keeps the text.
 */
import { useEffect, useMemo, useRef, useState, useSyncExternalStore, type KeyboardEvent, type ReactNode } from "react";
import { composerSeed } from "../session/composerSeed";
import { AGENT_CATALOG, CHAT_EFFORTS, agentName, type AgentId } from "../base/agentCatalog";
import { describeFailure } from "../base/errors";
import type { Attachment } from "../orchestration/request";
import { PERM_MODES, PERM_MODE_TEXT, type PermMode } from "../orchestration/settingsRules";
import { applySuggestion, chipsOf, effortAt, findTrigger, removeChip, suggestionsFor, type ChatTool, type SkillItem, type Suggestion } from "./composerText";
import { AttachmentChips, AttachmentViewer, type FileReaders } from "./FileViews";
import type { QueueEntry, QueueFailure, SendOptions } from "./queue";

export const DEFAULT_PLACEHOLDER = "Escribe al equipo… el orquestador elegirá al agente. Usa @ para asignar a uno o / para conectores y skills.";
export const ORCHESTRATOR_NOTE =
  "Divide la petición y la reparte entre el equipo. Es el mismo ajuste que Planificador en Ajustes → Orquestador. Para mandarle todo a uno solo, escribe @agente.";

export const PERM_NOTE = "Vale para este hilo. Los límites del proyecto (carpeta, comandos permitidos) se respetan siempre.";

export interface ComposerProps {
  busy: boolean;
  /** The request of another thread that keeps this one waiting. */
  elsewhere: { title: string; go: () => void } | null;
  enabled: AgentId[];
  available: AgentId[];
  /** Installed agents with their short not-ready state (null when ready). */
  installed: Array<{ id: AgentId; short: string | null }>;
  planner: AgentId;
  chat: boolean;
  /** The thread belongs to an agent team: its flow picks the agents. */
  director?: boolean;
  /** The thread's team is being stored: nothing may be sent. */
  saving?: boolean;
  permMode?: PermMode;
  onPerm?: (mode: PermMode) => void;
  placeholder?: string;
  /** Texts the thread offers to start from; each fills the box. */
  starters?: ReadonlyArray<{ label: string; text: string }>;
  effort: number;
  tools: ChatTool[];
  queued: readonly QueueEntry[];
  failures: readonly QueueFailure[];
  contextTokens: number;
  loadSkills: () => Promise<SkillItem[]>;
  /** Opens the file chooser and copies the files into the project; throws on a failure of the whole choice. */
  attach: () => Promise<{ files: Attachment[]; errors: string[] }>;
  /** The project's file readers, for the attachment viewer; none: chips do not open. */
  readers?: FileReaders | null;
  onSend: (text: string, opts: SendOptions) => boolean;
  onStop: () => void;
  onEffort: (level: number) => void;
  onPlanner: (agent: AgentId) => void;
  onToggleTool: (name: string) => void;
  onRemoveQueued: (id: string) => void;
  onDismissFailure: (id: string) => void;
  /** In a chat: who answers, picked among the agents' models (the frame brings the picker). */
  route?: RoutePicker;
}

/** An agent and one of its model ids (empty: the agent's default); null: the orchestrator decides. */
export type RouteChoice = { agent: AgentId; id: string } | null;

export interface RoutePicker {
  /** The route button's text for a choice. */
  text: (choice: RouteChoice) => string;
  render: (choice: RouteChoice, onPick: (choice: RouteChoice) => void, onClose: () => void) => ReactNode;
}

export function Composer(p: ComposerProps) {
  const [text, setText] = useState("");
  const [caret, setCaret] = useState(0);
  const [dismissed, setDismissed] = useState<string | null>(null);
  const [skills, setSkills] = useState<SkillItem[] | null>(null);
  const [cursor, setCursor] = useState(0);
  const [attachments, setAttachments] = useState<Attachment[]>([]);
  const [attachErrors, setAttachErrors] = useState<string[]>([]);
  const [viewing, setViewing] = useState<Attachment | null>(null);
  const [popup, setPopup] = useState<"effort" | "planner" | "perm" | "route" | null>(null);
  const [choice, setChoice] = useState<RouteChoice>(null);
  const box = useRef<HTMLTextAreaElement>(null);
  const routeButton = useRef<HTMLButtonElement>(null);
  const routePopup = useRef<HTMLDivElement>(null);
  const mounted = useRef(true);
  useEffect(() => () => void (mounted.current = false), []);

  // A press anywhere but the picker or its own button closes it; the button toggles by itself.
  useEffect(() => {
    if (popup !== "route") return;
    const onDown = (e: MouseEvent) => {
      const target = e.target as Node | null;
      if (target && (routePopup.current?.contains(target) || routeButton.current?.contains(target))) return;
      setPopup(null);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [popup]);

  // A text handed over by another screen replaces the draft, the caret at its end.
  const seed = useSyncExternalStore(composerSeed.subscribe, composerSeed.getSnapshot).text;
  useEffect(() => {
    if (seed === null) return;
    const handed = composerSeed.take();
    if (handed === null) return;
    edit(handed, handed.length);
    box.current?.focus();
  }, [seed]);

  function closeRoute() {
    setPopup(null);
    routeButton.current?.focus();
  }

  const trigger = findTrigger(text, caret);
  const triggerKey = trigger ? `${trigger.start}:${trigger.query}` : null;
  useEffect(() => {
    if (trigger?.trigger === "/" && skills === null) {
      setSkills([]);
      p.loadSkills().then(
        (s) => mounted.current && setSkills(s),
        () => undefined,
      );
    }
  }, [trigger?.trigger]); // eslint-disable-line react-hooks/exhaustive-deps -- when a "/" starts, not at each key
  const suggestions = useMemo(
    () =>
      trigger && triggerKey !== dismissed
        ? suggestionsFor(trigger, { enabled: p.enabled, available: p.available, tools: p.tools, skills: skills ?? [] })
        : [],
    [trigger, triggerKey, dismissed, p.enabled, p.available, p.tools, skills],
  );
  const chips = chipsOf(text);
  const noAgents = p.available.length === 0 && !p.director;
  const blocked = noAgents || p.saving === true;

  function edit(next: string, at: number) {
    setText(next);
    setCaret(at);
    setCursor(0);
    requestAnimationFrame(() => {
      if (box.current) {
        box.current.selectionStart = box.current.selectionEnd = at;
      }
    });
  }

  function choose(s: Suggestion) {
    if (!trigger) return;
    if (s.kind === "tool" && !s.on) p.onToggleTool(s.key);
    const out = applySuggestion(text, trigger, s);
    edit(out.text, out.caret);
  }

  function send() {
    const trimmed = text.trim();
    if (trimmed === "" || blocked) return;
    const accepted = p.onSend(trimmed, { effort: p.effort, attachments, agent: choice?.agent ?? null, model: choice?.id || null });
    if (accepted) {
      setText("");
      setCaret(0);
      setAttachments([]);
    }
  }

  function onKeyDown(e: KeyboardEvent<HTMLTextAreaElement>) {
    if (e.nativeEvent.isComposing) return;
    if (suggestions.length > 0) {
      if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        e.preventDefault();
        const n = suggestions.length;
        setCursor((c) => (c + (e.key === "ArrowDown" ? 1 : n - 1)) % n);
        return;
      }
      if (e.key === "Enter" || e.key === "Tab") {
        e.preventDefault();
        choose(suggestions[Math.min(cursor, suggestions.length - 1)]!);
        return;
      }
      if (e.key === "Escape") {
        e.preventDefault();
        setDismissed(triggerKey);
        return;
      }
    }
    if (e.key === "Escape" && p.busy) {
      e.preventDefault();
      p.onStop();
      return;
    }
    if (e.key === "Enter" && !e.shiftKey) {
      e.preventDefault();
      send();
    }
  }

  async function attach() {
    try {
      const { files, errors } = await p.attach();
      if (!mounted.current) return;
      setAttachErrors(errors);
      setAttachments((known) => [...known.filter((k) => !files.some((f) => f.path === k.path)), ...files]);
    } catch (err) {
      if (mounted.current) setAttachErrors([`No se pudo adjuntar: ${describeFailure(err)}`]);
    }
  }

  const effortLabel = CHAT_EFFORTS[p.effort]?.label ?? "Medio";
  const mine = p.queued;
  return (
    <div className="composer">
      {mine.length > 0 ? (
        <div className="composer-queue" aria-label="Cola del hilo">
          <p className="composer-queue-title">En cola en este hilo · {mine.length}</p>
          <ol>
            {mine.map((e, i) => (
              <li key={e.id}>
                <span className="queue-n">{i + 1}</span>{" "}
                <span className="queue-text">{e.text}</span>{" "}
                <span className="queue-meta">
                  {CHAT_EFFORTS[e.opts.effort]?.label ?? ""}
                  {e.opts.agent ? ` · ${agentName(e.opts.agent)}` : ""}
                  {e.opts.attachments.length > 0 ? ` · ${e.opts.attachments.length} adjuntos` : ""}
                </span>
                <button type="button" className="btn btn-small btn-ghost" aria-label="Quitar de la cola" onClick={() => p.onRemoveQueued(e.id)}>
                  ×
                </button>
              </li>
            ))}
          </ol>
        </div>
      ) : null}
      {p.failures.map((f) => (
        <p key={f.id} className="composer-failure" role="alert">
          No se completó «{f.entry.text}»: {f.message}
          <button type="button" className="btn btn-small btn-ghost" aria-label="Cerrar" onClick={() => p.onDismissFailure(f.id)}>
            ×
          </button>
        </p>
      ))}
      {chips.length > 0 || attachments.length > 0 ? (
        <div className="composer-chips">
          {chips.map((c) => (
            <span key={`${c.kind}:${c.key}`} className="chip">
              {c.label}
              <button type="button" aria-label={`Quitar ${c.label}`} onClick={() => edit(removeChip(text, c), 0)}>
                ×
              </button>
            </span>
          ))}
          <AttachmentChips
            items={attachments}
            onOpen={(a) => p.readers && setViewing(a)}
            onRemove={(a) => setAttachments((l) => l.filter((x) => x.path !== a.path))}
          />
        </div>
      ) : null}
      {viewing && p.readers && attachments.some((a) => a.path === viewing.path) ? (
        <AttachmentViewer item={viewing} readers={p.readers} onClose={() => setViewing(null)} />
      ) : null}
      {attachErrors.map((e) => (
        <p key={e} className="composer-failure" role="alert">
          {e}
        </p>
      ))}
      {p.starters && p.starters.length > 0 && !noAgents && (text.trim() === "" || p.starters.some((x) => x.text === text)) ? (
        <div className="composer-starters" role="group" aria-label="Sugerencias">
          {p.starters.map((x) => (
            <button
              key={x.label}
              type="button"
              className="btn btn-small"
              onClick={() => {
                edit(x.text, x.text.length);
                box.current?.focus();
              }}
            >
              {x.label}
            </button>
          ))}
        </div>
      ) : null}
      {suggestions.length > 0 ? (
        <ul className="composer-suggestions" role="listbox">
          {suggestions.map((s, i) => (
            <li
              key={`${s.kind}:${s.key}`}
              role="option"
              aria-selected={i === cursor}
              className={s.kind === "agent" && !s.on ? "off" : undefined}
              onMouseDown={(e) => {
                e.preventDefault();
                choose(s);
              }}
            >
              <strong>{s.label}</strong> <span>{s.detail}</span>
              {s.kind === "agent" && !s.on ? <em> · no disponible ahora</em> : null}
            </li>
          ))}
        </ul>
      ) : null}
      <textarea
        ref={box}
        className="composer-box"
        rows={4}
        aria-label="Mensaje"
        value={text}
        disabled={noAgents}
        placeholder={noAgents ? "Conecta un agente para empezar a escribir." : (p.placeholder ?? DEFAULT_PLACEHOLDER)}
        onChange={(e) => {
          setText(e.target.value);
          setCaret(e.target.selectionStart ?? e.target.value.length);
          setCursor(0);
        }}
        onSelect={(e) => setCaret(e.currentTarget.selectionStart ?? 0)}
        onKeyDown={onKeyDown}
      />
      <div className="composer-tools">
        <button type="button" className="btn btn-small btn-ghost" onClick={() => void attach()}>
          Adjuntar
        </button>
        <button type="button" className="btn btn-small btn-ghost" aria-expanded={popup === "effort"} onClick={() => setPopup(popup === "effort" ? null : "effort")}>
          Esfuerzo {effortLabel}
        </button>
        {p.permMode && p.onPerm ? (
          <button type="button" className="btn btn-small btn-ghost" aria-expanded={popup === "perm"} onClick={() => setPopup(popup === "perm" ? null : "perm")}>
            {PERM_MODE_TEXT[p.permMode].label}
          </button>
        ) : null}
        {p.chat && p.route ? (
          <button
            ref={routeButton}
            type="button"
            className="btn btn-small btn-ghost"
            aria-haspopup="dialog"
            aria-expanded={popup === "route"}
            onClick={() => setPopup(popup === "route" ? null : "route")}
          >
            {choice ? "" : "✦ "}
            {p.route.text(choice)}
          </button>
        ) : null}
        {!p.chat && !p.director ? (
          <button type="button" className="btn btn-small btn-ghost" aria-expanded={popup === "planner"} onClick={() => setPopup(popup === "planner" ? null : "planner")}>
            Orquesta {agentName(p.planner)}
          </button>
        ) : null}
        <span className="composer-spacer" />
        {p.busy ? (
          <button type="button" className="btn btn-small" onClick={p.onStop}>
            {p.elsewhere ? `Detener el trabajo en «${p.elsewhere.title}»` : "Detener (Esc)"}
          </button>
        ) : null}
        <button type="button" className="btn btn-small btn-primary" disabled={text.trim() === "" || blocked} onClick={send}>
          {p.busy ? "Agregar a la cola (Enter)" : "Enviar"}
        </button>
      </div>
      {popup === "effort" ? <EffortPopup level={p.effort} onPick={p.onEffort} /> : null}
      {popup === "perm" && p.permMode && p.onPerm ? (
        <div className="composer-popup" role="dialog" aria-label="Permisos de los agentes">
          <p className="card-title">Permisos de los agentes</p>
          <p className="muted">{PERM_NOTE}</p>
          {PERM_MODES.map((m) => (
            <button
              key={m}
              type="button"
              className="composer-choice"
              aria-pressed={p.permMode === m}
              onClick={() => {
                p.onPerm!(m);
                setPopup(null);
              }}
            >
              <strong>{PERM_MODE_TEXT[m].label}</strong> <span>{PERM_MODE_TEXT[m].description}</span>
            </button>
          ))}
        </div>
      ) : null}
      {popup === "route" && p.route ? <div ref={routePopup}>{p.route.render(choice, setChoice, closeRoute)}</div> : null}
      {popup === "planner" ? (
        <div className="composer-popup" role="dialog" aria-label="Quién orquesta">
          <p className="card-title">Quién orquesta</p>
          <p className="muted">{ORCHESTRATOR_NOTE}</p>
          {p.installed.map((a) => (
            <button
              key={a.id}
              type="button"
              className="composer-choice"
              disabled={a.short !== null}
              aria-pressed={p.planner === a.id}
              onClick={() => {
                p.onPlanner(a.id);
                setPopup(null);
              }}
            >
              <strong>{agentName(a.id)}</strong> <span>{a.short ?? AGENT_CATALOG.find((e) => e.id === a.id)?.role}</span>
            </button>
          ))}
        </div>
      ) : null}
      <p className="composer-foot">
        Contexto compartido: {p.contextTokens} tokens · todos los agentes lo reciben
        {p.elsewhere ? (
          <>
            {" · "}
            <ElsewhereLine title={p.elsewhere.title} go={p.elsewhere.go} />
          </>
        ) : noAgents ? (
          " · Conecta uno en Ajustes → Agentes y modelos."
        ) : p.busy ? (
          " · Enter agregar a la cola · Esc detener · Shift+Enter salto de línea"
        ) : (
          " · Enter enviar · Shift+Enter salto de línea"
        )}
      </p>
    </div>
  );
}

const WORKING_ELSEWHERE = "Trabajando en «{título}» · Ir al hilo";

/** "Trabajando en «<título>» · Ir al hilo", its last words the way to that thread. */
function ElsewhereLine({ title, go }: { title: string; go: () => void }) {
  const cut = WORKING_ELSEWHERE.lastIndexOf(" · ");
  return (
    <>
      {WORKING_ELSEWHERE.slice(0, cut + 3).replace("{título}", title)}
      <button type="button" className="link" onClick={go}>
        {WORKING_ELSEWHERE.slice(cut + 3)}
      </button>
    </>
  );
}

function EffortPopup({ level, onPick }: { level: number; onPick: (n: number) => void }) {
  const track = useRef<HTMLDivElement>(null);
  const info = CHAT_EFFORTS[level] ?? CHAT_EFFORTS[2]!;
  return (
    <div className="composer-popup" role="dialog" aria-label="Esfuerzo">
      <p className="card-title">
        Esfuerzo {info.label} <span className="muted">todos los agentes</span>
      </p>
      <div
        ref={track}
        className="effort-track"
        role="slider"
        tabIndex={0}
        aria-label="Esfuerzo"
        aria-valuemin={0}
        aria-valuemax={4}
        aria-valuenow={level}
        aria-valuetext={info.label}
        onClick={(e) => {
          const r = track.current!.getBoundingClientRect();
          onPick(effortAt(e.clientX - r.left, r.width));
        }}
        onKeyDown={(e) => {
          if (e.key === "ArrowRight" || e.key === "ArrowUp") onPick(Math.min(4, level + 1));
          else if (e.key === "ArrowLeft" || e.key === "ArrowDown") onPick(Math.max(0, level - 1));
          else return;
          e.preventDefault();
        }}
      >
        {CHAT_EFFORTS.map((_, i) => (
          <span key={i} className={`effort-stop${i <= level ? " on" : ""}`} />
        ))}
      </div>
      <div className="effort-ends">
        <span>Más rápido</span>
        <span>Recomendado</span>
        <span>Más inteligente</span>
      </div>
      <p className="muted">{info.description}</p>
    </div>
  );
}
