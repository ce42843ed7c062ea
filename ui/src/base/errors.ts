/**
 * Turns native failures into the text the user sees. A native error text is
 * "[CODE] message", optionally followed by a line feed, U+001F, "params=" and
 * a JSON object of string values.
 */
import { errores } from "./errorMessages";
import { translate } from "./i18n";
import { isRecord } from "./values";

const PARAMS_SEPARATOR = "\n\u001fparams=";
const CODE_HEADER = /^\[([A-Z0-9_]+)\] /;

type Params = Record<string, string>;

const hasOwn = (o: object, k: string) => Object.prototype.hasOwnProperty.call(o, k);

/** The text a failure carries (its reason or message, else the value as text), as the native side or a thrown Error gave it. */
export function rawText(error: unknown): string {
  if (isRecord(error)) {
    if (typeof error.reason === "string") return error.reason;
    if (typeof error.message === "string") return error.message;
  }
  return String(error);
}

/** The failure's text as a screen shows it: without the leading "Error: " of a thrown Error turned to text. */
export const shownText = (error: unknown): string => rawText(error).replace(/^Error: /, "");

function errorCode(error: unknown, raw: string): string | undefined {
  if (isRecord(error) && typeof error.code === "string") return error.code;
  return CODE_HEADER.exec(raw)?.[1];
}

/** An object (not an array) whose values are all strings, or null. */
function qualifiedParams(value: unknown): Params | null {
  if (!isRecord(value) || Array.isArray(value)) return null;
  for (const v of Object.values(value)) if (typeof v !== "string") return null;
  return value as Params;
}

function parseParamsLine(text: string): Params | null {
  try {
    return qualifiedParams(JSON.parse(text));
  } catch {
    return null;
  }
}

function decode(error: unknown): string {
  const raw = rawText(error);
  const code = errorCode(error, raw);
  if (!code) return raw;

  const at = raw.indexOf(PARAMS_SEPARATOR);
  const message = (at >= 0 ? raw.slice(0, at) : raw).replace(CODE_HEADER, "");

  let values: Params = {};
  if (at >= 0) {
    const parsed = parseParamsLine(raw.slice(at + PARAMS_SEPARATOR.length));
    if (!parsed) return message;
    values = { ...parsed };
  }
  if (isRecord(error) && "params" in error && error.params !== undefined) {
    const extra = qualifiedParams(error.params);
    if (!extra) return message;
    values = { ...values, ...extra };
  }
  if (!hasOwn(errores, code)) return message;
  if (errores[code] === "{motivo}" && !hasOwn(values, "motivo")) values.motivo = message;
  try {
    return translate(`errores.${code}`, values);
  } catch {
    return message;
  }
}

/**
 * The sentence to show for a failure: the catalog's entry for its code filled
 * with the attached values, else the native message; a text without a code is
 * shown as it is. Never throws.
 */
export function decodeError(error: unknown): string {
  try {
    return decode(error);
  } catch {
    try {
      return String(error);
    } catch {
      return "Error desconocido";
    }
  }
}

/** The named values attached to a native error text (empty when none). */
export function errorParams(error: unknown): Params {
  try {
    const raw = rawText(error);
    if (!errorCode(error, raw)) return {};
    const at = raw.indexOf(PARAMS_SEPARATOR);
    if (at < 0) return {};
    return parseParamsLine(raw.slice(at + PARAMS_SEPARATOR.length)) ?? {};
  } catch {
    return {};
  }
}

/** What a rejected call or a thrown Error holds, with a leading "Error: " removed. */
function withoutErrorPrefix(error: unknown): unknown {
  if (error instanceof Error) return error.message.replace(/^Error:\s+/, "");
  if (typeof error === "string") return error.replace(/^Error:\s+/, "");
  return error;
}

/** decodeError for anything a rejected call or a thrown Error may hold ("Error: " prefix removed). */
export function describeFailure(error: unknown): string {
  return decodeError(withoutErrorPrefix(error));
}

/**
 * A failure of something Savrun tried: a coded failure reads as its catalog
 * sentence; a text without a code (a library's or the system's, often in
 * English, such as "No such file or directory (os error 2)") follows the
 * Spanish words of what was tried, so the user learns what failed.
 */
export function describeAttempt(tried: string, error: unknown): string {
  const failure = withoutErrorPrefix(error);
  let coded = false;
  try {
    coded = errorCode(failure, rawText(failure)) !== undefined;
  } catch {
    coded = false;
  }
  const text = decodeError(failure).trim();
  if (coded || text === "") return text || tried;
  return `${tried}: ${text}`;
}

/** The native code of a failure, read as describeFailure reads it; null for a text without one. */
export function failureCode(error: unknown): string | null {
  try {
    const failure = withoutErrorPrefix(error);
    return errorCode(failure, rawText(failure)) ?? null;
  } catch {
    return null;
  }
}

export interface FailureKind {
  /** The native codes of this kind. */
  codes: ReadonlySet<string>;
  /** For texts without a code (another program's, such as the backend's "JWT expired"). */
  uncoded: RegExp;
}

/** Whether a failure is of a kind: by its code when it has one, else by its text. */
export function failureIs(error: unknown, kind: FailureKind): boolean {
  const code = failureCode(error);
  if (code !== null) return kind.codes.has(code);
  try {
    return kind.uncoded.test(rawText(withoutErrorPrefix(error)));
  } catch {
    return false;
  }
}
