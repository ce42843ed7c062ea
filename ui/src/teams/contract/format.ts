/**
 * The value kinds of the Dornell format (object, key set, text, slug,
 * version, safe path, repository address, SHA-256, list, one of): each check
 * answers the value it accepted or raises the kind's failure at its location.
 */
import { isPlainObject } from "../../base/values";
import { falla, type ContractCode, type Detail, type Path } from "./report";
import { jsonCanonico } from "./fingerprint";
import { GITHUB_HOST } from "./contractMessages";

export type Objeto = Record<string, unknown>;


/** A member read only when the object holds it itself: "constructor" of a plain object is nothing. */
export const field = (o: Objeto, k: string): unknown => (Object.hasOwn(o, k) ? o[k] : undefined);

export const en = (path: Path, ...more: (string | number)[]): Path => [...path, ...more];

export function object(v: unknown, path: Path): Objeto {
  if (!isPlainObject(v)) falla("INVALID_OBJECT", path, { valor: v });
  return v;
}

/** The required keys first, in the given order; then the object's own keys in its order. */
export function keys(o: Objeto, path: Path, asks: readonly string[], optional: readonly string[] = []): void {
  const detail = { pide: asks, opcionales: optional };
  for (const k of asks) if (!Object.hasOwn(o, k)) falla("MISSING_FIELD", en(path, k), detail);
  for (const k of Object.keys(o)) {
    if (!asks.includes(k) && !optional.includes(k)) falla("UNKNOWN_FIELD", en(path, k), detail);
  }
}

/** An object with exactly these keys. */
export function objectWith(v: unknown, path: Path, asks: readonly string[], optional: readonly string[] = []): Objeto {
  const o = object(v, path);
  keys(o, path, asks, optional);
  return o;
}

const VISIBLE = /\S/;

export function texto(v: unknown, path: Path, max = 500): string {
  if (typeof v !== "string" || v.length > max || !VISIBLE.test(v)) falla("INVALID_STRING", path, { valor: v, max, formato: "texto" });
  return v;
}

const SLUG = /^[a-z][a-z0-9]*(?:-[a-z0-9]+)*$/;

export function slug(v: unknown, path: Path): string {
  if (typeof v !== "string" || v.length > 64 || !SLUG.test(v)) falla("INVALID_STRING", path, { valor: v, max: 64, formato: "slug" });
  return v;
}

const VERSION = /^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)$/;

export function version(v: unknown, path: Path): string {
  if (typeof v !== "string" || v.length > 40 || !VERSION.test(v)) falla("INVALID_STRING", path, { valor: v, max: 40, formato: "version" });
  return v;
}

const SAFE_PATH = /^[a-zA-Z0-9][a-zA-Z0-9/_.-]*$/;
const FORBIDDEN_SEGMENTS = new Set(["", ".", "..", "node_modules", ".git"]);

/** A relative path with "/": the pattern first, then no empty, ".", "..", "node_modules" or ".git" segment. */
export function safePath(v: unknown, path: Path): string {
  if (typeof v !== "string" || v.length > 240 || !SAFE_PATH.test(v)) falla("INVALID_STRING", path, { valor: v, max: 240, formato: "ruta" });
  if (v.split("/").some((segment) => FORBIDDEN_SEGMENTS.has(segment))) falla("UNSAFE_PATH", path, { valor: v });
  return v;
}

const REPOSITORY = new RegExp(`^https://${GITHUB_HOST.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}/[A-Za-z0-9_.-]+/[A-Za-z0-9_.-]+$`);

export function repository(v: unknown, path: Path): string {
  if (typeof v !== "string" || v.length > 200 || !REPOSITORY.test(v)) {
    falla("INVALID_STRING", path, { valor: v, max: 200, formato: "repositorio" });
  }
  return v;
}

const SHA256 = /^[a-f0-9]{64}$/;

export function sha256(v: unknown, path: Path): string {
  if (typeof v !== "string" || !SHA256.test(v)) falla("INVALID_STRING", path, { valor: v, max: 64, formato: "sha256" });
  return v;
}

/**
 * A list of at most `max` items, each checked at its index; then no two
 * items equal by their canonical JSON (the later one is reported).
 */
export function listOf<T>(v: unknown, path: Path, item: (x: unknown, path: Path, i: number) => T, max = 100): T[] {
  if (!Array.isArray(v) || v.length > max) falla("INVALID_LIST", path, { valor: v, max });
  const out = v.map((x, i) => item(x, en(path, i), i));
  const seen = new Set<string>();
  v.forEach((x, i) => {
    const key = jsonCanonico(x);
    if (seen.has(key)) falla("DUPLICATE_ENTRY", en(path, i), { valor: x });
    seen.add(key);
  });
  return out;
}

/** A value equal to one of `permitidos`; the failure carries them unless told otherwise. */
export function oneOf<T extends string | boolean>(
  v: unknown,
  path: Path,
  allowed: readonly T[],
  code: ContractCode,
  withAllowed = true,
): T {
  if (!(allowed as readonly unknown[]).includes(v)) {
    const detail: Detail = withAllowed ? { valor: v, permitidos: allowed } : { valor: v };
    falla(code, path, detail);
  }
  return v as T;
}

export function boolean(v: unknown, path: Path, code: ContractCode, detail: Detail = {}): boolean {
  if (typeof v !== "boolean") falla(code, path, { valor: v, ...detail });
  return v;
}

/** A safe integer from min to max; a missing value fails without a received value. */
export function integerIn(v: unknown, path: Path, min: number, max: number, code: ContractCode = "INVALID_WORKFLOW_LIMIT"): number {
  if (v === undefined) falla(code, path, { min, max });
  if (!Number.isSafeInteger(v) || (v as number) < min || (v as number) > max) falla(code, path, { valor: v, min, max });
  return v as number;
}
