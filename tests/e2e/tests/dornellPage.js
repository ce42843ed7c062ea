// The front end's Dornell contract check (ui/src/teams/testing/dornellPageCheck.ts)
// as one script for a page, bundled with the front end's own esbuild. As a
// program it prints the script: `node dornellPage.js iife` gives a script
// that stores its answer in window.__dornellCheck, for the window tests.
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const UI = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..", "ui");
const ENTRY = join(UI, "src", "teams", "testing", "dornellPageCheck.ts");

/** The check as an ES module that exports `revisarEnPagina`. */
export async function dornellModule() {
  const esbuild = createRequire(join(UI, "package.json"))("esbuild");
  const out = await esbuild.build({ entryPoints: [ENTRY], bundle: true, format: "esm", write: false, logLevel: "warning" });
  return out.outputFiles[0].text;
}

/** The check as a plain script that runs it at once and keeps its answer (or failure) in window.__dornellCheck. */
export async function dornellScript() {
  const esbuild = createRequire(join(UI, "package.json"))("esbuild");
  const out = await esbuild.build({
    stdin: {
      contents:
        `import { revisarEnPagina } from ${JSON.stringify(ENTRY)};\n` +
        "revisarEnPagina().then((r) => { window.__dornellCheck = r; }, (e) => { window.__dornellCheck = { error: String(e) }; });\n",
      resolveDir: UI,
      loader: "ts",
    },
    bundle: true,
    format: "iife",
    write: false,
    logLevel: "warning",
  });
  return out.outputFiles[0].text;
}

if (process.argv[1] === fileURLToPath(import.meta.url) && process.argv[2] === "iife") {
  process.stdout.write(await dornellScript());
}
