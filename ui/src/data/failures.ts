/**
 * What the backend's failures say, read from their text: the data layer
 * falls back to an older schema only on the failures these recognise.
 */
import { failureMentions } from "../base/errors";

const test = (pattern: RegExp) => (error: unknown) => failureMentions(error, pattern);

export const isMissingColumn = test(/\b(42703|PGRST204)\b|column.*does not exist/is);
export const isMissingTable = test(/\b(42P01|PGRST205)\b|does not exist|could not find the table/i);
export const isMissingFunction = test(/\b(42883|PGRST202)\b|function.*does not exist|could not find the function/is);
export const isDuplicateKey = test(/\b23505\b|duplicate key value/i);
/** The meetings screens say the database lacks the meetings table. */
export const isJuntasTableMissing = test(/savrun_juntas|schema cache|does not exist|could not find the table/i);

/** The token columns of runs are missing (a NOT NULL violation naming a column is not). */
export const lacksRunColumns = (error: unknown) => isMissingColumn(error) || failureMentions(error, /schema cache/i);
