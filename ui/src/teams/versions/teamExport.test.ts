import { describe, expect, it } from "vitest";
import { conjuntoBase } from "../testing/dornellBundle";
import { storedContract } from "../testing/teamContract";
import {
  enginesFile,
  filesToWrite,
  countLine,
  planLines,
  replacementsOrder,
  planOf,
  proyectoExportable,
  failureText,
  verifyRead,
} from "./teamExport";

type Row = Record<string, unknown>;

async function exportable(edit?: (contract: Row) => void) {
  const { contract, digest } = await storedContract();
  edit?.(contract);
  const p = await proyectoExportable(contract, `sha256:${digest}`);
  if (!p.ok) throw new Error("not exportable");
  return { p, digest };
}

describe("the exportable project", () => {
  it("gives back the imported folder: the sources and each accepted prompt, sorted by path", async () => {
    const { p } = await exportable();
    const base = conjuntoBase();
    // README.md is in the folder but no file references it, so the contract never held it.
    const expected = Object.keys(base)
      .filter((k) => k !== "README.md")
      .sort();
    expect(p.archivos.map((f) => f.path)).toEqual(expected);
    expect(p.archivos.find((f) => f.path === "agents/lider/prompt.md")?.text).toBe(base["agents/lider/prompt.md"]);
    expect(p.sinPrompt).toEqual([]);
  });

  it.each([
    ["sources whose digest is no longer the version's", (c: Row) => ((c.sources as Row)["workflows/entrega.json"] += " ")],
    ["sources that are not all texts", (c: Row) => ((c.sources as Row)["project.json"] = 1)],
    ["no sources", (c: Row) => delete c.sources],
  ])("is refused for %s", async (_name, edit) => {
    const { contract, digest } = await storedContract();
    edit(contract);
    expect((await proyectoExportable(contract, digest)).ok).toBe(false);
  });

  it("leaves out an agent whose prompt is missing or stored at another path", async () => {
    const { p } = await exportable((c) => {
      const savrun = c.savrun as { prompts: Row[] };
      savrun.prompts = savrun.prompts.filter((x) => x.agent !== "hacedor").map((x) => (x.agent === "revisor" ? { ...x, path: "otro/prompt.md" } : x));
    });
    expect(p.sinPrompt).toEqual(["hacedor", "revisor"]);
    expect(p.archivos.some((f) => f.path.endsWith("hacedor/prompt.md") || f.path === "otro/prompt.md")).toBe(false);
  });
});

describe("the engines file", () => {
  it("holds the configured agents in contract order with variable names only, indented by two spaces", async () => {
    const { p, digest } = await exportable();
    const rows = [
      { agent_id: "revisor", engine: "codex", model: null, effort: "high", terminal: "project", fallback_engine: "claude", env_keys: ["B"] },
      { agent_id: "lider", engine: "claude", model: "sonnet", effort: null, terminal: "none", fallback_engine: null, env_keys: ["GITHUB_TOKEN", "A=secreto", 3] },
      { agent_id: "ajeno", engine: "claude", env_keys: [] },
    ];
    const text = enginesFile(p.proyecto, rows)!;
    expect(text.endsWith("}\n")).toBe(true);
    expect(text).not.toContain("secreto");
    expect(JSON.parse(text)).toEqual({
      schema_version: "savrun.motores/v1",
      project_id: "equipo-web",
      source_digest: digest,
      agents: [
        { agent_id: "lider", engine: "claude", model: "sonnet", effort: null, terminal: "none", fallback_engine: null, env_keys: ["GITHUB_TOKEN"] },
        { agent_id: "revisor", engine: "codex", model: null, effort: "high", terminal: "project", fallback_engine: "claude", env_keys: ["B"] },
      ],
    });
    expect(text.split("\n")[1]).toBe('  "schema_version": "savrun.motores/v1",');
    expect(enginesFile(p.proyecto, [])).toBeNull();

    const with_ = filesToWrite(p, true, text).map((f) => f.path);
    expect(with_).toContain("savrun-motores.json");
    expect(with_).toEqual([...with_].sort());
    expect(filesToWrite(p, false, text)).toBe(p.archivos);
    expect(filesToWrite(p, true, null)).toBe(p.archivos);
  });
});

describe("the read-back", () => {
  it.each([
    ["the same folder", (files: Array<[string, string]>) => files, "coincide"],
    ["an unreadable folder", () => ({ error: "sin permiso" }), "sin_leer"],
    ["an invalid project", (files: Array<[string, string]>) => files.filter(([p]) => p !== "project.json"), "invalido"],
    [
      "another digest",
      (files: Array<[string, string]>) => files.map(([p, t]) => [p, p === "migrations/001.sql" ? `${t}-- otro\n` : t]),
      "distinto",
    ],
    [
      "a prompt changed on disk",
      (files: Array<[string, string]>) => files.map(([p, t]) => [p, p === "agents/lider/prompt.md" ? "Otro prompt.\n" : t]),
      "prompts",
    ],
  ])("of %s", async (_name, change, state) => {
    const { p, digest } = await exportable();
    const written = p.archivos.map((f) => [f.path, f.text] as [string, string]);
    const changed = change(written);
    const readBack = Array.isArray(changed) ? { files: changed as Array<[string, string]> } : (changed as { error: string });
    const v = await verifyRead(readBack, `sha256:${digest}`, p.archivos);
    expect(v.estado).toBe(state);
    if (v.estado === "prompts") expect(v.rutas).toEqual(["agents/lider/prompt.md"]);
    if (v.estado === "coincide") expect(v.digest).toBe(digest);
  });
});

describe("the dialog's texts", () => {
  it("plans what a folder gets", () => {
    expect(planOf({ token: "t", destino: "repo/dornell/", existing: ["b", "z", "a/x"], paths: ["a/x", "b", "c"] })).toEqual({ reemplazos: ["a/x", "b"], crear: 1 });
    expect(replacementsOrder(["a/x", "b", "project.json"])).toEqual(["b", "project.json", "a/x"]);
    const cases: Array<[number, number, [string, string]]> = [
      [0, 1, ["ya tiene este archivo:", "Se reemplaza; los demás archivos de la carpeta se quedan como están."]],
      [0, 3, ["ya tiene estos 3 archivos:", "Se reemplazan los 3; los demás archivos de la carpeta se quedan como están."]],
      [1, 1, ["ya tiene 1 de estos archivos:", "Se reemplaza 1 y se crea 1; los demás archivos de la carpeta se quedan como están."]],
      [4, 2, ["ya tiene 2 de estos archivos:", "Se reemplazan 2 y se crean 4; los demás archivos de la carpeta se quedan como están."]],
    ];
    for (const [c, r, lines] of cases) expect(planLines(c, r)).toEqual(lines);
    expect([countLine(1, 0), countLine(0, 3), countLine(1, 2)]).toEqual(["1 archivo nuevo.", "3 archivos reemplazados.", "3 archivos: 1 nuevo y 2 reemplazados."]);
  });

  it("explains each failure with what was written", () => {
    const cases: Array<[Parameters<typeof failureText>, string | null, string]> = [
      [[{ kind: "io", ruta: "agents/a/prompt.md", motivo: "permiso" }, 0, 5], "La exportación se detuvo en agents/a/prompt.md", "No hay permiso para escribir ahí. No se escribió nada."],
      [[{ kind: "io", ruta: "x", motivo: "lleno" }, 1, 5], "La exportación se detuvo en x", "El disco está lleno. Se escribió 1 de 5 archivos; quedó completo o como estaba."],
      [[{ kind: "io", ruta: "x", motivo: "otro" }, 3, 5], "La exportación se detuvo en x", "No se pudo escribir el archivo. Se escribieron 3 de 5 archivos; cada uno quedó completo o como estaba."],
      [[{ kind: "link", ruta: "agents" }, 2, 5], "No se exportó: agents es un enlace", "Savrun no escribe a través de enlaces. Cámbialo por una carpeta o un archivo normal y vuelve a intentarlo. Se escribieron 2 de 5 archivos antes de detenerse; cada uno quedó completo."],
      [[{ kind: "case", a: "dornell/A", b: "dornell/a" }, 1, 5], "No se exportó: dornell/A y dornell/a chocan en este disco, que no distingue mayúsculas", "Si una de las dos ya está en la carpeta, cámbiale el nombre y vuelve a intentarlo. Se escribió 1 de 5 archivos antes de detenerse; quedó completo."],
      [[{ kind: "path", ruta: "../x" }, 0, 5], "No se exportó: ../x no es una ruta que se pueda escribir en dornell/", "No se escribió nada."],
      [[{ kind: "limits" }, 0, 5], null, "No se exportó: el contrato pasa de 300 archivos o de 20 MB. No se escribió nada."],
      [[{ kind: "gone" }, 0, 5], null, "No se exportó: la carpeta elegida ya no está disponible. Elígela otra vez. No se escribió nada."],
    ];
    for (const [args, title, text] of cases) expect(failureText(...args)).toEqual({ titulo: title, texto: text });
  });
});
