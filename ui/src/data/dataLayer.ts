/**
 * The front end's one way to the backend's tables: every read and write
 * becomes a `db_request` record for one account, and the differences of
 * backends whose schema is older than this build (a missing view, column or
 * function) are hidden behind fall-backs to what the older schema offers.
 *
 * `createDataLayer(calls)` acts for whichever account is current at each
 * request; `createDataLayer(calls, identity)` for that account only, so a
 * late answer for a previous account is refused.
 */
import { identityKey, type Identity } from "../base/identity";
import { isPlainObject } from "../base/values";
import type { AccountCalls } from "../ipc/accountCalls";
import type { DbRequest } from "../ipc/commands";
import { isDuplicateKey, isMissingColumn, isMissingFunction, isMissingTable, lacksRunColumns } from "./failures";
import { rowsOf } from "../ipc/readers";
import { DataMemory, type Row } from "./rows";
import { createHistorySearch } from "./search";
import { createTeamData } from "./teams";
import { failure } from "../base/errors";

export { DataMemory, type Row } from "./rows";
export { rowsOf };

export interface MessageRow extends Row {
  id: string;
  created_at: string;
  thread_id?: string;
  kind?: string;
  agent?: string | null;
  content?: string;
  meta?: Row | null;
}

export interface PageCursor {
  created_at: string;
  id: string;
}

export interface MessagePage {
  /** Oldest first. */
  rows: MessageRow[];
  hasMore: boolean;
  /** The oldest row of the page, where the next (older) page starts. */
  cursor: PageCursor | null;
}

export const COLUMNS = {
  threads: "id,project_id,title,team,created_at,updated_at,pinned_at,archived_at,agent_team_id",
  runs: "id,agent,ok,failure,duration_ms,context_tokens,created_at,input_tokens,cached_tokens,output_tokens,code_graph",
  decisions: "id,project_id,thread_id,code,title,why,alternatives,proposed_by,approved_by,status,created_at,updated_at",
  memory: "id,project_id,kind,text,source,agent,pinned,tokens,created_at",
  juntas: "id,project_id,title,mode,source,started_at,duration_s,participants,device_id,created_at,chat_key:metrics->>chat_key",
} as const;

const RUN_TOKEN_FIELDS = ["input_tokens", "cached_tokens", "output_tokens", "code_graph"] as const;

export const PAGE_SIZE_INVALID = "El tamaño de página debe ser un entero positivo seguro";
export const PAGINATION_INVALID = "La paginación de mensajes no avanza o devuelve un cursor inválido";
export const PAGINATION_STUCK = "La paginación de mensajes no avanza";
export const CHANGED_PENDING_MEETING = "Los pendientes cambiaron en otra ventana. Recarga antes de sobrescribirlos.";
export const STEPS_NOT_ARRAY = "Los pasos del mensaje no son un array";
export const WORK_NOT_FOUND = "No se pudo recuperar la actividad del mensaje";

/** "eq." and the value percent-encoded: every equality filter of the layer. */
export const eqFilter = (value: string | number | boolean) => `eq.${encodeURIComponent(String(value))}`;
const enc = encodeURIComponent;

export const sharedDataMemory = new DataMemory();

/** created_at in a form whose text order is time order ("…Z" and "+00:00" with six or more fraction digits). */
export function normalizeTimestamp(ts: string): string {
  return ts.replace(/(?:\.(\d+))?(?:Z|\+00:00)$/, (_m, fraction: string | undefined) => `.${(fraction ?? "").padEnd(6, "0")}`);
}

/** Oldest first: by normalised created_at, then by id as text. */
export function compareRows(a: PageCursor, b: PageCursor): number {
  const ta = normalizeTimestamp(String(a.created_at));
  const tb = normalizeTimestamp(String(b.created_at));
  if (ta !== tb) return ta < tb ? -1 : 1;
  const ia = String(a.id);
  const ib = String(b.id);
  return ia < ib ? -1 : ia > ib ? 1 : 0;
}

function checkPageSize(limit: number): void {
  if (!Number.isSafeInteger(limit) || limit < 1 || limit > 2 ** 53 - 2) throw failure("PAGE_SIZE_INVALID", PAGE_SIZE_INVALID);
}

/** The query of `limit` rows older than `before`, newest first, one more than asked. */
export function pageQuery(threadId: string, limit: number, before?: PageCursor | null): string {
  checkPageSize(limit);
  let q = `select=*&thread_id=${eqFilter(threadId)}&order=created_at.desc,id.desc&limit=${limit + 1}`;
  if (before) {
    const c = enc(before.created_at);
    const i = enc(before.id);
    q += `&or=(created_at.lt.${c},and(created_at.eq.${c},id.lt.${i}))`;
  }
  return q;
}

const firstOf = (answer: unknown): Row | null => rowsOf(answer)[0] ?? null;

function toPage(answer: unknown, limit: number): MessagePage {
  const rows = rowsOf(answer) as MessageRow[];
  const page = rows.slice(0, limit).reverse();
  const oldest = page[0];
  return { rows: page, hasMore: rows.length > limit, cursor: oldest ? { created_at: oldest.created_at, id: oldest.id } : null };
}

/** Every page from the newest backwards, merged by id (first copy wins), oldest first. */
export async function readAllPages(
  fetchPage: (before: PageCursor | null) => Promise<MessagePage>,
): Promise<{ rows: MessageRow[]; total: number }> {
  const byId = new Map<string, MessageRow>();
  let before: PageCursor | null = null;
  for (;;) {
    const page = await fetchPage(before);
    const first = page.rows[0];
    if (first) {
      if (!page.cursor || page.cursor.id !== first.id || page.cursor.created_at !== first.created_at) throw failure("PAGINATION_INVALID", PAGINATION_INVALID);
    } else if (page.cursor || page.hasMore) {
      throw failure("PAGINATION_INVALID", PAGINATION_INVALID);
    }
    if (before && page.cursor && compareRows(page.cursor, before) >= 0) throw failure("PAGINATION_INVALID", PAGINATION_INVALID);
    let added = 0;
    for (const row of page.rows) {
      if (byId.has(row.id)) continue;
      byId.set(row.id, row);
      added++;
    }
    if (page.rows.length > 0 && added === 0) throw failure("PAGINATION_STUCK", PAGINATION_STUCK);
    if (!page.hasMore) break;
    before = page.cursor;
  }
  const rows = [...byId.values()].sort(compareRows);
  return { rows, total: rows.length };
}

type Method = DbRequest["method"];

export function createDataLayer(calls: AccountCalls, bound?: Identity | null, memory: DataMemory = sharedDataMemory) {
  const boundIdentity = bound ?? null;
  const boundDevice = boundIdentity ? memory.deviceId : null;

  /** The account a request is made for now. */
  const identityNow = (): Identity | null => boundIdentity ?? calls.actingIdentity;
  const deviceNow = (): string | null => (boundIdentity ? boundDevice : memory.deviceId);

  function request(method: Method, table: string, query: string | null, body?: unknown): Promise<unknown> {
    const req: DbRequest = { identity: null, method, table, query: query ?? undefined, body: body ?? null };
    if (query === null) delete req.query;
    return boundIdentity ? calls.call("db_request", { req }, { identity: boundIdentity }) : calls.call("db_request", { req });
  }
  const send = (method: Method, name: string, query: string | null, body?: unknown) => request(method, `savrun_${name}`, query, body);
  const rpc = (fn: string, body: unknown) => request("POST", `rpc/${fn}`, null, body);
  const get = (name: string, query: string) => send("GET", name, query).then(rowsOf);
  const getFirst = (name: string, query: string) => send("GET", name, query).then(firstOf);

  /** The column list, or "select=*" once this account's backend lacked one of its columns. */
  async function selectWithFallback(name: keyof typeof COLUMNS, rest: string): Promise<Row[]> {
    const key = identityKey(identityNow());
    if (memory.lacksColumns(key, name)) return get(name, `select=*${rest}`);
    try {
      return await get(name, `select=${COLUMNS[name]}${rest}`);
    } catch (err) {
      if (!isMissingColumn(err)) throw err;
      memory.markLacksColumns(key, name);
      return get(name, `select=*${rest}`);
    }
  }

  function assertStillCurrent(identity: Identity | null): void {
    if (identity) calls.assertIdentity(identity);
    else calls.requireCurrentIdentity();
  }

  async function page(threadId: string, opts: { limit?: number; before?: PageCursor | null } = {}): Promise<MessagePage> {
    const limit = opts.limit ?? 50;
    const query = pageQuery(threadId, limit, opts.before);
    const identity = identityNow();
    const key = identityKey(identity);
    if (memory.lightMissing !== null && memory.lightMissing === key) return toPage(await send("GET", "messages", query), limit);
    try {
      return toPage(await send("GET", "messages_light", query), limit);
    } catch (err) {
      assertStillCurrent(identity);
      if (!isMissingTable(err)) throw err;
      memory.lightMissing = key;
      return toPage(await send("GET", "messages", query), limit);
    }
  }

  /** Every page of 200 of the messages table, with a filter after the page query. */
  const allMessages = (threadId: string, filter = "") =>
    readAllPages(async (before) => toPage(await send("GET", "messages", pageQuery(threadId, 200, before) + filter), 200));

  async function writeMeetingPending(id: string, threadId: string, pendingItems: unknown, revision: string | number | null): Promise<Row> {
    const row = { thread_id: threadId, kind: "system", agent: null, content: "Pendientes de la junta", meta: { juntaPendientes: pendingItems } };
    // A first write that meets the row another window created is the same conflict as a stale revision.
    const create = () =>
      send("POST", "messages", null, { id, ...row }).catch((err: unknown) => {
        throw isDuplicateKey(err) ? failure("MEETING_PENDING_CHANGED", CHANGED_PENDING_MEETING) : err;
      });
    const answer =
      revision === null
        ? await create()
        : await send(
            "PATCH",
            "messages",
            `id=${eqFilter(id)}&thread_id=${eqFilter(threadId)}&meta->juntaPendientes->>revision=${eqFilter(String(revision))}`,
            row,
          );
    const stored = firstOf(answer);
    if (!stored) throw failure("MEETING_PENDING_CHANGED", CHANGED_PENDING_MEETING);
    return stored;
  }

  async function steps(messageId: string): Promise<unknown[] | null> {
    const identity = identityNow();
    let found: unknown;
    try {
      found = await rpc("savrun_message_steps", { p_message_id: messageId });
    } catch (err) {
      assertStillCurrent(identity);
      if (!isMissingFunction(err)) throw err;
      const row = await getFirst("messages", `select=steps:meta->work->steps&id=${eqFilter(messageId)}`);
      found = row === null ? null : (row.steps ?? []);
    }
    if (found !== null && !Array.isArray(found)) throw failure("STEPS_NOT_ARRAY", STEPS_NOT_ARRAY);
    return found;
  }

  async function updateMessage(id: string, patch: Row): Promise<Row | null> {
    let next = patch;
    const meta = patch.meta;
    if (isPlainObject(meta) && isPlainObject(meta.work) && meta.work.omitted) {
      const rows = await get("messages", `select=work:meta->work&id=${eqFilter(id)}`);
      if (rows.length !== 1) throw failure("WORK_NOT_FOUND", WORK_NOT_FOUND);
      const stored = rows[0]!.work;
      const { work: _dropped, ...rest } = meta;
      next = { ...patch, meta: stored === null || stored === undefined ? rest : { ...rest, work: stored } };
    }
    const nextMeta = next.meta;
    if (isPlainObject(nextMeta) && isPlainObject(nextMeta.work)) {
      const { omitted: _o, stepCount: _s, ...work } = nextMeta.work;
      next = { ...next, meta: { ...nextMeta, work } };
    }
    return firstOf(await send("PATCH", "messages", `id=${eqFilter(id)}`, next));
  }

  async function addRun(run: Row): Promise<Row | null> {
    if (memory.runsTokenColumns !== "no") {
      try {
        const stored = firstOf(await send("POST", "runs", null, run));
        memory.runsTokenColumns = "yes";
        return stored;
      } catch (err) {
        if (!lacksRunColumns(err)) throw err;
        memory.runsTokenColumns = "no";
      }
    }
    const plain = { ...run };
    for (const f of RUN_TOKEN_FIELDS) delete plain[f];
    return firstOf(await send("POST", "runs", null, plain));
  }

  async function latestPlan(threadId: string): Promise<Row[]> {
    const rows = await get("subtasks", `select=*&thread_id=${eqFilter(threadId)}&order=created_at.desc&limit=40`);
    const newest = rows[0];
    if (!newest) return [];
    return rows
      .filter((r) => r.plan_id === newest.plan_id)
      .sort((a, b) => Number(a.position ?? 0) - Number(b.position ?? 0));
  }

  async function badgesMeeting(threadIds: readonly string[], messageIds: readonly string[]) {
    const [summaries, pendingItems] = await Promise.all([
      threadIds.length === 0
        ? Promise.resolve([] as Row[])
        : get("messages", `select=thread_id&thread_id=in.(${threadIds.join(",")})&kind=eq.agent&meta->juntaResumen->>key=not.is.null`),
      messageIds.length === 0
        ? Promise.resolve([] as Row[])
        : get("messages", `select=id,tasks:meta->juntaPendientes->tasks&id=in.(${messageIds.join(",")})`),
    ]);
    return { resumenes: [...new Set(summaries.map((r) => r.thread_id).filter((t): t is string => typeof t === "string"))], pendientes: pendingItems };
  }

  /**
   * Claims the rows an older build stored without an owner, for the project
   * folders of theirs that exist on this machine. The caller ignores its
   * failures.
   */
  async function claimLegacyRows(pathsExist: (paths: string[]) => Promise<unknown>): Promise<unknown> {
    const identity = calls.requireCurrentIdentity();
    const answer = await calls.call("db_request", {
      req: { identity: null, method: "POST", table: "rpc/savrun_legacy_paths", body: {} },
    }, { identity });
    const paths = Array.isArray(answer) ? answer.filter((p): p is string => typeof p === "string") : [];
    if (paths.length === 0) return 0;
    const existing = await pathsExist(paths);
    const found = Array.isArray(existing) ? existing.filter((p): p is string => typeof p === "string") : [];
    calls.assertIdentity(identity);
    if (found.length === 0) return 0;
    return calls.call("db_request", {
      req: { identity: null, method: "POST", table: "rpc/savrun_claim_legacy", body: { device: memory.deviceId, paths: found } },
    }, { identity });
  }

  const byId = (id: string) => `id=${eqFilter(id)}`;
  const history = createHistorySearch({ rpc, get, identityNow, assertStillCurrent, memory });

  return {
    /** The account this instance is bound to (null: whichever is current). */
    identity: boundIdentity,
    setDeviceId: (id: string | null) => {
      memory.deviceId = id;
    },
    claimLegacyRows,
    /** The backend's part of the history search (data/search.ts). */
    search: history.search,
    /** Every project of the account, marked whether it is on this machine. */
    searchProjects: history.projects,

    projects: {
      list: () => get("projects", `select=*&device_id=${eqFilter(deviceNow() ?? "")}&order=created_at.asc`),
      create: (p: Row) => send("POST", "projects", null, { ...p, device_id: deviceNow() }).then(firstOf),
      update: (id: string, patch: Row) => send("PATCH", "projects", byId(id), patch).then(firstOf),
      remove: (id: string) => send("DELETE", "projects", byId(id)).then(rowsOf),
    },

    threads: {
      get: (id: string) => selectWithFallback("threads", `&id=${eqFilter(id)}`).then((rows) => rows[0] ?? null),
      list: (projectId: string) => selectWithFallback("threads", `&project_id=${eqFilter(projectId)}&order=updated_at.desc`),
      titles: () => get("threads", "select=id,project_id,title&limit=1000"),
      create: (projectId: string, title = "Nuevo hilo", team: string[] = [], agentTeamId?: string | null) =>
        send("POST", "threads", null, {
          project_id: projectId,
          title,
          team,
          ...(agentTeamId ? { agent_team_id: agentTeamId } : {}),
        }).then(firstOf),
      createForJunta: (id: string, projectId: string, title: string) =>
        send("POST", "threads", null, { id, project_id: projectId, title, team: [] }).then(firstOf),
      update: (id: string, patch: Row) => send("PATCH", "threads", byId(id), patch).then(firstOf),
      setAgentTeam: (id: string, teamId: string | null) => send("PATCH", "threads", byId(id), { agent_team_id: teamId }).then(firstOf),
      remove: (id: string) => send("DELETE", "threads", byId(id)).then(rowsOf),
    },

    messages: {
      page,
      all: async (threadId: string) => {
        const identity = identityNow();
        assertStillCurrent(identity);
        const all = await allMessages(threadId);
        assertStillCurrent(identity);
        return all;
      },
      list: (threadId: string) => get("messages", `select=*&thread_id=${eqFilter(threadId)}&order=created_at.asc`),
      juntaPending: (id: string) => getFirst("messages", `select=*&id=${eqFilter(id)}`),
      ofThread: (threadId: string, id: string) => getFirst("messages", `select=*&thread_id=${eqFilter(threadId)}&id=${eqFilter(id)}`),
      ofSubtask: (threadId: string, subtaskId: string) =>
        getFirst(
          "messages",
          `select=*&thread_id=${eqFilter(threadId)}&kind=eq.agent&meta->>subtaskId=${eqFilter(subtaskId)}&order=created_at.desc&limit=1`,
        ),
      latestJuntaResumen: (threadId: string, key: string) =>
        getFirst(
          "messages",
          `select=*&thread_id=${eqFilter(threadId)}&kind=eq.agent&meta->juntaResumen->>key=${eqFilter(key)}&order=created_at.desc,id.desc&limit=1`,
        ),
      juntaInsignias: badgesMeeting,
      writeJuntaPending: writeMeetingPending,
      steps,
      add: (m: Row) => send("POST", "messages", null, m).then(firstOf),
      addMany: async (list: Row[]) => (list.length === 0 ? [] : rowsOf(await send("POST", "messages", null, list))),
      update: updateMessage,
      requests: async (threadId: string, all = false) =>
        all
          ? (await allMessages(threadId, "&kind=eq.system&meta->request=not.is.null")).rows
          : get("messages", `select=*&thread_id=${eqFilter(threadId)}&kind=eq.system&meta->request=not.is.null&order=created_at.asc`),
      permissions: async (threadId: string) => (await allMessages(threadId, "&kind=eq.system&meta->perm=not.is.null")).rows,
      /** The thread's agent answers that recorded changed files (its changes card), oldest first. */
      changes: async (threadId: string) => (await allMessages(threadId, "&kind=eq.agent&meta->files=not.is.null")).rows,
      pendingRequestIds: () => get("messages", "select=id&kind=eq.system&meta->request->>status=eq.pendiente&limit=200"),
      requestsByState: (pending: boolean) =>
        get(
          "messages",
          `select=*&kind=eq.system&meta->request->>status=${pending ? "eq.pendiente" : "neq.pendiente"}&order=created_at.desc&limit=${pending ? 100 : 60}`,
        ),
      handoffsSince: (ts: string) => get("messages", `select=id&kind=eq.handoff&created_at=gte.${enc(ts)}`),
    },

    subtasks: {
      latestPlan,
      byPlan: (threadId: string, planId: string) =>
        get("subtasks", `select=*&thread_id=${eqFilter(threadId)}&plan_id=${eqFilter(planId)}&order=position.asc&limit=20`),
      recentRelays: (threadId: string, n = 4) =>
        get("subtasks", `select=*&thread_id=${eqFilter(threadId)}&status=eq.done&handoff=neq.&order=updated_at.desc&limit=${n}`),
      add: (rows: Row[]) => send("POST", "subtasks", null, rows).then(rowsOf),
      update: (id: string, patch: Row) => send("PATCH", "subtasks", byId(id), patch).then(firstOf),
    },

    runs: {
      add: addRun,
      tokensSince: (ts: string) =>
        get("runs", `select=agent,created_at,input_tokens,cached_tokens,output_tokens&created_at=gte.${enc(ts)}&order=created_at.desc&limit=5000`),
      since: (ts: string) => selectWithFallback("runs", `&created_at=gte.${enc(ts)}&order=created_at.desc`),
    },

    decisions: {
      list: (projectId: string) => get("decisions", `select=${COLUMNS.decisions}&project_id=${eqFilter(projectId)}&order=created_at.desc`),
      add: (d: Row) => send("POST", "decisions", null, d).then(firstOf),
      update: (id: string, patch: Row) => send("PATCH", "decisions", byId(id), patch).then(firstOf),
    },

    memory: {
      list: (projectId: string) => get("memory", `select=${COLUMNS.memory}&project_id=${eqFilter(projectId)}&order=created_at.desc`),
      add: (rows: Row[]) => send("POST", "memory", null, rows).then(rowsOf),
      update: (id: string, patch: Row) => send("PATCH", "memory", byId(id), patch).then(firstOf),
      remove: (id: string) => send("DELETE", "memory", byId(id)).then(rowsOf),
    },

    teams: createTeamData({ send, rpc, get, eqFilter, rowsOf }),

    juntas: {
      list: (projectId: string) => get("juntas", `select=${COLUMNS.juntas}&project_id=${eqFilter(projectId)}&order=started_at.desc`),
      get: (id: string) => getFirst("juntas", `select=*&id=${eqFilter(id)}`),
      create: (j: Row) => send("POST", "juntas", `select=${COLUMNS.juntas}`, { ...j, device_id: deviceNow() }).then(firstOf),
      update: (id: string, patch: Row) => send("PATCH", "juntas", `${byId(id)}&select=${COLUMNS.juntas}`, patch).then(firstOf),
      remove: (id: string) => send("DELETE", "juntas", byId(id)).then(rowsOf),
    },
  };
}

export type DataLayer = ReturnType<typeof createDataLayer>;
