/**
 * The one reader of the backend's failures: a failure's text (or object) is
 * read once into the backend's code, the constraint its message names and
 * its message, and every question about a backend failure is asked here (the
 * organizations' refusals, the data layer's fall-backs to an older schema,
 * a duplicate row, a missing table).
 *
 * The backend's answer arrives as "Supabase respondió <status>: [<code>]
 * <message>", as its JSON body ({"code", "message", …}), inside a native
 * "[CODE] message" header, or as a bare text that carries its code
 * ("PGRST204 …", "relation … does not exist").
 */
import { isRecord } from "./values";

/** The text a failure carries (its reason or message, else the value as text), as the native side or a thrown Error gave it. */
export function arrivedText(error: unknown): string {
  if (isRecord(error)) {
    if (typeof error.reason === "string") return error.reason;
    if (typeof error.message === "string") return error.message;
  }
  return String(error);
}

export interface BackendFailure {
  /** PostgreSQL's or PostgREST's code (23505, 42703, P0001, PGRST202 …), null when the failure carries none. */
  code: string | null;
  /** The constraint the message names ("…_email_check", "…_pkey"), null when it names none. */
  constraint: string | null;
  /** The backend's message, without the status and the headers before it. */
  message: string;
}

const BACKEND_CODE = /^(?:[0-9A-Z]{5}|PGRST\d{3})$/;
/** A code standing bare in a text: one that starts with a digit, a raised P-code or PostgREST's. */
const BARE_CODE = /\b(?:\d[0-9A-Z]{4}|P\d{4}|PGRST\d{3})\b/;
const HEADER = /^\[([A-Z0-9_]+)\] ([\s\S]*)$/;
const STATUS = /^(?:Supabase respondió )?\d{3}: ([\s\S]*)$/;
const CONSTRAINT = /constraint "([^"]+)"/;

/** The code and message inside a failure's text: a native header and the status before it are skipped. */
function codeAndMessage(text: string): { code: string | null; message: string } {
  let rest = text;
  for (let step = 0; step < 3; step++) {
    const header = HEADER.exec(rest);
    if (header && BACKEND_CODE.test(header[1]!)) return { code: header[1]!, message: header[2]! };
    const status = header ? null : STATUS.exec(rest);
    if (!header && !status) break;
    rest = (header ? header[2] : status![1])!;
  }
  if (rest.startsWith("{")) {
    try {
      const body: unknown = JSON.parse(rest);
      if (isRecord(body)) {
        const { code, message } = body;
        return { code: typeof code === "string" ? code : null, message: typeof message === "string" ? message : rest };
      }
    } catch {
      // Not the backend's JSON body: the text is the message.
    }
  }
  return { code: null, message: rest };
}

/** A failure as the backend's: its code, the constraint it names and its message. Never throws. */
export function readBackendFailure(error: unknown): BackendFailure {
  let text: string;
  try {
    text = arrivedText(error);
  } catch {
    return { code: null, constraint: null, message: "" };
  }
  const own = isRecord(error) && typeof error.code === "string" && BACKEND_CODE.test(error.code) ? error.code : null;
  const read = codeAndMessage(text);
  const code = own ?? read.code ?? BARE_CODE.exec(text)?.[0] ?? null;
  return { code, constraint: CONSTRAINT.exec(read.message)?.[1] ?? null, message: read.message };
}

/**
 * The kinds the page asks about: by the backend's codes, or by the words of
 * a message that carries none of them (an older backend's).
 */
const KINDS = {
  missingColumn: { codes: ["42703", "PGRST204"], says: /column.*does not exist/is },
  missingTable: { codes: ["42P01", "PGRST205"], says: /does not exist|could not find the table/i },
  missingFunction: { codes: ["42883", "PGRST202"], says: /function.*does not exist|could not find the function/is },
  duplicateKey: { codes: ["23505"], says: /duplicate key value/i },
  /** PostgREST's cache of the schema lacks what was asked (a column or table added since it was read). */
  staleSchemaCache: { codes: [], says: /schema cache/i },
} as const satisfies Record<string, { codes: readonly string[]; says: RegExp }>;

export type BackendKind = keyof typeof KINDS;

/** Whether a failure is the backend's of this kind. */
export function backendFailureIs(error: unknown, kind: BackendKind): boolean {
  const { code, message } = readBackendFailure(error);
  const k = KINDS[kind];
  return (code !== null && (k.codes as readonly string[]).includes(code)) || k.says.test(message);
}

/** Whether the backend's failure names this table, function or constraint (any letter case). */
export function backendFailureNames(error: unknown, name: string): boolean {
  const { constraint, message } = readBackendFailure(error);
  return constraint === name || message.toLowerCase().includes(name.toLowerCase());
}
