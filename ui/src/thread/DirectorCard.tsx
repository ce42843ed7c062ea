/**
 * The cards a team's director leaves in a thread: the plan with its steps,
 * its status line and its one action, the plan sent back for correction or
 * refused, the contract that did not load, and the agents that cannot be
 * launched. Every text the director or the contract wrote is drawn as text.
 */
import { agentName } from "../base/agentCatalog";
import { translate } from "../base/i18n";
import type { Row } from "../data/dataLayer";
import { vistaDeTarjeta, type AccionDePlan, type PlanDirector, type TarjetaDirector } from "../orchestration/teamPlanCard";

/** How much of a task's input the card shows. */
const INPUT_CHARS = 2_000;

const str = (v: unknown) => (typeof v === "string" ? v : "");
/** A task's input as indented JSON, cut for the card; a value that cannot be written shows as "…". */
function inputText(input: unknown): string {
  let text: string;
  try {
    text = JSON.stringify(input ?? {}, null, 2) ?? "";
  } catch {
    text = "…";
  }
  return text.length > INPUT_CHARS ? `${text.slice(0, INPUT_CHARS)}…` : text;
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
  onTeamPlan?: (message: Row, accion: AccionDePlan) => void;
}

export function DirectorCard({ message, card, plan, steps, queued, onTeamPlan }: DirectorCardProps) {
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
        <PlanSteps message={message} plan={plan} steps={steps} queued={queued} onTeamPlan={onTeamPlan} />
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

function PlanSteps({
  message,
  plan,
  steps,
  queued,
  onTeamPlan,
}: {
  message: Row;
  plan: PlanDirector;
  steps: Row[];
  queued: boolean;
  onTeamPlan?: (message: Row, accion: AccionDePlan) => void;
}) {
  const view = vistaDeTarjeta(plan, steps, queued);
  return (
    <>
      <ol className="director-tasks">
        {view.tareas.map((t) => {
          const input = plan.tareas.find((x) => x.id === t.id)?.input;
          return (
            <li key={t.id} data-status={t.estado ?? "sin-paso"}>
              <span className="director-task-id">{t.id}</span> → {t.worker}
              {t.etiqueta ? <span className="pill">{t.etiqueta}</span> : null}
              <pre className="director-input">{inputText(input)}</pre>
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
            disabled={queued}
            onClick={() => onTeamPlan(message, view.boton!.accion)}
          >
            {view.boton.texto}
          </button>
        </div>
      ) : null}
    </>
  );
}
