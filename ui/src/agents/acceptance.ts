/**
 * The candidate acceptance panel's texts; the checks of the native answers
 * (a status or a run's result believed only when it is for this attempt,
 * this agent and this account) are the map's readers.
 */
import type { AcceptanceAction } from "../ipc/readers";

export const MISMATCH_TEXT =
  "El resultado no corresponde a este intento o a esta cuenta. Revisa los prerrequisitos antes de reintentar.";
export const CONTRACT_TEXT =
  "El resultado no cumple el contrato de confirmación. Revisa los prerrequisitos antes de reintentar.";

/** The panel's message for an accepted result, followed by the decoded detail. */
export function resultMessage(action: AcceptanceAction, success: boolean, cancelled: boolean, detail: string): string {
  const head = cancelled
    ? "Validación cancelada."
    : success
      ? action === "login"
        ? "Conexión personal terminada. Aceptación completa pendiente."
        : "Consulta temporal terminada. Aceptación completa pendiente."
      : "La validación no se completó.";
  return detail.trim() === "" ? head : `${head} ${detail.trim()}`;
}

const PHASES: Record<string, string> = {
  prepared: "Aislamiento preparado.",
  terminal: "Abriendo Terminal personal…",
  "oauth-personal": "Completa OAuth en Terminal. Savrun espera el resultado.",
  query: "Consulta fija en el proyecto temporal…",
  streaming: "Recibiendo actividad del transporte…",
};

/** The texts of a progress payload: its phase, then the count of text chunks received. */
export function progressTexts(payload: Record<string, unknown>): string[] {
  const out: string[] = [];
  if (typeof payload.phase === "string" && Object.hasOwn(PHASES, payload.phase)) out.push(PHASES[payload.phase]!);
  if (typeof payload.chunks === "number" && Number.isFinite(payload.chunks))
    out.push(`Fragmentos de texto recibidos: ${payload.chunks}. El contenido remoto no se muestra.`);
  return out;
}
