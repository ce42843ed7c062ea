/** Checks for values read from outside (answers, storage, events). */

/** An object (arrays included): its members can be read. */
export const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null;

/** An object that is not an array. */
export const isPlainObject = (v: unknown): v is Record<string, unknown> => isRecord(v) && !Array.isArray(v);
