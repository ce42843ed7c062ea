/**
 * The error codes the native side raises, read from its sources: a code is
 * a text like "ACCOUNT_REQUIRED" that appears inside a "[CODE] …" text, or
 * as a literal in a statement that builds an error (one that names an
 * error type, `unexpected`, a restriction or a `code`). Comments and the
 * contents of other texts are not read, so names of environment variables
 * and the like are left out.
 */
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

const CODE = String.raw`[A-Z][A-Z0-9]*(?:_[A-Z0-9]+)+`;
const IN_ERROR_TEXT = new RegExp(String.raw`"\[(${CODE})\]`, "g");
const LITERAL = new RegExp(String.raw`"(${CODE})"`, "g");
const ERROR_WORD = /[Ee]rror|unexpected|[Rr]estrict|\bcode\b/;
const TEXT_LITERAL = /"(?:[^"\\\n]|\\.)*"/g;

/** The source without its comments; string and character literals are kept whole. */
export function withoutComments(source: string): string {
  let out = "";
  let i = 0;
  while (i < source.length) {
    const c = source[i]!;
    if (c === '"' || c === "'") {
      let j = i + 1;
      while (j < source.length && source[j] !== c && source[j] !== "\n") j += source[j] === "\\" ? 2 : 1;
      out += source.slice(i, j + 1);
      i = j + 1;
    } else if (c === "/" && source[i + 1] === "/") {
      while (i < source.length && source[i] !== "\n") i++;
    } else if (c === "/" && source[i + 1] === "*") {
      const end = source.indexOf("*/", i + 2);
      i = end < 0 ? source.length : end + 2;
    } else {
      out += c;
      i++;
    }
  }
  return out;
}

/** The codes one C++ source raises. */
export function raisedErrorCodes(source: string): Set<string> {
  const text = withoutComments(source);
  const codes = new Set<string>();
  for (const m of text.matchAll(IN_ERROR_TEXT)) codes.add(m[1]!);
  for (const m of text.matchAll(LITERAL)) {
    const start = text.lastIndexOf(";", m.index) + 1;
    const end = text.indexOf(";", m.index);
    const statement = text.slice(start, end < 0 ? text.length : end).replace(TEXT_LITERAL, '""');
    if (ERROR_WORD.test(statement)) codes.add(m[1]!);
  }
  return codes;
}

/** Every code raised under `<root>/src` (its .cpp and .h files), sorted. */
export function nativeErrorCodes(root: string): string[] {
  const codes = new Set<string>();
  const walk = (dir: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (/\.(cpp|h)$/.test(entry.name)) for (const code of raisedErrorCodes(readFileSync(path, "utf8"))) codes.add(code);
    }
  };
  walk(join(root, "src"));
  return [...codes].sort();
}
