/**
 * The value kinds of the Dornell format (object, key set, text, slug,
 * version, safe path, repository address, SHA-256, list, one of): each check
 * answers the value it accepted or raises the kind's failure at its location.
 */
import { isPlainObject } from "../base/values";
import { falla, type CodigoContrato, type Detalle, type Ruta } from "./report";
import { jsonCanonico } from "./fingerprint";
import { GITHUB_HOST } from "./contractMessages";

export type Objeto = Record<string, unknown>;

export const hasOwn = (o: object, k: string): boolean => Object.prototype.hasOwnProperty.call(o, k);

/** A member read only when the object holds it itself: "constructor" of a plain object is nothing. */
export const campo = (o: Objeto, k: string): unknown => (hasOwn(o, k) ? o[k] : undefined);

export const en = (ruta: Ruta, ...more: (string | number)[]): Ruta => [...ruta, ...more];

export function objeto(v: unknown, ruta: Ruta): Objeto {
  if (!isPlainObject(v)) falla("INVALID_OBJECT", ruta, { valor: v });
  return v;
}

/** The required keys first, in the given order; then the object's own keys in its order. */
export function llaves(o: Objeto, ruta: Ruta, pide: readonly string[], opcionales: readonly string[] = []): void {
  const detalle = { pide, opcionales };
  for (const k of pide) if (!hasOwn(o, k)) falla("MISSING_FIELD", en(ruta, k), detalle);
  for (const k of Object.keys(o)) {
    if (!pide.includes(k) && !opcionales.includes(k)) falla("UNKNOWN_FIELD", en(ruta, k), detalle);
  }
}

/** An object with exactly these keys. */
export function objetoCon(v: unknown, ruta: Ruta, pide: readonly string[], opcionales: readonly string[] = []): Objeto {
  const o = objeto(v, ruta);
  llaves(o, ruta, pide, opcionales);
  return o;
}

const VISIBLE = /\S/;

export function texto(v: unknown, ruta: Ruta, max = 500): string {
  if (typeof v !== "string" || v.length > max || !VISIBLE.test(v)) falla("INVALID_STRING", ruta, { valor: v, max, formato: "texto" });
  return v;
}

const SLUG = /^[a-z][a-z0-9]*(?:-[a-z0-9]+)*$/;

export function slug(v: unknown, ruta: Ruta): string {
  if (typeof v !== "string" || v.length > 64 || !SLUG.test(v)) falla("INVALID_STRING", ruta, { valor: v, max: 64, formato: "slug" });
  return v;
}

const VERSION = /^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)$/;

export function version(v: unknown, ruta: Ruta): string {
  if (typeof v !== "string" || v.length > 40 || !VERSION.test(v)) falla("INVALID_STRING", ruta, { valor: v, max: 40, formato: "version" });
  return v;
}

const SAFE_PATH = /^[a-zA-Z0-9][a-zA-Z0-9/_.-]*$/;
const FORBIDDEN_SEGMENTS = new Set(["", ".", "..", "node_modules", ".git"]);

/** A relative path with "/": the pattern first, then no empty, ".", "..", "node_modules" or ".git" segment. */
export function rutaSegura(v: unknown, ruta: Ruta): string {
  if (typeof v !== "string" || v.length > 240 || !SAFE_PATH.test(v)) falla("INVALID_STRING", ruta, { valor: v, max: 240, formato: "ruta" });
  if (v.split("/").some((segment) => FORBIDDEN_SEGMENTS.has(segment))) falla("UNSAFE_PATH", ruta, { valor: v });
  return v;
}

const REPOSITORY = new RegExp(`^https://${GITHUB_HOST.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}/[A-Za-z0-9_.-]+/[A-Za-z0-9_.-]+$`);

export function repositorio(v: unknown, ruta: Ruta): string {
  if (typeof v !== "string" || v.length > 200 || !REPOSITORY.test(v)) {
    falla("INVALID_STRING", ruta, { valor: v, max: 200, formato: "repositorio" });
  }
  return v;
}

const SHA256 = /^[a-f0-9]{64}$/;

export function sha256(v: unknown, ruta: Ruta): string {
  if (typeof v !== "string" || !SHA256.test(v)) falla("INVALID_STRING", ruta, { valor: v, max: 64, formato: "sha256" });
  return v;
}

/**
 * A list of at most `max` items, each checked at its index; then no two
 * items equal by their canonical JSON (the later one is reported).
 */
export function lista<T>(v: unknown, ruta: Ruta, item: (x: unknown, ruta: Ruta, i: number) => T, max = 100): T[] {
  if (!Array.isArray(v) || v.length > max) falla("INVALID_LIST", ruta, { valor: v, max });
  const out = v.map((x, i) => item(x, en(ruta, i), i));
  const seen = new Set<string>();
  v.forEach((x, i) => {
    const key = jsonCanonico(x);
    if (seen.has(key)) falla("DUPLICATE_ENTRY", en(ruta, i), { valor: x });
    seen.add(key);
  });
  return out;
}

/** A value equal to one of `permitidos`; the failure carries them unless told otherwise. */
export function unoDe<T extends string | boolean>(
  v: unknown,
  ruta: Ruta,
  permitidos: readonly T[],
  codigo: CodigoContrato,
  conPermitidos = true,
): T {
  if (!(permitidos as readonly unknown[]).includes(v)) {
    const detalle: Detalle = conPermitidos ? { valor: v, permitidos } : { valor: v };
    falla(codigo, ruta, detalle);
  }
  return v as T;
}

export function booleano(v: unknown, ruta: Ruta, codigo: CodigoContrato, detalle: Detalle = {}): boolean {
  if (typeof v !== "boolean") falla(codigo, ruta, { valor: v, ...detalle });
  return v;
}

/** A safe integer from min to max; a missing value fails without a received value. */
export function enteroEn(v: unknown, ruta: Ruta, min: number, max: number, codigo: CodigoContrato = "INVALID_WORKFLOW_LIMIT"): number {
  if (v === undefined) falla(codigo, ruta, { min, max });
  if (!Number.isSafeInteger(v) || (v as number) < min || (v as number) > max) falla(codigo, ruta, { valor: v, min, max });
  return v as number;
}
