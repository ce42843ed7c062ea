// @vitest-environment node
import { describe, expect, it } from "vitest";
import { configPorDefecto, type AgentConfig } from "../versions/config";
import { elegirMotor, type EngineEnvironment } from "./engine";
import {
  clasificarCapacidades,
  resumenDeHerramientas,
  originText,
  vistaDeLanzamiento,
  type LaunchEntry,
  type ToolRow,
} from "./launch";

interface Cap {
  id: string;
  handler: string;
  effect?: "read" | "write";
  approval?: "none" | "review";
  allowed?: boolean;
}

/** A stored contract of agents "dev" (the one looked at) and "otro", with prompts for both unless told. */
function contrato(
  caps: Cap[],
  { skills = [] as Array<{ id: string; content: string }>, agentSkills = [] as string[], sinPrompt: withoutPrompt = [] as string[] } = {},
) {
  const agent = (id: string, capabilities: string[]) => ({ id, name: `Agente ${id}`, capabilities, skills: id === "dev" ? agentSkills : [], policy: "base" });
  return {
    agents: [agent("dev", caps.map((c) => c.id)), agent("otro", [])],
    capabilities: caps.map((c) => ({ id: c.id, handler: c.handler, effect: c.effect ?? "write", approval: c.approval ?? "none" })),
    policies: [{ id: "base", allowed_capabilities: caps.filter((c) => c.allowed !== false).map((c) => c.id) }],
    skills: skills.map((s) => ({ ...s, path: `skills/${s.id}.md` })),
    workflows: [],
    savrun: {
      prompts: ["dev", "otro"].filter((a) => !withoutPrompt.includes(a)).map((agent) => ({ agent, path: `agents/${agent}/prompt.md`, text: `Eres ${agent}.` })),
      sin_prompt: withoutPrompt,
    },
  };
}

const cfg = (over: Partial<AgentConfig> = {}): AgentConfig => ({ ...configPorDefecto("dev"), ...over });

function view(c: unknown, config: Partial<AgentConfig>, extra: Partial<LaunchEntry> = {}) {
  const v = vistaDeLanzamiento({ contrato: c, agente: "dev", config: cfg(config), comandos: { project: ["npm", " git ", "npm", ""], network: ["ssh"] }, ...extra });
  if (!v) throw new Error("sin vista");
  return v;
}

/** A row as [state, reason code, warning codes, origins]. */
const row = (f: ToolRow) => [f.estado, f.razon?.codigo ?? null, f.avisos.map((a) => a.codigo), f.origenes];

const soloRed = contrato([{ id: "red", handler: "terminal-red" }]);

describe("tools on each engine", () => {
  it("codex with only a network terminal capability and no edit gets the project terminal", () => {
    const v = view(soloRed, { engine: "codex", terminal: "network" });
    expect(v.terminal).toBe("project");
    expect(v.herramientas.map(row)).toEqual([
      ["no-se-puede-quitar", null, ["A2"], []],
      ["negada", "N1", [], []],
      ["permitida", null, [], ["red"]],
      ["negada", "N5", [], []],
    ]);
    expect(v.herramientas[3]!.razon!.texto).toBe("Codex no puede dar red sin dar también escritura, y este agente no edita archivos.");
    expect(v.herramientas[0]!.avisos[0]!.texto).toBe("Codex lee el proyecto siempre: no se le puede quitar la lectura.");
    expect(originText(v.herramientas[2]!)).toBe("Viene de «red».");
    expect(resumenDeHerramientas(v)).toBe("En Codex puede leer archivos y usar la terminal en el proyecto.");
  });

  it("the same agent on claude has no terminal at all and cannot read", () => {
    const v = view(soloRed, { engine: "claude", terminal: "network" });
    expect(v.terminal).toBe("none");
    expect(v.herramientas.map(row)).toEqual([
      ["negada", "N1", [], []],
      ["negada", "N1", [], []],
      ["negada", "N9", [], []],
      ["negada", "N9", [], []],
    ]);
    expect(resumenDeHerramientas(v)).toBe("En Claude no tiene herramientas permitidas.");
  });

  const todo = contrato([
    { id: "leer", handler: "archivos-leer", effect: "read" },
    { id: "editar", handler: "archivos-escribir" },
    { id: "term", handler: "terminal" },
  ]);

  it.each<[string, Cap[], Partial<AgentConfig>, unknown[][]]>([
    [
      "a write capability declared with effect read grants reading only; the edit row warns",
      [{ id: "raro", handler: "archivos-escribir", effect: "read" }],
      { engine: "claude" },
      [
        ["permitida", null, [], ["raro"]],
        ["negada", null, ["A6"], []],
        ["negada", "N1", [], []],
        ["negada", "N1", [], []],
      ],
    ],
    [
      "a read capability with effect write reads, with A10",
      [{ id: "lee", handler: "archivos-leer", effect: "write" }],
      { engine: "claude" },
      [
        ["permitida", null, ["A10"], ["lee"]],
        ["negada", "N1", [], []],
        ["negada", "N1", [], []],
        ["negada", "N1", [], []],
      ],
    ],
    [
      "a terminal that needs review is denied naming it",
      [
        { id: "leer", handler: "archivos-leer", effect: "read" },
        { id: "editar", handler: "archivos-escribir" },
        { id: "rev", handler: "terminal", approval: "review" },
      ],
      { engine: "claude", terminal: "project" },
      [
        ["permitida", null, [], ["leer"]],
        ["permitida", null, [], ["editar"]],
        ["negada", "N3", ["A1"], []],
        ["negada", "N1", [], []],
      ],
    ],
    [
      "codex keeps its terminal to read and edit when the contract gives none",
      [{ id: "editar", handler: "archivos-escribir" }],
      { engine: "codex", terminal: "project" },
      [
        ["no-se-puede-quitar", null, ["A2"], []],
        ["permitida", null, [], ["editar"]],
        ["no-se-puede-quitar", null, ["A1", "A9"], []],
        ["negada", "N1", [], []],
      ],
    ],
    [
      "a network terminal the policy does not allow counts for the terminal row too",
      [{ id: "fuera", handler: "terminal-red", allowed: false }],
      { engine: "antigravity" },
      [
        ["no-se-puede-quitar", null, ["A2"], []],
        ["negada", "N1", [], []],
        ["negada", "N2", [], []],
        ["negada", "N2", [], []],
      ],
    ],
    [
      "a connector does not touch the rows",
      [{ id: "tickets", handler: "jira" }],
      { engine: "codex", terminal: "project" },
      [
        ["no-se-puede-quitar", null, ["A2"], []],
        ["negada", "N1", [], []],
        ["no-se-puede-quitar", null, ["A1", "A8"], []],
        ["negada", "N1", [], []],
      ],
    ],
  ])("%s", (_n, caps, config, rows) => {
    expect(view(contrato(caps), config).herramientas.map(row)).toEqual(rows);
  });

  it("claude with everything in the project warns about its sandbox and its profile", () => {
    const v = view(todo, { engine: "claude", terminal: "project" });
    expect(v.herramientas.map(row)).toEqual([
      ["permitida", null, [], ["leer"]],
      ["permitida", null, [], ["editar"]],
      ["permitida", null, ["A11", "A3"], ["term"]],
      ["negada", "N1", [], []],
    ]);
    expect(resumenDeHerramientas(v)).toBe("En Claude puede leer archivos, editar archivos y usar la terminal en el proyecto.");
  });

  it("a configuration asking for more than the contract gets the contract's level with A1; one asking less gets N4", () => {
    const more = view(todo, { engine: "codex", terminal: "network" });
    const red = more.herramientas[3]!;
    expect(row(red)).toEqual(["negada", "N1", ["A1"], []]);
    expect(red.avisos[0]!.texto).toBe(
      "Su configuración en Motores pide «Con red y SSH», pero el contrato solo permite «En el proyecto»: recibe «En el proyecto».",
    );
    const less = view(todo, { engine: "claude", terminal: "none" });
    expect(less.herramientas[2]!.razon!.texto).toBe("Su configuración en Motores la deja en «Sin terminal».");
  });

  it("the connector is listed with N8, and the warnings are counted", () => {
    const v = view(contrato([{ id: "tickets", handler: "jira" }]), { engine: "codex", terminal: "project" });
    expect(v.conectores).toEqual([
      { capacidad: "tickets", handler: "jira", razon: { codigo: "N8", texto: "Conector: llega después. Por ahora queda negado." } },
    ]);
    expect(v.avisoSkillsPorNombre?.codigo).toBe("A14");
    expect(v.avisos).toBe(4);
  });

  it("classification skips undeclared capabilities and keeps the policy", () => {
    const c = contrato([{ id: "leer", handler: "archivos-leer", effect: "read" }]);
    c.agents[0]!.capabilities.push("fantasma");
    expect(clasificarCapacidades(c, "dev")).toMatchObject({ politica: "base", fuentes: { "archivos-leer": ["leer"] }, conectores: [] });
  });
});

describe("the run request", () => {
  it("carries the prompt, the permissions, the commands of the level and the resolved skills", () => {
    const c = contrato(
      [
        { id: "leer", handler: "archivos-leer", effect: "read" },
        { id: "editar", handler: "archivos-escribir" },
        { id: "red", handler: "terminal-red" },
      ],
      { skills: [{ id: "revision", content: "Revisa." }], agentSkills: ["revision"] },
    );
    const v = view(c, { engine: "codex", terminal: "network", model: "gpt-5", effort: "high" }, {
      skillsSavrun: [{ id: "me:revision", scope: "me" }, { id: "org:o1:otra", scope: "org", org: "o1" }],
    });
    expect(v.skills).toEqual([
      { id: "revision", path: "skills/revision.md", content: "Revisa.", estado: "resuelta", choques: [{ slug: "revision", scope: "me", org: undefined }] },
    ]);
    expect(v.solicitud).toEqual({
      agent: "codex",
      prompt: "Eres dev.",
      model: "gpt-5",
      effort: "high",
      allowEdits: true,
      terminal: "network",
      allowedCommands: ["npm", "git", "ssh"],
      graph: null,
      mcpServers: [],
      privateSkills: [],
      team: { read: true, skills: [{ id: "revision", content: "Revisa." }] },
    });
    expect(v.herramientas[3]!.avisos.map((a) => a.codigo)).toEqual(["A4"]);
  });

  it("ollama: every tool denied with N7, no skills, and no request without a model", () => {
    const c = contrato([{ id: "leer", handler: "archivos-leer", effect: "read" }], { skills: [{ id: "s", content: "x" }], agentSkills: ["s"] });
    const withoutModel = view(c, { engine: "ollama" });
    expect(withoutModel.herramientas.map((f) => [f.estado, f.razon?.codigo])).toEqual(Array(4).fill(["negada", "N7"]));
    expect(resumenDeHerramientas(withoutModel)).toBe("En Ollama trabaja solo con su prompt.");
    expect(withoutModel.bloqueoMotor).toBe("Ollama necesita un modelo: elígelo en Motores.");
    expect(withoutModel.solicitud).toBeNull();
    const withModel = view(c, { engine: "ollama", model: "qwen3:8b", effort: "high" });
    expect(withModel.solicitud).toMatchObject({ agent: "ollama", model: "qwen3:8b", effort: null, terminal: "none", team: { read: false, skills: [] } });
  });

  it("a skill the contract lacks is not found and blocks the request", () => {
    const v = view(contrato([], { agentSkills: ["perdida"] }), { engine: "claude" });
    expect(v.skills).toEqual([{ id: "perdida", path: null, content: null, estado: "no-encontrada", choques: [] }]);
    expect(v.bloqueos).toEqual([{ agent: "dev", nombre: "Agente dev", sinPrompt: false, skillsFaltantes: ["perdida"] }]);
    expect(v.solicitud).toBeNull();
  });

  it("another agent of the contract lacking a prompt withholds every agent's request", () => {
    const v = view(contrato([], { sinPrompt: ["otro"] }), { engine: "claude" });
    expect(v.bloqueos.map((b) => b.agent)).toEqual(["otro"]);
    expect(v.solicitud).toBeNull();
    expect(view(contrato([], { sinPrompt: ["dev"] }), { engine: "claude" }).solicitud).toBeNull();
  });

  it.each([
    [20_000, null],
    [20_001, "A12"],
  ])("skills of %i code points on antigravity", (n, notice) => {
    // Characters outside the basic plane: code points, not UTF-16 units, are counted.
    const half = Math.floor(n / 2);
    const content = "😀".repeat(half) + "a".repeat(n - half);
    const c = contrato([], { skills: [{ id: "s", content }], agentSkills: ["s"] });
    const v = view(c, { engine: "antigravity" });
    expect(v.avisoSkills?.codigo ?? null).toBe(notice);
    expect(v.avisoConectores?.codigo).toBe("A13");
  });

  it("a selection without engine withholds the request with its reason; a selection with one sets the engine", () => {
    const env: EngineEnvironment = { installed: { claude: true, codex: true }, quota: {}, local: {}, failed: [] };
    const config = cfg({ engine: "codex", terminal: "none" });
    const nothing = elegirMotor(config, env);
    const v = view(soloRed, config, { seleccion: nothing });
    expect(v.bloqueoMotor).toBe("No hay motor para lanzarlo: Codex necesita al menos «En el proyecto» y no tiene respaldo.");
    expect(v.bloqueoMotor!.startsWith("No hay motor para lanzarlo: ")).toBe(true);
    expect(v.solicitud).toBeNull();

    const fallback = elegirMotor({ ...config, fallback_engine: "claude", model: "gpt-5" }, { ...env, local: { claude: { model: "opus", terminal: "project" } } });
    const w = view(soloRed, { ...config, fallback_engine: "claude", model: "gpt-5" }, { seleccion: fallback });
    expect([w.motor, w.solicitud?.model]).toEqual(["claude", "opus"]);
    // The fallback's view by engine alone uses the engine's default model.
    expect(view(soloRed, { engine: "codex", model: "gpt-5", terminal: "project" }, { motor: "claude" }).solicitud?.model).toBeNull();
  });

  it("a value that is not a contract, or an unknown agent, has no view", () => {
    expect(vistaDeLanzamiento({ contrato: { agents: "x" }, agente: "dev", config: cfg(), comandos: {} })).toBeNull();
    expect(vistaDeLanzamiento({ contrato: soloRed, agente: "nadie", config: cfg(), comandos: {} })).toBeNull();
  });
});
