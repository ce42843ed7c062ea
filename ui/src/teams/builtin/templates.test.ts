// @vitest-environment node
import { describe, expect, it } from "vitest";
import { TeamsInMemory } from "../testing/templatesInMemory";
import { bytesUtf8 } from "../contract/fingerprint";
import { MAX_CONTRACT_BYTES, MAX_PROMPT_BYTES, medirContrato } from "../versions/teamImport";
import {
  BUILTIN_TEMPLATES,
  groupFiles,
  templateFiles,
  installedNotice,
  loadTemplate,
  loadTemplates,
  configsDePlantilla,
  instalarPlantilla,
  searchOrder,
  terminalDePlantilla,
  type ReadyTemplate,
} from "./templates";

const TEMPLATE = BUILTIN_TEMPLATES[0]!;

async function lista(): Promise<ReadyTemplate> {
  const [loaded] = await loadTemplates();
  if (!loaded?.ok) throw new Error(loaded?.message ?? "sin plantilla");
  return loaded;
}

/** The template's files with one changed (undefined removes it). */
async function copyWith(path: string, text: string | undefined): Promise<Array<[string, string]>> {
  const files = (await templateFiles(TEMPLATE.id))!.filter(([p]) => p !== path).map(([p, t]) => [p, t] as [string, string]);
  if (text !== undefined) files.push([path, text]);
  return files;
}

// The key rule of the backend's refusal of contracts that name a secret.
function secretNames(key: string): boolean {
  const w = key
    .replace(/([A-Z]+)([A-Z][a-z])/g, "$1_$2")
    .replace(/([a-z0-9])([A-Z])/g, "$1_$2")
    .toLowerCase()
    .replace(/([a-zñ])([0-9])/g, "$1_$2")
    .replace(/[^a-z0-9ñ]+/g, "_");
  return (
    /(^|_)(api_?keys?|private_?keys?|access_?keys?|tokens?|passwords?|passwd|passphrases?|secrets?|credentials?|authorization|bearer|cookies?|contrase[ñn]as?|secretos?|credencial(es)?|(llave|clave)s?_privadas?|(llave|clave)s?_(de_)?api)(_|$)/.test(w) ||
    /[a-z0-9](apikeys?|privatekeys?|accesskeys?|tokens?|passwords?|passwd|passphrases?|secrets?|credentials?)(_|$)/.test(w)
  );
}

function keys(value: unknown, out: string[] = []): string[] {
  const stack = [value];
  while (stack.length > 0) {
    const v = stack.pop();
    if (Array.isArray(v)) stack.push(...v);
    else if (typeof v === "object" && v !== null) {
      for (const [k, x] of Object.entries(v)) {
        out.push(k);
        stack.push(x);
      }
    }
  }
  return out;
}

describe("the built-in template «Equipo de desarrollo»", () => {
  it("loads from its 38 files with every prompt accepted, a contract under the size limit and no key that names a secret", async () => {
    const files = (await templateFiles("equipo-desarrollo"))!;
    expect(files).toHaveLength(38);
    expect(files.map(([p]) => p)).toEqual([...files.map(([p]) => p)].sort());
    const c = await lista();
    expect(c.contract.savrun.sin_prompt).toEqual([]);
    expect(c.contract.savrun.prompts).toHaveLength(10);
    for (const p of c.contract.savrun.prompts) expect(bytesUtf8(p.text)).toBeLessThanOrEqual(MAX_PROMPT_BYTES);
    expect(medirContrato(c.contract)).toBeLessThanOrEqual(MAX_CONTRACT_BYTES);
    expect(keys(c.contract).filter(secretNames)).toEqual([]);
    expect(c.dornellId).toBe("equipo-desarrollo");
    expect(c.nombreEquipo).toBe("Equipo de desarrollo");
    expect(c.digest).toMatch(/^[0-9a-f]{64}$/);
  });

  it("gives every agent the project terminal, its engine from the table, and an origin with all five labels", async () => {
    const c = await lista();
    const configs = configsDePlantilla(TEMPLATE, c.contract);
    expect(configs.map((x) => [x.agent_id, x.engine, x.terminal])).toEqual([
      ["lider", "claude", "project"],
      ["arquitecto", "claude", "project"],
      ["disenador", "claude", "project"],
      ["programador", "codex", "project"],
      ["blindador", "codex", "project"],
      ["seguridad", "claude", "project"],
      ["probador", "codex", "project"],
      ["cierre", "codex", "project"],
      ["revisor", "claude", "project"],
      ["evaluador", "claude", "project"],
    ]);
    expect(configs.every((x) => x.model === null && x.effort === null && x.fallback_engine === null && x.env_keys.length === 0)).toBe(true);
    expect(c.origen).toEqual({
      plugin: "equipo-desarrollo",
      version: "0.1.0",
      repo: "https://github.com/savrun/savrun",
      ruta: "ui/src/teams/plantillas/equipo-desarrollo/dornell",
      commit: expect.any(String),
    });
    expect(c.roles).toEqual({
      director: "lider",
      workers: ["arquitecto", "disenador", "programador", "blindador", "seguridad", "probador", "cierre"],
      qa: ["revisor"],
      fuera: ["evaluador"],
    });
    expect([c.agentes, c.flujos, c.motoresTexto]).toEqual([10, 1, "Claude y Codex"]);
  });

  it("opens every skill with the four-line header, named by its id, with the descriptions the team relies on", async () => {
    const c = await lista();
    for (const s of c.contract.skills) {
      expect(s.content).toMatch(new RegExp(`^---\\nname: ${s.id}\\ndescription: [^\\n]+\\n---\\n`));
      expect(s.path).toBe(`shared/skills/${s.id}/SKILL.md`);
    }
    const description = (id: string) => /\ndescription: ([^\n]+)\n/.exec(c.contract.skills.find((s) => s.id === id)!.content)![1];
    expect(description("reporte-etapa")).toBe("La salida que regresa cada worker: un campo por sección del reporte de etapa, con su formato.");
    expect(description("seguridad")).toBe("La etapa de Seguridad: revisión enfocada, auditoría completa y severidad del equipo.");
    expect(c.contract.workflows[0]!.qa.required_checks).toHaveLength(11);
  });

  it("loads once per run: later calls share the first promise", () => {
    expect(loadTemplates()).toBe(loadTemplates());
  });
});

describe("loading a template", () => {
  it.each([
    ["no files", async () => undefined, "no viene en esta versión de Savrun"],
    ["a broken file", () => copyWith("agents/cierre/agent.json", "{ roto"), "El archivo no es un JSON válido"],
    [
      "two prompts missing",
      async () => (await copyWith("agents/lider/prompt.md", undefined)).filter(([p]) => p !== "agents/revisor/prompt.md"),
      "faltan los prompts de lider y revisor",
    ],
  ])("with %s it cannot be used", async (_case, files, message) => {
    const c = await loadTemplate(TEMPLATE, await files());
    expect(c.ok).toBe(false);
    expect(c.ok ? "" : c.message).toContain(message);
  });

  it("answers an exception by its text without a leading «Error: »", async () => {
    const c = await loadTemplate(TEMPLATE, new Proxy([], { get: () => { throw new Error("se cayó"); } }));
    expect(c).toMatchObject({ ok: false, message: "se cayó" });
  });

  it("groups the compiled-in table by template, sorted by path, ignoring keys of another shape", () => {
    const groups = groupFiles({
      "../plantillas/b/dornell/z.json": "z",
      "../plantillas/b/dornell/agents/a.json": "a",
      "../plantillas/b/otra/x.json": "x",
      "../plantillas/c/dornell/project.json": "p",
    });
    expect([...groups.entries()]).toEqual([
      ["b", [["agents/a.json", "a"], ["z.json", "z"]]],
      ["c", [["project.json", "p"]]],
    ]);
  });
});

describe("a template agent's terminal", () => {
  const contrato = (cap: Record<string, unknown>, allowed = ["c"]) => ({
    agents: [{ id: "a", policy: "p", capabilities: ["c"] }],
    policies: [{ id: "p", allowed_capabilities: allowed }],
    capabilities: [{ id: "c", approval: "none", handler: "terminal", ...cap }],
  });
  it.each([
    ["the project terminal", contrato({}), "project"],
    ["a terminal with network", contrato({ handler: "terminal-red" }), "network"],
    ["a terminal that asks for approval", contrato({ approval: "review" }), "none"],
    ["a terminal its policy does not allow", contrato({}, []), "none"],
    ["no such agent", { agents: [] }, "none"],
  ])("%s", (_case, contract, level) => {
    expect(terminalDePlantilla(contract, "a")).toBe(level);
  });
});

describe("using a template", () => {
  it("orders versions in force first, then drafts, then the rest, each from the highest number", () => {
    const rows = [
      { id: "a", number: 1, status: "retirada" },
      { id: "b", number: 2, status: "borrador" },
      { id: "c", number: 3, status: "vigente" },
      { id: "d", number: 4, status: "retirada" },
      { id: "e", number: 5, status: "borrador" },
    ];
    expect(searchOrder(rows).map((r) => r.id)).toEqual(["c", "e", "b", "d", "a"]);
  });

  it("creates the team with a draft and ten configurations, then recognises it and adds what a draft lacks", async () => {
    const c = await lista();
    const db = new TeamsInMemory();
    const first = await instalarPlantilla(db, c);
    expect(first.accion).toBe("creado");
    expect(db.teams).toEqual([{ id: expect.any(String), dornell_id: "equipo-desarrollo", name: "Equipo de desarrollo" }]);
    expect(first.version).toMatchObject({ number: 1, status: "borrador", digest: c.digest });
    expect(db.configsRows.map((r) => [r.agent_id, r.engine, r.terminal])).toContainEqual(["cierre", "codex", "project"]);
    expect(db.configsRows).toHaveLength(10);
    expect(installedNotice(c, first)).toBe("Borrador v1 creado desde la plantilla «Equipo de desarrollo».");

    db.configsRows = db.configsRows.filter((r) => r.agent_id !== "lider");
    const again = await instalarPlantilla(db, c);
    expect(again).toMatchObject({ accion: "abierto", version: { id: first.version.id } });
    expect(installedNotice(c, again)).toBeNull();
    expect(db.configsRows.filter((r) => r.agent_id === "lider")).toHaveLength(1);
    expect(db.versions).toHaveLength(1);
  });

  it("adds a new version when the stored one has other prompts, or is in force without every configuration", async () => {
    const c = await lista();
    const db = new TeamsInMemory();
    const team = db.addTeam(c.dornellId, "Mi equipo");
    const others = structuredClone(c.contract);
    others.savrun.prompts[0]!.text += "\nOtra línea.";
    db.addVersionRow(String(team.id), others, c.digest);
    const active = db.addVersionRow(String(team.id), c.contract, c.digest, "vigente");
    db.configsRows = configsDePlantilla(TEMPLATE, c.contract)
      .slice(1)
      .map((x) => ({ ...x, version_id: active.id }));
    const result = await instalarPlantilla(db, c);
    expect(result).toMatchObject({ accion: "agregado", equipo: { id: team.id }, version: { number: 3 } });
  });

  it("adds the version to a team created elsewhere between the lookup and the creation, never a second team", async () => {
    const c = await lista();
    const db = new TeamsInMemory();
    db.beforeOfCreate = () => db.addTeam(c.dornellId, "Desde otra ventana");
    const result = await instalarPlantilla(db, c);
    expect(result).toMatchObject({ accion: "agregado", equipo: { name: "Desde otra ventana" }, version: { number: 1 } });
    expect(db.teams).toHaveLength(1);
  });

  it("lets a failure stand and keeps what was stored, so that a second press adds", async () => {
    const c = await lista();
    const db = new TeamsInMemory();
    db.failures.set("addVersionWithConfigs", new Error("sin función"));
    await expect(instalarPlantilla(db, c)).rejects.toThrow("sin función");
    expect(db.teams).toHaveLength(1);
    db.failures.clear();
    expect((await instalarPlantilla(db, c)).accion).toBe("agregado");
    expect(db.teams).toHaveLength(1);

    const other = new TeamsInMemory();
    other.failures.set("create", new Error("[42501] permiso denegado"));
    await expect(instalarPlantilla(other, c)).rejects.toThrow("permiso denegado");
  });
});
