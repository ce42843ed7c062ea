/**
 * The data layer's ground: a row as the backend answers it, and what the
 * layer remembers for the life of the page. The layer and its search stand
 * on it, so that neither has to import the other for it.
 */

/** One row of a table, as the backend answers it. */
export type Row = Record<string, unknown>;

/**
 * What the layer remembers for the life of the page: whether runs take
 * token columns, and per account which newer view, function or columns its
 * backend lacks. Shared by every instance.
 */
export class DataMemory {
  runsTokenColumns: "unknown" | "yes" | "no" = "unknown";
  deviceId: string | null = null;
  /** The identity key whose backend lacks "savrun_messages_light". */
  lightMissing: string | null = null;
  /** The identity key whose backend lacks the search function (the search's own). */
  searchMissing: string | null = null;
  private columnsKey = "";
  private lackingColumns = new Set<string>();

  lacksColumns(key: string, table: string): boolean {
    return key !== "" && key === this.columnsKey && this.lackingColumns.has(table);
  }

  markLacksColumns(key: string, table: string): void {
    if (key === "") return;
    if (key !== this.columnsKey) {
      this.columnsKey = key;
      this.lackingColumns = new Set();
    }
    this.lackingColumns.add(table);
  }
}
