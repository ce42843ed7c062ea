/**
 * An agent's answer in the thread: its head (mark, name, role, time, and
 * the pill of a cut answer), the run's work record that opens into its
 * steps (read on demand when the light page left them out), the answer,
 * and its foot (files, memory, the proposal, the tools the run used).
 */
import { useState, type ReactNode } from "react";
import { AGENT_CATALOG, agentName } from "../base/agentCatalog";
import { describeFailure } from "../base/errors";
import { translate } from "../base/i18n";
import { Markdown } from "../base/Markdown";
import { isPlainObject } from "../base/values";
import type { Row } from "../data/dataLayer";
import { hhmm } from "./cards";
import { jsonObjectOf, ReadableFields } from "./DirectorCard";
import {
  filesText,
  memoryAddedText,
  messagePaths,
  readSteps,
  splitRelay,
  toolChipsOf,
  TOOL_USE_TITLE,
  workLabel,
  workRecordOf,
  type StepLine,
} from "./threadRules";

const str = (v: unknown) => (typeof v === "string" ? v : "");
const LONG_CHARS = 3_000;
const LONG_LINES = 45;

/** A run's steps, live or finished: each text, and the detail of a step that is not a "say". */
export function StepList({ lines }: { lines: ReadonlyArray<Pick<StepLine, "kind" | "level" | "text" | "detail">> }) {
  return (
    <ol>
      {lines.map((l, i) => (
        <li key={i} data-level={l.level}>
          {l.text} {l.kind !== "say" && l.detail ? <span className="muted">{l.detail}</span> : null}
        </li>
      ))}
    </ol>
  );
}

/** "Trabajó … · n pasos", opening into the steps; the steps are read when the message came without them. */
function WorkRecordView({ message, loadSteps }: { message: Row; loadSteps: (id: string) => Promise<unknown[]> }) {
  const record = workRecordOf(message);
  const [open, setOpen] = useState(false);
  const [fetched, setFetched] = useState<StepLine[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  if (!record) return null;
  const steps = record.steps ?? fetched;
  const toggle = () => {
    const next = !open;
    setOpen(next);
    if (!next || steps !== null || loading || typeof message.id !== "string") return;
    setLoading(true);
    setError(null);
    loadSteps(message.id).then(
      (found) => {
        setFetched(readSteps(found));
        setLoading(false);
      },
      (err: unknown) => {
        setError(describeFailure(err));
        setLoading(false);
      },
    );
  };
  return (
    <div className="msg-work">
      <button type="button" className="btn btn-small btn-ghost" aria-expanded={open} onClick={toggle}>
        {workLabel(record)} {open ? "▴" : "▾"}
      </button>
      {open ? (
        <div className="live-steps">
          {steps ? (
            <StepList lines={steps.filter((s) => s.kind !== "say" || s.text)} />
          ) : error ? (
            <p className="error" role="alert">
              {error}
            </p>
          ) : (
            <p className="muted">Cargando…</p>
          )}
        </div>
      ) : null}
    </div>
  );
}

export function AgentMessage({ message: m, after, loadSteps }: { message: Row; after?: ReactNode; loadSteps: (id: string) => Promise<unknown[]> }) {
  const [open, setOpen] = useState(false);
  const meta = isPlainObject(m.meta) ? m.meta : {};
  // A worker's "## RELEVO" is its hand-off: shown as its line, not as a heading of the answer.
  const { body: text, relay } = splitRelay(str(m.content));
  const long = text.length > LONG_CHARS || text.split("\n").length > LONG_LINES;
  const shown = long && !open ? text.slice(0, LONG_CHARS).split("\n").slice(0, LONG_LINES).join("\n") : text;
  // A worker's result that is one JSON object reads as "clave: valor" lines, folded like a task's input.
  const json = jsonObjectOf(text);
  const agent = str(m.agent);
  const role = AGENT_CATALOG.find((e) => e.id === agent)?.role ?? "";
  const cut = str(meta.cut);
  const paths = messagePaths(m);
  const files = filesText(paths);
  const memory = memoryAddedText(m);
  const tools = toolChipsOf(m);
  return (
    <div className="msg msg-agent">
      <p className="msg-head">
        <span className="agent-dot" style={{ background: `var(--a-${agent})` }} /> <strong>{agentName(agent)}</strong>
        {role ? <span className="muted"> · {role}</span> : null} · {hhmm(m.created_at)}
        {cut ? <span className="pill pill-warn"> {translate("chat.interrumpido")}</span> : null}
      </p>
      <WorkRecordView message={m} loadSteps={loadSteps} />
      {json ? <ReadableFields input={json} what="respuesta" /> : text ? <Markdown text={shown} /> : <p className="muted">(sin texto)</p>}
      {long && !json ? (
        <button type="button" className="btn btn-small btn-ghost" onClick={() => setOpen(!open)}>
          {open ? "Contraer respuesta" : `Ver respuesta completa · ${text.split(/\s+/).filter(Boolean).length} palabras`}
        </button>
      ) : null}
      {cut ? <p className="msg-line error">{translate("chat.motivoCorte", { motivo: cut })}</p> : null}
      {relay ? (
        <p className="msg-line msg-relay" data-kind="relay">
          <span className="msg-tag">relevo</span> {relay}
        </p>
      ) : null}
      {files || memory || after || tools.length > 0 ? (
        <div className="msg-foot msg-agent-foot">
          {files ? <span title={paths.join("\n")}>{files}</span> : null}
          {memory ? <span>{memory}</span> : null}
          {after}
          {tools.map((t) => (
            <span key={`${t.what}:${t.label}`} className="pill tool-chip" title={TOOL_USE_TITLE[t.what]}>
              {t.label}
              {t.count > 1 ? ` ×${t.count}` : ""}
            </span>
          ))}
        </div>
      ) : null}
    </div>
  );
}
