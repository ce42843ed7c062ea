/**
 * The cards a team's director leaves in a thread: the plan with its steps,
 * its status line and its one action, the plan sent back for correction or
 * refused, the contract that did not load, and the agents that cannot be
 * launched. Every text the director or the contract wrote is drawn as text.
 */
import { useState } from "react";
import { agentName } from "../base/agentCatalog";
import { translate } from "../base/i18n";
import type { Row } from "../data/dataLayer";
import { cardView, type CardWorker, type PlanAction, type PlanDirector, type TarjetaDirector } from "../orchestration/teamPlanCard";

/** How much of a task's input the card shows. */
const INPUT_CHARS = 2_000;
/** Lines of an input shown before it folds. */
const INPUT_LINES = 4;

const str = (v: unknown) => (typeof v === "string" ? v : "");

/** One value of an input as a reader would write it: texts as they are, lists of texts joined, the rest as compact JSON. */
function valueText(v: unknown): string {
  if (typeof v === "string") return v;
  if (typeof v === "number" || typeof v === "boolean" || v === null) return String(v);
  if (Array.isArray(v) && v.every((x) => typeof x === "string")) return v.join(", ");
  try {
    return JSON.stringify(v) ?? "…";
  } catch {
    return "…";
  }
}

/** A task's input as readable lines: "clave: valor", a text of several lines continuing on its own lines; cut for the card. */
export function inputLines(input: unknown): string[] {
  const entries = input && typeof input === "object" && !Array.isArray(input) ? Object.entries(input as Record<string, unknown>) : [];
  const lines: string[] = [];
  let used = 0;
  for (const [key, value] of entries) {
    const [head = "", ...rest] = valueText(value).split("\n");
    for (let line of [`${key}: ${head}`, ...rest.map((l) => `  ${l}`)]) {
      if (used + line.length > INPUT_CHARS) line = `${line.slice(0, Math.max(0, INPUT_CHARS - used))}…`;
      lines.push(line);
      used += line.length;
      if (used >= INPUT_CHARS) return lines;
    }
  }
  return lines;
}

/** An answer that is one JSON object and nothing else (a worker's result); null for any other text. */
export function jsonObjectOf(text: string): Record<string, unknown> | null {
  const t = text.trim();
  if (!t.startsWith("{") || !t.endsWith("}") || t.length > 20_000) return null;
  try {
    const value: unknown = JSON.parse(t);
    return value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

/** A task's input or a worker's JSON result: wrapped text, folded past a few lines. */
export function ReadableFields({ input, what = "entrada" }: { input: unknown; what?: "entrada" | "respuesta" }) {
  const [open, setOpen] = useState(false);
  const lines = inputLines(input);
  if (lines.length === 0) return null;
  // A line longer than a card row counts as more than one.
  const long = lines.length > INPUT_LINES || lines.some((l) => l.length > 240);
  const shown = open || !long ? lines : lines.slice(0, INPUT_LINES);
  return (
    <div className={`director-input${long && !open ? " is-folded" : ""}`}>
      {shown.map((line, i) => (
        <p key={i}>{line}</p>
      ))}
      {long ? (
        <button type="button" className="btn btn-small btn-ghost" aria-expanded={open} onClick={() => setOpen(!open)}>
          {open ? "Ver menos" : `Ver ${what} completa · ${lines.length} ${lines.length === 1 ? "línea" : "líneas"}`}
        </button>
      ) : null}
    </div>
  );
}

export interface DirectorCardProps {
  message: Row;
  card: TarjetaDirector;
  /** The plan of a plan card, read back whole; null when the card no longer carries one. */
  plan: PlanDirector | null;
  /** The plan's steps as the thread knows them. */
  steps: Row[];
  /** A run of this plan waits in the queue. */
  queued: boolean;
  onTeamPlan?: (message: Row, action: PlanAction) => void;
  /** The thread's permission mode with its label: in "plan" and "ask" a worker that edits files cannot run. */
  permMode?: { mode: string; label: string };
}

export function DirectorCard({ message, card, plan, steps, queued, onTeamPlan, permMode }: DirectorCardProps) {
  const error = (message.meta as Row | undefined)?.tone === "error";
  const agent = str(message.agent);
  return (
    <div className={`card director-card${error ? " error" : ""}`} data-tipo={card.tipo}>
      <p className="card-title">{str(message.content)}</p>
      <p className="muted">
        «{str(card.equipo)}» v{String(card.version)}
        {agent ? ` · ${agentName(agent)}` : ""}
      </p>
      {card.tipo === "plan" && plan ? (
        <PlanSteps message={message} plan={plan} workers={card.workers} steps={steps} queued={queued} onTeamPlan={onTeamPlan} permMode={permMode} />
      ) : null}
      {card.tipo === "corregir" || card.tipo === "invalido" ? (
        <ul className="director-errors">
          {(Array.isArray(card.errores) ? card.errores : []).map((e, i) => (
            <li key={i}>
              {str(e.ruta) ? <code>{str(e.ruta)}</code> : null}
              {str(e.ruta) ? ": " : ""}
              {str(e.mensaje)}
            </li>
          ))}
        </ul>
      ) : null}
      {card.tipo === "contrato" ? (
        <ul className="director-errors">
          {(Array.isArray(card.errores) ? card.errores : []).map((e, i) => (
            <li key={i}>
              <code>{str(e.ubicacion)}</code>: {str(e.mensaje)}
            </li>
          ))}
        </ul>
      ) : null}
      {card.tipo === "pendientes" ? (
        <ul className="director-errors">
          {(Array.isArray(card.pendientes) ? card.pendientes : []).map((p, i) => (
            <li key={i}>
              «{str(p.nombre) || str(p.agent)}»
              {p.sinPrompt ? ` · ${translate("lanzamientoEquipo.pendienteSinPrompt")}` : ""}
              {Array.isArray(p.skillsFaltantes) && p.skillsFaltantes.length > 0
                ? ` · ${translate("lanzamientoEquipo.pendienteFaltanSkills", { skills: p.skillsFaltantes.map((s) => `«${str(s)}»`).join(", ") })}`
                : ""}
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}

/**
 * What the thread's mode means for the plan: in "plan" and "ask" a worker
 * that edits files does not run, so a plan with one cannot start ("stops");
 * a card posted before workers said whether they edit only warns ("may").
 */
function modeEffect(plan: PlanDirector, workers: readonly CardWorker[] | undefined, permMode: { mode: string } | undefined): "runs" | "may" | "stops" {
  if (!permMode || (permMode.mode !== "plan" && permMode.mode !== "ask")) return "runs";
  const edits = plan.tareas.map((t) => workers?.find((w) => w.id === t.worker)?.edita);
  if (edits.includes(true)) return "stops";
  return edits.includes(undefined) ? "may" : "runs";
}

function PlanSteps({
  message,
  plan,
  workers,
  steps,
  queued,
  onTeamPlan,
  permMode,
}: {
  message: Row;
  plan: PlanDirector;
  workers?: readonly CardWorker[];
  steps: Row[];
  queued: boolean;
  onTeamPlan?: (message: Row, action: PlanAction) => void;
  permMode?: { mode: string; label: string };
}) {
  const view = cardView(plan, steps, queued);
  const effect = modeEffect(plan, workers, permMode);
  const stopped = effect === "stops";
  return (
    <>
      <ol className="director-tasks">
        {view.tareas.map((t) => {
          const input = plan.tareas.find((x) => x.id === t.id)?.input;
          return (
            <li key={t.id} data-status={t.estado ?? "sin-paso"}>
              <span className="director-task-id">{t.id}</span> → {t.worker}
              {t.etiqueta ? (
                <>
                  {" "}
                  <span className="pill">{t.etiqueta}</span>
                </>
              ) : null}
              <ReadableFields input={input} />
            </li>
          );
        })}
      </ol>
      <p className="muted" role="status">
        {view.linea}
      </p>
      {view.enCola ? <p className="muted">{view.enCola}</p> : null}
      {view.boton && onTeamPlan ? (
        <div className="card-actions">
          <button
            type="button"
            className="btn btn-small btn-primary"
            disabled={queued || stopped}
            aria-describedby={stopped ? `${message.id}-mode-note` : undefined}
            onClick={() => onTeamPlan(message, view.boton!.accion)}
          >
            {view.boton.texto}
          </button>
          {effect !== "runs" && permMode ? (
            <p className="muted director-mode-note" id={`${message.id}-mode-note`}>
              {`Con el modo «${permMode.label}», un worker que edita archivos no corre: cámbialo a «Aceptar ediciones» o «Automático» antes de ejecutarlo.`}
            </p>
          ) : null}
        </div>
      ) : null}
    </>
  );
}
