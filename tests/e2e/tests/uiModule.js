// A module of the front end's sources, bundled with the front end's own
// esbuild and imported into the test process, for tests that build their
// fixtures the way the page does.
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const UI = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..", "ui");

/** The exports of `ui/src/<path>`. */
export async function uiModule(path) {
  const esbuild = createRequire(join(UI, "package.json"))("esbuild");
  const out = await esbuild.build({
    entryPoints: [join(UI, "src", path)],
    bundle: true,
    format: "esm",
    platform: "node",
    write: false,
    logLevel: "warning",
  });
  return import(`data:text/javascript;base64,${Buffer.from(out.outputFiles[0].text).toString("base64")}`);
}
