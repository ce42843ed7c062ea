/**
 * Sending one pending card to Jira through the connector's command: the
 * card's marker lets a creation whose answer was lost be found again, so a
 * retried creation never makes a second ticket; what Jira stored is read
 * back and compared with what was sent.
 */
import { errorParams } from "../base/errors";
import { isPlainObject } from "../base/values";
import type { JiraRequest } from "../ipc/commands";
import { claveHallada, clavesDelDestino, confirmarTicket, leerClave, marcador, validarDestino } from "./jira";
import type { TarjetaPendiente } from "./pendingItems";

export const JIRA_SIN_CONECTAR = "Conecta Jira en Ajustes → Conectores.";

/** The connector's one command, for one account. */
export type LlamadaJira = (request: JiraRequest) => Promise<unknown>;

/**
 * Whether the connector's failure certainly never reached Jira (the param
 * "no_enviado" = "1"), so that a creation may be sent again without making a
 * second issue. Any other failure leaves the outcome unknown.
 */
export function jiraNotSent(error: unknown): boolean {
  return errorParams(error).no_enviado === "1";
}

/** A failure that certainly reached nothing in Jira: a creation may be sent again without a duplicate. */
export class NoEnviado extends Error {}

/** True when the failure shows that nothing reached Jira. */
export const nadaLlegoAJira = (err: unknown): boolean => err instanceof NoEnviado || jiraNotSent(err);

/** Jira is reachable only through an enabled "atlassian" server at the built-in endpoint. */
export function jiraConectado(servidores: unknown, endpoint: string): boolean {
  return (
    Array.isArray(servidores) &&
    servidores.some((s) => isPlainObject(s) && s.name === "atlassian" && s.enabled !== false && s.url === endpoint && endpoint !== "")
  );
}

const noEnviado = async <T>(paso: () => Promise<T> | T): Promise<T> => {
  try {
    return await paso();
  } catch (err) {
    throw err instanceof Error && !(err instanceof NoEnviado) && !jiraNotSent(err) ? new NoEnviado(err.message) : err;
  }
};

/**
 * Creates or updates the card's ticket and answers its confirmed key.
 * `reintento`: a creation of this card was sent before without a confirmed
 * answer, so a missing ticket is never created again here.
 */
export async function enviarTarjeta(
  jira: LlamadaJira,
  card: TarjetaPendiente,
  destinoDado: unknown,
  descripcion: string,
  reintento: boolean,
): Promise<string> {
  const destino = await noEnviado(() => validarDestino(destinoDado));
  const marker = marcador(card.id);
  const { cloudId, projectKey } = destino;
  let clave = card.ticket?.key ?? null;
  if (clave === null) {
    const hallados = await noEnviado(() => jira({ operation: "find", cloudId, projectKey, marker }));
    clave = claveHallada(hallados, marker, reintento);
  }
  if (clave !== null) {
    clavesDelDestino(clave, destino, false);
    await jira({ operation: "update", cloudId, issueKey: clave, title: card.title, description: descripcion, marker });
  } else {
    const creado = await jira({ operation: "create", cloudId, projectKey, issueType: destino.issueType, title: card.title, description: descripcion, marker });
    clave = leerClave(creado);
    clavesDelDestino(clave, destino, true);
  }
  confirmarTicket(await jira({ operation: "issue", cloudId, issueKey: clave }), clave, card.title, descripcion);
  return clave;
}
