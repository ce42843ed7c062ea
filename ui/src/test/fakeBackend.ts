/**
 * A small stand-in for the backend's tables behind `db_request`: rows kept
 * per table, read with equality filters, changed by PATCH and DELETE, so a
 * test sees what the page stored. A table can be made to fail.
 */
import type { DbRequest } from "../ipc/commands";

type Row = Record<string, unknown>;

export class FakeTables {
  tables: Record<string, Row[]> = {};
  failing = new Map<string, unknown>();
  /** Every request, in order: "METHOD table". */
  log: string[] = [];

  constructor(init: Record<string, Row[]> = {}) {
    for (const [k, v] of Object.entries(init)) this.tables[k] = v.map((r) => ({ ...r }));
  }

  rows(table: string): Row[] {
    return (this.tables[table] ??= []);
  }

  /** Equality filters, on a column or on a text field of a JSON column ("meta->>key"). */
  private filters(query: string | undefined): Array<[string, string]> {
    const out: Array<[string, string]> = [];
    for (const part of (query ?? "").split("&")) {
      const m = /^([a-z_]+(?:->>[A-Za-z_]+)?)=eq\.(.*)$/.exec(part);
      if (m) out.push([m[1]!, decodeURIComponent(m[2]!)]);
    }
    return out;
  }

  private static field(r: Row, key: string): unknown {
    const [column, inner] = key.split("->>");
    const v = r[column!];
    if (inner === undefined) return v;
    return v !== null && typeof v === "object" ? (v as Row)[inner] : undefined;
  }

  /**
   * The page a message query asks for: newest first by created_at and id,
   * before its cursor, at most its limit (other queries keep their order).
   */
  private paged(rows: Row[], query: string | undefined): Row[] {
    const parts = new Map((query ?? "").split("&").map((p) => [p.slice(0, p.indexOf("=")), p.slice(p.indexOf("=") + 1)] as const));
    if (parts.get("order") !== "created_at.desc,id.desc") return rows;
    const key = (r: Row) => [String(r.created_at), String(r.id)] as const;
    const before = /^\(created_at\.lt\.([^,]+),and\(created_at\.eq\.[^,]+,id\.lt\.([^)]+)\)\)$/.exec(parts.get("or") ?? "");
    const cut = before ? [decodeURIComponent(before[1]!), decodeURIComponent(before[2]!)] : null;
    const older = (r: Row) => {
      if (!cut) return true;
      const [at, id] = key(r);
      return at < cut[0]! || (at === cut[0] && id < cut[1]!);
    };
    const sorted = rows.filter(older).sort((a, b) => (key(a) < key(b) ? 1 : key(a) > key(b) ? -1 : 0));
    const limit = Number(parts.get("limit"));
    return Number.isInteger(limit) && limit > 0 ? sorted.slice(0, limit) : sorted;
  }

  handle = ({ req }: { req: DbRequest }): unknown => {
    const table = req.table.replace(/^savrun_/, "");
    this.log.push(`${req.method} ${table}`);
    const fail = this.failing.get(`${req.method} ${table}`) ?? this.failing.get(table);
    if (fail !== undefined) throw fail;
    const match = (r: Row) => this.filters(req.query).every(([k, v]) => String(FakeTables.field(r, k)) === v);
    const rows = this.rows(table);
    switch (req.method) {
      case "GET":
        return this.paged(rows.filter(match), req.query);
      case "PATCH": {
        const hit = rows.filter(match);
        for (const r of hit) Object.assign(r, req.body as Row);
        return hit.map((r) => ({ ...r }));
      }
      case "DELETE": {
        const hit = rows.filter(match);
        this.tables[table] = rows.filter((r) => !match(r));
        return hit;
      }
      case "POST": {
        const list = (Array.isArray(req.body) ? req.body : [req.body]) as Row[];
        const added = list.map((r, i) => ({ id: `${table}-${rows.length + i + 1}`, created_at: "2025-01-01T00:00:00Z", ...r }));
        rows.push(...added);
        return added;
      }
    }
  };
}
