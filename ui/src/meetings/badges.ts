/**
 * The badges of the meetings list: whether a meeting has a saved summary,
 * how many pending items it keeps and how many of them are Jira tickets,
 * read for the listed rows in groups.
 */
import type { Row } from "../data/rows";
import { isPlainObject } from "../base/values";
import { meetingKey, hiloJunta, idPendingItems } from "./thread";
import { KEY_JIRA } from "./pendingItems";

export interface Badges {
  resumen: boolean;
  pendientes: number;
  jira: number;
}

/** The batch query of the data layer: the threads with a summary, and the tasks of the records. */
export type BadgesQuery = (threadIds: string[], recordIds: string[]) => Promise<{ resumenes: string[]; pendientes: Row[] }>;

export const BADGES_GROUP = 40;

/** The badges by row id; a group whose query fails is left out. */
export async function insigniasJuntas(
  query: BadgesQuery,
  userId: string,
  projectId: string,
  rows: readonly Row[],
): Promise<Map<string, Badges>> {
  const out = new Map<string, Badges>();
  for (let i = 0; i < rows.length; i += BADGES_GROUP) {
    const group = await Promise.all(
      rows.slice(i, i + BADGES_GROUP).map(async (f) => {
        const key = meetingKey(f as { id: string; chat_key?: string | null });
        return { id: String(f.id), hilo: await hiloJunta(userId, projectId, key), registro: await idPendingItems(userId, projectId, key) };
      }),
    );
    let r: Awaited<ReturnType<BadgesQuery>>;
    try {
      r = await query(
        group.map((g) => g.hilo),
        group.map((g) => g.registro),
      );
    } catch {
      continue;
    }
    const withSummary = new Set(r.resumenes);
    const tasks = new Map(r.pendientes.map((p) => [p.id, Array.isArray(p.tasks) ? p.tasks : []]));
    for (const g of group) {
      const t = tasks.get(g.registro) ?? [];
      out.set(g.id, {
        resumen: withSummary.has(g.hilo),
        pendientes: t.length,
        jira: t.filter((x) => isPlainObject(x) && isPlainObject(x.ticket) && typeof x.ticket.key === "string" && KEY_JIRA.test(x.ticket.key)).length,
      });
    }
  }
  return out;
}
