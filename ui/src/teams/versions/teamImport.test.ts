// @vitest-environment node
import { describe, expect, it } from "vitest";
import { DIGEST_BASE, conjuntoBase, pairs } from "../testing/dornellBundle";
import {
  describirRechazo,
  importarCarpeta,
  medirContrato,
  promptDelAgente,
  rutaDelPrompt,
  tamanoLegible,
  type ImportResult,
} from "./teamImport";

type Accepted = Extract<ImportResult, { ok: true }>;

async function matters(files: Record<string, unknown>): Promise<Accepted> {
  const result = await importarCarpeta(pairs(files));
  if (!result.ok) throw new Error(`${result.where}: ${result.message}`);
  return result;
}

const withPrompt = (text: unknown) => ({ ...conjuntoBase(), "agents/hacedor/prompt.md": text });

describe("importarCarpeta", () => {
  it("stores the validated project with each agent's prompt", async () => {
    const files = conjuntoBase();
    const result = await matters(files);
    expect(result.digest).toBe(DIGEST_BASE);
    expect(result.summary).toEqual({
      agents: ["lider", "hacedor", "revisor"].map((id) => ({
        id,
        name: `Agente ${id}`,
        purpose: "operational",
        mission: `Misión de ${id}.`,
        capabilities: ["leer-repo"],
      })),
      flows: [{ id: "entrega", director: "lider", workers: [{ id: "codigo", agent: "hacedor" }] }],
      projectId: "equipo-web",
      projectName: "Equipo web",
      digest: DIGEST_BASE,
    });
    expect(result.contract.savrun).toEqual({
      prompts: ["lider", "hacedor", "revisor"].map((agent) => ({
        agent,
        path: `agents/${agent}/prompt.md`,
        text: files[`agents/${agent}/prompt.md`],
      })),
      sin_prompt: [],
    });
    expect(result.prompts).toEqual({ total: 3, rechazados: [] });
    expect(result.contract.source_digest).toBe(DIGEST_BASE);
    expect(Object.keys(result.contract.sources)).not.toContain("agents/lider/prompt.md");
  });

  it("takes a later file of the same path over an earlier one", async () => {
    const list = pairs(conjuntoBase());
    list.push(["agents/lider/prompt.md", "Segundo."]);
    const result = await importarCarpeta(list);
    expect(result.ok && promptDelAgente(result.contract, "lider")?.text).toBe("Segundo.");
  });

  it.each<[string, unknown, { motivo: string; bytes: number } | null]>([
    ["64,000 bytes", "é".repeat(32_000), null],
    ["64,001 bytes", `${"é".repeat(32_000)}a`, { motivo: "grande", bytes: 64_001 }],
    ["a NUL in a large prompt", `\u0000${"a".repeat(70_000)}`, { motivo: "nulo", bytes: 70_001 }],
    ["a NUL at the end", "hola\u0000", { motivo: "nulo", bytes: 5 }],
    ["spaces and line breaks only", " \n\r\n\t ", { motivo: "vacio", bytes: 6 }],
    ["an empty file", "", { motivo: "vacio", bytes: 0 }],
    ["no file", undefined, { motivo: "falta", bytes: 0 }],
    ["a lone surrogate and a right-to-left mark", "\ud800\u200f hola", null],
  ])("a prompt of %s", async (_name, text, refusal) => {
    const files: Record<string, unknown> = withPrompt(text);
    if (text === undefined) delete files["agents/hacedor/prompt.md"];
    const result = await matters(files);
    if (refusal === null) {
      expect(result.prompts.rechazados).toEqual([]);
      expect(promptDelAgente(result.contract, "hacedor")?.text).toBe(text);
      return;
    }
    expect(result.prompts.rechazados).toEqual([{ agent: "hacedor", path: "agents/hacedor/prompt.md", ...refusal }]);
    expect(result.contract.savrun.sin_prompt).toEqual(["hacedor"]);
    expect(result.contract.savrun.prompts.map((p) => p.agent)).toEqual(["lider", "revisor"]);
    expect(promptDelAgente(result.contract, "hacedor")).toBeNull();
  });

  it("answers a validation failure with its message and location", async () => {
    const files = conjuntoBase();
    delete files["agents/hacedor/agent.json"];
    expect(await importarCarpeta(pairs(files))).toEqual({
      ok: false,
      message: "Falta el archivo «agents/hacedor/agent.json» en el conjunto. Se esperaba que el conjunto traiga ese archivo.",
      where: "project.json → agents[1]",
    });
    expect(await importarCarpeta(null as never)).toMatchObject({ ok: false, where: "conjunto de archivos" });
  });

  it("keeps a path named __proto__ as an ordinary file", async () => {
    const list = pairs(conjuntoBase());
    list.push(["__proto__", "x"]);
    const result = await matters(Object.fromEntries(list));
    expect(result.digest).toBe(DIGEST_BASE);
  });

  it("imports a contract of exactly 500,000 bytes and refuses one byte more", async () => {
    const files = conjuntoBase();
    files["migrations/001.sql"] = "a";
    const base = medirContrato((await matters(files)).contract);
    files["migrations/001.sql"] = "a".repeat(1 + 500_000 - base);
    const exact = await matters(files);
    expect(medirContrato(exact.contract)).toBe(500_000);
    files["migrations/001.sql"] += "a";
    expect(await importarCarpeta(pairs(files))).toEqual({
      ok: false,
      message:
        "Con sus prompts, el contrato mide 500 KB y el tope es 500 KB. Recorta los prompts más largos e importa la carpeta otra vez.",
      where: "",
    });
  });
});

describe("the contract's helpers", () => {
  it.each([
    ["agents/lider/agent.json", "agents/lider/prompt.md"],
    ["a.json", "prompt.md"],
  ])("the prompt of %s is %s", (agent, prompt) => {
    expect(rutaDelPrompt(agent)).toBe(prompt);
  });

  it("measures a contract as the backend writes it", () => {
    const value = { a: [1, "é", null, true], b: undefined, "c\"": { d: {} } };
    expect(medirContrato(value)).toBe(new TextEncoder().encode('{"a": [1, "é", null, true], "c\\"": {"d": {}}}').length);
    expect(medirContrato([])).toBe(2);
  });

  it.each([
    [0, "0 bytes"],
    [999, "999 bytes"],
    [1_000, "1 KB"],
    [64_000, "64 KB"],
    [512_345, "512.3 KB"],
    [20_971_520, "20,971.5 KB"],
  ])("%d bytes read %s", (bytes, text) => {
    expect(tamanoLegible(bytes)).toBe(text);
  });

  it.each([
    ["falta", 0, "no hay agents/a/prompt.md."],
    ["vacio", 3, "agents/a/prompt.md está vacío."],
    ["nulo", 3, "su prompt.md tiene un carácter nulo."],
    ["grande", 64_001, "agents/a/prompt.md mide 64 KB; el tope es 64 KB."],
  ] as const)("a refusal for %s", (reason, bytes, text) => {
    expect(describirRechazo({ agent: "a", path: "agents/a/prompt.md", motivo: reason, bytes })).toBe(text);
  });

  it.each<[string, unknown]>([
    ["not a contract", null],
    ["prompts that are not a list", { savrun: { prompts: {} } }],
    ["an entry that lacks its path", { savrun: { prompts: [{ agent: "a", text: "x" }] } }],
    ["a blank text", { savrun: { prompts: [{ agent: "a", path: "p", text: " \n" }] } }],
    ["a text over 64,000 bytes", { savrun: { prompts: [{ agent: "a", path: "p", text: "x".repeat(64_001) }] } }],
    ["a first entry for the agent that is blank", { savrun: { prompts: [{ agent: "a", path: "p", text: "" }, { agent: "a", path: "p", text: "y" }] } }],
  ])("no prompt for %s", (_name, contract) => {
    expect(promptDelAgente(contract, "a")).toBeNull();
  });
});
