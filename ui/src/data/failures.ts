/**
 * What the backend's failures say, read from their text: the data layer
 * falls back to an older schema only on the failures these recognise.
 */

/** The text of a failure as a call rejected with it. */
export function rawFailure(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (typeof error === "object" && error !== null) {
    const o = error as { message?: unknown; reason?: unknown };
    if (typeof o.message === "string") return o.message;
    if (typeof o.reason === "string") return o.reason;
  }
  return String(error);
}

const test = (pattern: RegExp) => (error: unknown) => pattern.test(rawFailure(error));

export const isMissingColumn = test(/\b(42703|PGRST204)\b|column.*does not exist/is);
export const isMissingTable = test(/\b(42P01|PGRST205)\b|does not exist|could not find the table/i);
export const isMissingFunction = test(/\b(42883|PGRST202)\b|function.*does not exist|could not find the function/is);
export const isDuplicateKey = test(/\b23505\b|duplicate key value/i);
/** The meetings screens say the database lacks the meetings table. */
export const isJuntasTableMissing = test(/savrun_juntas|schema cache|does not exist|could not find the table/i);

/** The token columns of runs are missing (a NOT NULL violation naming a column is not). */
export const lacksRunColumns = (error: unknown) => isMissingColumn(error) || /schema cache/i.test(rawFailure(error));
