/**
 * The badges of the meetings list: whether a meeting has a saved summary,
 * how many pending items it keeps and how many of them are Jira tickets,
 * read for the listed rows in groups.
 */
import type { Row } from "../data/rows";
import { isPlainObject } from "../base/values";
import { claveJunta, hiloJunta, idPendientes } from "./thread";
import { CLAVE_JIRA } from "./pendingItems";

export interface Insignias {
  resumen: boolean;
  pendientes: number;
  jira: number;
}

/** The batch query of the data layer: the threads with a summary, and the tasks of the records. */
export type ConsultaInsignias = (threadIds: string[], recordIds: string[]) => Promise<{ resumenes: string[]; pendientes: Row[] }>;

export const GRUPO_INSIGNIAS = 40;

/** The badges by row id; a group whose query fails is left out. */
export async function insigniasJuntas(
  consultar: ConsultaInsignias,
  userId: string,
  projectId: string,
  filas: readonly Row[],
): Promise<Map<string, Insignias>> {
  const out = new Map<string, Insignias>();
  for (let i = 0; i < filas.length; i += GRUPO_INSIGNIAS) {
    const grupo = await Promise.all(
      filas.slice(i, i + GRUPO_INSIGNIAS).map(async (f) => {
        const clave = claveJunta(f as { id: string; chat_key?: string | null });
        return { id: String(f.id), hilo: await hiloJunta(userId, projectId, clave), registro: await idPendientes(userId, projectId, clave) };
      }),
    );
    let r: Awaited<ReturnType<ConsultaInsignias>>;
    try {
      r = await consultar(
        grupo.map((g) => g.hilo),
        grupo.map((g) => g.registro),
      );
    } catch {
      continue;
    }
    const conResumen = new Set(r.resumenes);
    const tareas = new Map(r.pendientes.map((p) => [p.id, Array.isArray(p.tasks) ? p.tasks : []]));
    for (const g of grupo) {
      const t = tareas.get(g.registro) ?? [];
      out.set(g.id, {
        resumen: conResumen.has(g.hilo),
        pendientes: t.length,
        jira: t.filter((x) => isPlainObject(x) && isPlainObject(x.ticket) && typeof x.ticket.key === "string" && CLAVE_JIRA.test(x.ticket.key)).length,
      });
    }
  }
  return out;
}
