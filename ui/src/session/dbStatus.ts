/** The database's status as `db_status` answers it, which the start gate and the data settings read. */
export interface DbStatus {
  configured: boolean;
  host: string | null;
  error: string | null;
}

export function readDbStatus(v: unknown, configured: boolean): DbStatus {
  const o = typeof v === "object" && v !== null ? (v as Record<string, unknown>) : {};
  return {
    configured: typeof o.configured === "boolean" ? o.configured : configured,
    host: typeof o.host === "string" && o.host !== "" ? o.host : null,
    error: typeof o.error === "string" && o.error !== "" ? o.error : null,
  };
}
