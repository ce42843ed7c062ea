/** `InformeDeFallo`:
 * The failures of the Dornell contract checks and the record callers show:
 * a failure travels inside the validator as a `FalloContrato` (code, location
 * as keys and indexes, named values) and leaves it as one `InformeDeFallo`
 * with its Spanish message and a location people can read.
 */
import { fillPlaceholders } from "../../base/placeholders";
import { CONTRACT_MESSAGES, type ContractCode, type Pieces } from "./contractMessages";

export type { ContractCode } from "./contractMessages";

/** A location inside a file: keys and list indexes, outermost first. */
export type Path = readonly (string | number)[];

/** The named values a failure carries into its message. */
export interface Detail {
  valor?: unknown;
  max?: number;
  min?: number;
  formato?: "texto" | "slug" | "version" | "ruta" | "repositorio" | "sha256";
  pide?: readonly string[];
  opcionales?: readonly string[];
  permitidos?: readonly unknown[];
  referencia?: string;
  archivoFaltante?: string;
}

/** One failure raised inside the validator; `archivo` only where the rule names a file of its own. */
export class FalloContrato {
  constructor(
    readonly code: ContractCode,
    readonly path: Path,
    readonly detail: Detail = {},
    readonly file?: string,
  ) {}
}

/** The one failure a check answers. */
export interface InformeDeFallo {
  codigo: ContractCode;
  /** The file ("" for the bundle as a whole, "plan" for plans and outputs). */
  archivo: string;
  /** The location inside that file, such as workers[0].input.properties.max_items. */
  ruta: string;
  ubicacion: string;
  mensaje: string;
}

/** Raises a failure: the checks stop at the first one. */
export function falla(code: ContractCode, path: Path, detail: Detail = {}, file?: string): never {
  throw new FalloContrato(code, path, detail, file);
}

const SIMPLE_KEY = /^[A-Za-z_][A-Za-z0-9_]*$/;

/** workers, 0, input → workers[0].input; a key outside letters, digits and "_" goes in brackets as JSON. */
export function rutaLegible(path: Path): string {
  let text = "";
  for (const item of path) {
    if (typeof item === "number") text += `[${item}]`;
    else if (SIMPLE_KEY.test(item)) text += text === "" ? item : `.${item}`;
    else text += `[${JSON.stringify(item)}]`;
  }
  return text;
}

const CUT = 60;

/** At most 60 UTF-16 units and "…", never splitting a surrogate pair. */
export function recortar(text: string): string {
  if (text.length <= CUT) return text;
  const code = text.charCodeAt(CUT - 1);
  const keep = code >= 0xd800 && code <= 0xdbff ? CUT - 1 : CUT;
  return `${text.slice(0, keep)}…`;
}

/** The kind word of a value, as messages name what arrived. */
export function describirValor(value: unknown): string {
  if (value === null) return "un valor nulo";
  if (value === undefined) return "nada";
  if (Array.isArray(value)) return "una lista";
  switch (typeof value) {
    case "string":
      return "un texto";
    case "number":
      return "un número";
    case "boolean":
      return "un booleano";
    default:
      return "otro tipo de valor";
  }
}

/**
 * The start of a value's compact JSON text, at least `limit` units when the
 * whole is longer: enough to cut for a message without writing out a large
 * or deeply nested value. Null when the value has no JSON text.
 */
export function startJson(value: unknown, limit = CUT + 1): string | null {
  const alone = pieceOf(value);
  if (alone === undefined) return null;
  let out = "";
  // Work left to do, last first: a value to write or a literal piece.
  const stack: Array<{ value: unknown } | string> = [{ value }];
  while (stack.length > 0 && out.length < limit) {
    const next = stack.pop()!;
    if (typeof next === "string") {
      out += next;
      continue;
    }
    const v = next.value;
    if (Array.isArray(v)) {
      stack.push("]");
      for (let i = v.length - 1; i >= 0; i--) {
        stack.push({ value: pieceOf(v[i]) === undefined ? null : v[i] });
        if (i > 0) stack.push(",");
      }
      out += "[";
    } else if (typeof v === "object" && v !== null) {
      stack.push("}");
      const keys = Object.keys(v).filter((k) => pieceOf((v as Record<string, unknown>)[k]) !== undefined);
      for (let i = keys.length - 1; i >= 0; i--) {
        stack.push({ value: (v as Record<string, unknown>)[keys[i]!] });
        stack.push(`${JSON.stringify(keys[i]!.slice(0, limit + 10))}:`);
        if (i > 0) stack.push(",");
      }
      out += "{";
    } else if (typeof v === "string") {
      const shown = v.length > limit + 10 ? v.slice(0, limit + 10) : v;
      const json = JSON.stringify(shown);
      out += shown === v ? json : json.slice(0, -1);
    } else {
      out += pieceOf(v)!;
    }
  }
  return out;
}

/** The JSON text of a value that is not a list, object or text; "" for those; undefined when it has none. */
function pieceOf(v: unknown): string | undefined {
  if (v === null) return "null";
  if (Array.isArray(v) || typeof v === "string") return "";
  switch (typeof v) {
    case "number":
      return Number.isFinite(v) ? String(v) : "null";
    case "boolean":
      return String(v);
    case "object":
      return "";
    default:
      return undefined;
  }
}

/** The last key of a location that is a text, list indexes skipped. */
function fieldOf(path: Path): string | undefined {
  for (let i = path.length - 1; i >= 0; i--) {
    const item = path[i];
    if (typeof item === "string") return item;
  }
  return undefined;
}

const quotes = (values: readonly unknown[]) =>
  values.map((v) => `«${typeof v === "string" ? v : (startJson(v, Number.MAX_SAFE_INTEGER) ?? describirValor(v))}»`).join(", ");

function pieces(detail: Detail, field: string | undefined): Pieces {
  const has = (k: keyof Detail) => Object.hasOwn(detail, k) && (k === "valor" || detail[k] !== undefined);
  const valueJson = has("valor") ? startJson(detail.valor) : null;
  const textValue = has("valor") ? (valueJson === null ? describirValor(detail.valor) : recortar(valueJson)) : null;
  const asks = detail.pide ?? [];
  const extra = (detail.opcionales ?? []).filter((k) => !asks.includes(k));
  return {
    campo: field === undefined ? "El contenido" : `«${recortar(field)}»`,
    campoPresente: field !== undefined,
    recibido: textValue === null ? "" : ` Se recibió ${textValue}.`,
    valor: textValue,
    ref: detail.referencia === undefined ? null : `«${recortar(detail.referencia)}»`,
    tipo: describirValor(has("valor") ? detail.valor : undefined),
    permitidos: detail.permitidos && detail.permitidos.length > 0 ? quotes(detail.permitidos) : null,
    max: has("max") ? String(detail.max) : null,
    min: has("min") ? String(detail.min) : null,
    formato: detail.formato ?? "texto",
    pide: asks.length > 0 ? quotes(asks) : null,
    opcionales: extra.length > 0 ? quotes(extra) : null,
    archivoFaltante: detail.archivoFaltante ?? null,
    valorEsListaVacia: Array.isArray(detail.valor) && detail.valor.length === 0,
  };
}

/** The Spanish message of a failure. */
export function messageOf(code: ContractCode, detail: Detail, path: Path): string {
  const entry = CONTRACT_MESSAGES[code];
  const p = pieces(detail, fieldOf(path));
  const [template, params] = entry(p);
  return fillPlaceholders(template, params, `contrato.${code}`);
}

function locationOf(file: string, path: string): string {
  if (file === "") return "conjunto de archivos";
  return path === "" ? file : `${file} → ${path}`;
}

/** The record of a failure; anything that is not a `FalloContrato`, or a fault while building, is UNEXPECTED_ERROR. */
export function armarInforme(failure: unknown, currentFile: string): InformeDeFallo {
  try {
    if (failure instanceof FalloContrato) {
      const file = failure.file ?? currentFile;
      const path = rutaLegible(failure.path);
      const message = messageOf(failure.code, failure.detail, failure.path);
      return { codigo: failure.code, archivo: file, ruta: path, ubicacion: locationOf(file, path), mensaje: message };
    }
  } catch {
    // falls through to the unforeseen case
  }
  return {
    codigo: "UNEXPECTED_ERROR",
    archivo: currentFile,
    ruta: "",
    ubicacion: locationOf(currentFile, ""),
    mensaje: messageOf("UNEXPECTED_ERROR", {}, []),
  };
}
