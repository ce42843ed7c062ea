/**
 * The backend's failures the data layer falls back on (to an older schema,
 * to a row that already exists), asked of the one reader of the backend's
 * failures (base/backendFailure.ts).
 */
import { backendFailureIs, backendFailureNames } from "../base/backendFailure";

export const isMissingColumn = (error: unknown) => backendFailureIs(error, "missingColumn");
export const isMissingTable = (error: unknown) => backendFailureIs(error, "missingTable");
export const isMissingFunction = (error: unknown) => backendFailureIs(error, "missingFunction");
export const isDuplicateKey = (error: unknown) => backendFailureIs(error, "duplicateKey");
/** The meetings screens say the database lacks the meetings table. */
export const isJuntasTableMissing = (error: unknown) =>
  isMissingTable(error) || backendFailureIs(error, "staleSchemaCache") || backendFailureNames(error, "savrun_juntas");

/** The token columns of runs are missing (a NOT NULL violation naming a column is not). */
export const lacksRunColumns = (error: unknown) => isMissingColumn(error) || backendFailureIs(error, "staleSchemaCache");
