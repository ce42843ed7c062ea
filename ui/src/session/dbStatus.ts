/** The database's status, which the start gate and the data settings show. */
export interface DbStatus {
  configured: boolean;
  host: string | null;
  error: string | null;
}
