/**
 * Choosing a model: the entries of an `agent_models` answer, their search
 * ranking, favourite keys, the collapsed list of a long agent tab and the
 * composer's 5-minute list loader. The entries and a team role's model
 * rules live in orchestration/teamModels.ts, where teams use them too.
 */
import { agentName, type AgentId } from "../base/agentCatalog";
import { readModelList, type ModelEntry } from "../orchestration/teamModels";

export { checkTeamModel, readModelList, teamModelOptions } from "../orchestration/teamModels";
export type { ModelEntry, TeamEngine } from "../orchestration/teamModels";

/** Accents dropped, lower case, every run of other characters one blank. */
export function normalizeSearchText(text: string): string {
  return text
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, " ")
    .trim();
}

function isSubsequence(token: string, field: string): boolean {
  let at = 0;
  for (const c of field) if (c === token[at]) at += 1;
  return at === token.length;
}

function tokenScore(token: string, field: string, base: number): number | null {
  if (field === "") return null;
  if (field === token) return base;
  if (field.startsWith(token)) return base + 2;
  if (field.split(" ").some((w) => w.startsWith(token))) return base + 4;
  if (field.includes(token)) return base + 6;
  if (token.length >= 3 && isSubsequence(token, field)) return base + 100;
  return null;
}

/** The entries matching every word of the query, best first; ties keep their order. */
export function rankModels<T extends { id: string; label: string; desc: string }>(
  entries: readonly T[],
  query: string,
  isFavourite: (entry: T) => boolean,
): T[] {
  const tokens = normalizeSearchText(query).split(" ").filter((t) => t !== "");
  const scored: Array<{ entry: T; score: number; at: number }> = [];
  entries.forEach((entry, at) => {
    const fields: Array<[string, number]> = [
      [normalizeSearchText(entry.label), 0],
      [normalizeSearchText(entry.id), 10],
      [normalizeSearchText(entry.desc), 30],
    ];
    let score = 0;
    for (const token of tokens) {
      const best = fields
        .map(([field, base]) => tokenScore(token, field, base))
        .filter((s): s is number => s !== null)
        .reduce<number | null>((a, b) => (a === null || b < a ? b : a), null);
      if (best === null) return;
      score += best;
    }
    if (isFavourite(entry)) score -= 24;
    scored.push({ entry, score, at });
  });
  scored.sort((a, b) => a.score - b.score || a.at - b.at);
  return scored.map((s) => s.entry);
}

/** "<agent>:<id>" (the agent's name and the colon alone for its default). */
export function favouriteKey(agent: AgentId, id: string): string {
  return `${agent.toLowerCase()}:${id}`;
}

export function toggleFavourite(keys: readonly string[], key: string): string[] {
  return keys.includes(key) ? keys.filter((k) => k !== key) : [...keys, key];
}

/** The list with "Predeterminado de {agente}" first unless it already has a default entry. */
export function withDefaultEntry(agent: AgentId, list: readonly ModelEntry[]): ModelEntry[] {
  if (list.some((e) => e.id === "")) return [...list];
  return [{ id: "", label: `Predeterminado de ${agentName(agent)}`, desc: "" }, ...list];
}

/**
 * An agent tab's rows: favourites first, then the list; a list of 9 or more
 * shows its first 6 plus the favourites and the current choice and hides
 * the rest, unless fewer than 3 would be hidden.
 */
export function agentTabRows(
  list: readonly ModelEntry[],
  isFavourite: (e: ModelEntry) => boolean,
  currentId: string | null,
  expanded: boolean,
): { rows: ModelEntry[]; hidden: number } {
  const ordered = [...list.filter(isFavourite), ...list.filter((e) => !isFavourite(e))];
  if (expanded || ordered.length < 9) return { rows: ordered, hidden: 0 };
  const shown = ordered.filter((e, i) => i < 6 || isFavourite(e) || e.id === currentId);
  const hidden = ordered.length - shown.length;
  if (hidden < 3) return { rows: ordered, hidden: 0 };
  return { rows: shown, hidden };
}

export function modelCountText(count: number): string {
  return count === 1 ? `${count} modelo` : `${count} modelos`;
}

/** How long the composer reuses an agent's list. */
export const MODEL_LIST_TTL_MS = 300_000;

export interface ModelListLoader {
  /** The agent's list, from a list younger than 5 minutes or asked anew; failures are not kept. */
  load(agent: AgentId): Promise<ModelEntry[]>;
  /** The last list that arrived for the agent, whatever its age. */
  known(agent: AgentId): ModelEntry[] | undefined;
}

export function createModelListLoader(
  ask: (agent: AgentId) => Promise<unknown>,
  now: () => number = () => Date.now(),
): ModelListLoader {
  const lists = new Map<AgentId, { list: ModelEntry[]; at: number }>();
  return {
    async load(agent) {
      const kept = lists.get(agent);
      if (kept && now() - kept.at < MODEL_LIST_TTL_MS) return kept.list;
      const list = readModelList(await ask(agent));
      lists.set(agent, { list, at: now() });
      return list;
    },
    known: (agent) => lists.get(agent)?.list,
  };
}
