import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { errores } from "../base/errorMessages";
import { isTestSupport } from "./floors";

const ROOT = join(__dirname, "..", "..", "..");
/** This check's own table holds what it refuses. */
const SELF = "ui/src/test/failureReader.test.ts";

// The readers describeFailure replaced; spelled in parts so that this file is no use of them.
const REMOVED = [["decode", "Error"], ["raw", "Text"], ["shown", "Text"], ["orgError", "Text"]].map((parts) => parts.join(""));

/** Files the page is built from, beside their tests and the tests' helpers. */
const isProduct = (path: string) => !/\.(test|bench)\.tsx?$/.test(path) && !isTestSupport(path.replace(/^ui\/src\//, ""));

/** Where `new Error` stays: the transports' own refusals, and the catalog's missing keys (a programming fault describeFailure catches). */
const OWN_ERRORS_ALLOWED = ["ui/src/ipc/", "ui/src/base/i18n.ts"];

interface Refusal {
  path: string;
  line: number;
  why: string;
}

/** What the one-reader rule refuses in one file's text. */
function refusals(path: string, text: string): Refusal[] {
  const out: Refusal[] = [];
  const inBase = path.startsWith("ui/src/base/");
  text.split("\n").forEach((line, i) => {
    const at = { path, line: i + 1 };
    for (const name of REMOVED) {
      if (!inBase && new RegExp(`\\b${name}\\b`).test(line)) out.push({ ...at, why: `${name}: a failure is read by describeFailure` });
    }
    if (/new Error\([^;]*\bdescribe(Failure|Attempt)\(/.test(line)) out.push({ ...at, why: "a described text re-thrown: throw the failure itself" });
    else if (isProduct(path) && !OWN_ERRORS_ALLOWED.some((p) => path.startsWith(p)) && /\bnew Error\(/.test(line)) {
      out.push({ ...at, why: "new Error: a failure of the page's own is failure(code, message)" });
    }
  });
  return out;
}

function trackedSources(): string[] {
  return execFileSync("git", ["ls-files", "-z", "--", "ui/src"], { cwd: ROOT, encoding: "utf8", maxBuffer: 64 << 20 })
    .split("\0")
    .filter((p) => /\.tsx?$/.test(p));
}

describe("the one failure reader", () => {
  it("is the only reader, and no failure travels as a described text", () => {
    const files = trackedSources();
    expect(files.length).toBeGreaterThan(300);
    const found = files.filter((path) => path !== SELF).flatMap((path) => refusals(path, readFileSync(join(ROOT, path), "utf8")));
    expect(found).toEqual([]);
  });

  it("gives the page's own failures codes the catalogue does not hold, so each shows its own message", () => {
    const codes = trackedSources()
      .filter(isProduct)
      .flatMap((path) => [...readFileSync(join(ROOT, path), "utf8").matchAll(/\bfailure\("([A-Z0-9_]+)"/g)].map((m) => m[1]!));
    expect(codes.length).toBeGreaterThan(50);
    expect(codes.filter((code) => Object.hasOwn(errores, code))).toEqual([]);
  });

  it.each([
    ["ui/src/thread/a.ts", "    throw new Error(describeFailure(err));", ["a described text re-thrown: throw the failure itself"]],
    ["ui/src/thread/a.test.ts", "  reject(new Error(`x ${describeAttempt('y', e)}`));", ["a described text re-thrown: throw the failure itself"]],
    ["ui/src/thread/a.ts", '  if (!x) throw new Error("sin hilo");', ["new Error: a failure of the page's own is failure(code, message)"]],
    ["ui/src/thread/a.test.ts", '  throw new Error("boom");', []],
    ["ui/src/ipc/webkit.ts", '  throw new Error("sin puente");', []],
    ["ui/src/thread/a.ts", '  if (!x) throw failure("THREAD_NOT_CREATED", "sin hilo");', []],
    ["ui/src/orgs/a.tsx", `  setError(${REMOVED[3]}(err));`, [`${REMOVED[3]}: a failure is read by describeFailure`]],
    ["ui/src/base/errors.ts", `function ${REMOVED[1]}(error: unknown) {`, []],
    ["ui/src/data/a.ts", `const ${REMOVED[1]}Of = 1;`, []],
  ])("%s: %s", (path, line, whys) => {
    expect(refusals(path, line).map((r) => r.why)).toEqual(whys);
  });
});
