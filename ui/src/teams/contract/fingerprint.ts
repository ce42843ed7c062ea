/**
 * What identifies a set of contract files: the canonical JSON text that
 * lists compare by and the digest is taken of, SHA-256 through the page's
 * cryptography service, and sizes in UTF-8 bytes.
 */
import { falla } from "./report";

const INDEX_KEY = /^(?:0|[1-9]\d*)$/;
const MAX_INDEX = 4_294_967_295;

const isIndexKey = (k: string) => INDEX_KEY.test(k) && Number(k) < MAX_INDEX;

/** Keys that read as list indexes first, in numeric order; then the rest by UTF-16 code units. */
function canonicalOrder(a: string, b: string): number {
  const ai = isIndexKey(a);
  const bi = isIndexKey(b);
  if (ai && bi) return Number(a) - Number(b);
  if (ai !== bi) return ai ? -1 : 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

/**
 * The JSON text of a value without white space, object keys in canonical
 * order. Written without recursion, so a deeply nested value cannot
 * exhaust the stack.
 */
export function jsonCanonico(value: unknown): string {
  const parts: string[] = [];
  const stack: Array<{ value: unknown } | string> = [{ value }];
  while (stack.length > 0) {
    const next = stack.pop()!;
    if (typeof next === "string") {
      parts.push(next);
      continue;
    }
    const v = next.value;
    if (Array.isArray(v)) {
      parts.push("[");
      stack.push("]");
      for (let i = v.length - 1; i >= 0; i--) {
        stack.push({ value: v[i] === undefined || typeof v[i] === "function" ? null : v[i] });
        if (i > 0) stack.push(",");
      }
    } else if (typeof v === "object" && v !== null) {
      parts.push("{");
      stack.push("}");
      const record = v as Record<string, unknown>;
      const keys = Object.keys(record)
        .filter((k) => record[k] !== undefined && typeof record[k] !== "function")
        .sort(canonicalOrder);
      for (let i = keys.length - 1; i >= 0; i--) {
        stack.push({ value: record[keys[i]!] });
        stack.push(`${JSON.stringify(keys[i])}:`);
        if (i > 0) stack.push(",");
      }
    } else {
      parts.push(JSON.stringify(v) ?? "null");
    }
  }
  return parts.join("");
}

/** The size of a text in UTF-8 bytes (a lone surrogate counts as the 3 bytes of U+FFFD, as it is encoded). */
export function bytesUtf8(text: string): number {
  let n = text.length;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) continue;
    if (c < 0x800) n += 1;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
      const d = text.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) {
        n += 2; // four bytes for two units
        i++;
      } else n += 2;
    } else n += 2;
  }
  return n;
}

const encoder = new TextEncoder();

/** The lower-case hexadecimal SHA-256 of a text's UTF-8 bytes; DIGEST_UNAVAILABLE outside a secure context. */
export async function sha256Hex(text: string): Promise<string> {
  const subtle = (globalThis as { crypto?: { subtle?: SubtleCrypto } }).crypto?.subtle;
  if (!subtle || typeof subtle.digest !== "function") falla("DIGEST_UNAVAILABLE", []);
  const digest = new Uint8Array(await subtle.digest("SHA-256", encoder.encode(text)));
  let hex = "";
  for (const byte of digest) hex += byte.toString(16).padStart(2, "0");
  return hex;
}
