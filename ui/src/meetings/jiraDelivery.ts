/**
 * Sending one pending card to Jira through the connector's command: the
 * card's marker lets a creation whose answer was lost be found again, so a
 * retried creation never makes a second ticket; what Jira stored is read
 * back and compared with what was sent.
 */
import { errorParams } from "../base/errors";
import { isPlainObject } from "../base/values";
import type { JiraRequest } from "../ipc/commands";
import { foundKey, targetKeys, confirmTicket, readKey, marcador, validarDestino } from "./jira";
import type { TarjetaPendiente } from "./pendingItems";

export const JIRA_WITHOUT_CONNECT = "Conecta Jira en Ajustes → Conectores.";

/** The connector's one command, for one account. */
export type CallJira = (request: JiraRequest) => Promise<unknown>;

/**
 * Whether the connector's failure certainly never reached Jira (the param
 * "no_enviado" = "1"), so that a creation may be sent again without making a
 * second issue. Any other failure leaves the outcome unknown.
 */
export function jiraNotSent(error: unknown): boolean {
  return errorParams(error).no_enviado === "1";
}

/** A failure that certainly reached nothing in Jira: a creation may be sent again without a duplicate. */
export class NotSent extends Error {}

/** True when the failure shows that nothing reached Jira. */
export const nothingReachedJira = (err: unknown): boolean => err instanceof NotSent || jiraNotSent(err);

/** Jira is reachable only through an enabled "atlassian" server at the built-in endpoint. */
export function connectedJira(servers: unknown, endpoint: string): boolean {
  return (
    Array.isArray(servers) &&
    servers.some((s) => isPlainObject(s) && s.name === "atlassian" && s.enabled !== false && s.url === endpoint && endpoint !== "")
  );
}

const notSent = async <T>(step: () => Promise<T> | T): Promise<T> => {
  try {
    return await step();
  } catch (err) {
    throw err instanceof Error && !(err instanceof NotSent) && !jiraNotSent(err) ? new NotSent(err.message) : err;
  }
};

/**
 * Creates or updates the card's ticket and answers its confirmed key.
 * `reintento`: a creation of this card was sent before without a confirmed
 * answer, so a missing ticket is never created again here.
 */
export async function enviarTarjeta(
  jira: CallJira,
  card: TarjetaPendiente,
  givenTarget: unknown,
  description: string,
  retry: boolean,
): Promise<string> {
  const target = await notSent(() => validarDestino(givenTarget));
  const marker = marcador(card.id);
  const { cloudId, projectKey } = target;
  let key = card.ticket?.key ?? null;
  if (key === null) {
    const found = await notSent(() => jira({ operation: "find", cloudId, projectKey, marker }));
    key = foundKey(found, marker, retry);
  }
  if (key !== null) {
    targetKeys(key, target, false);
    await jira({ operation: "update", cloudId, issueKey: key, title: card.title, description, marker });
  } else {
    const created = await jira({ operation: "create", cloudId, projectKey, issueType: target.issueType, title: card.title, description, marker });
    key = readKey(created);
    targetKeys(key, target, true);
  }
  confirmTicket(await jira({ operation: "issue", cloudId, issueKey: key }), key, card.title, description);
  return key;
}
