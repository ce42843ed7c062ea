/**
 * The one reader of failures: `describeFailure` turns a failure, as it
 * arrived, into the text the user sees. A native error text is
 * "[CODE] message", optionally followed by a line feed, U+001F, "params=" and
 * a JSON object of string values; an object carries `code`, `message` and
 * `params`; a failure of the page's own is a `Failure` made by `failure`.
 */
import { arrivedText } from "./backendFailure";
import { orgFailureText, type OrgContext } from "./orgFailures";
import { fillPlaceholders } from "./placeholders";
import { isRecord } from "./values";

export { IN_ORGANIZATION, type OrgContext } from "./orgFailures";

const PARAMS_SEPARATOR = "\n\u001fparams=";
const CODE_HEADER = /^\[([A-Z0-9_]+)\] /;

type Params = Record<string, string>;

/**
 * The catalogue of sentences (./errorMessages.ts), loaded with the first
 * failure: the first screen shows none, so it does not carry them. The
 * door waits for it before a native failure reaches its caller, and the
 * gate before its host draws; until then a code reads as its message.
 */
let catalogue: Readonly<Record<string, string>> | null = null;
let loading: Promise<void> | null = null;

/**
 * Starts loading the catalogue, once: the load under way (it resolves
 * either way; a failed one is tried again at the next call), or null once
 * the catalogue is in, so that a caller waits only while it loads.
 */
export function loadErrorTexts(): Promise<void> | null {
  if (catalogue) return null;
  loading ??= import("./errorMessages").then(
    (m) => {
      catalogue = m.errores;
    },
    () => {
      loading = null;
    },
  );
  return loading;
}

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
  const raw = arrivedText(error);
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
  const text = catalogue && Object.hasOwn(catalogue, code) ? catalogue[code] : undefined;
  if (text === undefined) return message;
  if (text === "{motivo}" && !Object.hasOwn(values, "motivo")) values.motivo = message;
  try {
    return fillPlaceholders(text, values, `errores.${code}`);
  } catch {
    return message;
  }
}

/** decode, never throwing: a hostile value reads as its text, else as "Error desconocido". */
function decodeSafely(error: unknown): string {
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
    const raw = arrivedText(error);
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
  if (error instanceof Failure) return error;
  if (error instanceof Error) return error.message.replace(/^Error:\s+/, "");
  if (typeof error === "string") return error.replace(/^Error:\s+/, "");
  return error;
}

/**
 * The sentence to show for a failure: the catalog's entry for its code filled
 * with the attached values, else its message; a text without a code (or a
 * thrown Error's, "Error: " removed) is shown as it is. Shown in an
 * organization's context (`IN_ORGANIZATION`, or the organization's name and
 * the action tried), the backend's refusals of the organization functions
 * read as their sentences and any other failure as the text it arrived as.
 * Never throws.
 */
export function describeFailure(error: unknown, organization?: OrgContext): string {
  const failure = withoutErrorPrefix(error);
  if (organization) {
    try {
      const text = arrivedText(failure);
      return orgFailureText(text, organization) ?? text;
    } catch {
      // A hostile value: read as any other failure.
    }
  }
  return decodeSafely(failure);
}

/** A failure of the page's own, with no failure of another behind it: its code and the sentence it shows. */
export class Failure extends Error {
  constructor(
    readonly code: string,
    message: string,
  ) {
    super(message);
  }
}

/** Makes a failure of the page's own (`throw failure("PAGE_SIZE_INVALID", texto)`). */
export const failure = (code: string, message: string): Failure => new Failure(code, message);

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
    coded = errorCode(failure, arrivedText(failure)) !== undefined;
  } catch {
    coded = false;
  }
  const text = decodeSafely(failure).trim();
  // The page's own failures are Spanish sentences without a catalog entry: they follow what was tried, as texts do.
  if ((coded && !(failure instanceof Failure)) || text === "") return text || tried;
  return `${tried}: ${text}`;
}

/** The native code of a failure, read as describeFailure reads it; null for a text without one. */
export function failureCode(error: unknown): string | null {
  try {
    const failure = withoutErrorPrefix(error);
    return errorCode(failure, arrivedText(failure)) ?? null;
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
  if (code !== null && kind.codes.has(code)) return true;
  // The page's own failures are Spanish sentences a kind may name ("Inicia sesión…"): their text counts too.
  if (code !== null && !(error instanceof Failure)) return false;
  try {
    return kind.uncoded.test(arrivedText(withoutErrorPrefix(error)));
  } catch {
    return false;
  }
}
