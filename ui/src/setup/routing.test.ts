import { describe, expect, it } from "vitest";
import type { AgentId } from "../base/agentCatalog";
import { globalSetupRecord, matchProfile, proposeRouting, type Priority } from "./routing";

const routes = (p: { routing_rules: Array<{ category: string; agent: string }> }) =>
  Object.fromEntries(p.routing_rules.map((r) => [r.category, r.agent]));
const MAIN: AgentId[] = ["claude", "codex", "antigravity"];

describe("propose routing", () => {
  it.each<[string, string[], AgentId[], Priority, Record<string, string>]>([
    [
      "calidad takes the highest affinity",
      ["software"],
      MAIN,
      "calidad",
      { frontend: "antigravity", backend: "codex", db: "claude", pruebas: "codex", docs: "antigravity", revision: "claude" },
    ],
    // frontend: antigravity 4·4−1·2 = 14 against codex 3·4−2·2 = 8; db: claude 4·4−3·2 = 10 against codex 8.
    [
      "equilibrio weighs the cost in",
      ["software"],
      MAIN,
      "equilibrio",
      { frontend: "antigravity", backend: "codex", db: "claude", pruebas: "codex", docs: "antigravity", revision: "claude" },
    ],
    [
      "costo_bajo takes the cheapest with affinity",
      ["software"],
      ["claude", "codex"],
      "costo_bajo",
      { frontend: "codex", backend: "codex", db: "codex", pruebas: "codex", docs: "codex", revision: "codex" },
    ],
    [
      "privacidad sends everything to ollama",
      ["software"],
      ["claude", "ollama"],
      "privacidad",
      { frontend: "ollama", backend: "ollama", db: "ollama", pruebas: "ollama", docs: "ollama", revision: "ollama" },
    ],
    [
      "privacidad without ollama falls back to affinity",
      ["escritura"],
      ["codex", "antigravity"],
      "privacidad",
      { investigacion: "antigravity", docs: "antigravity", otro: "antigravity" },
    ],
    [
      "an agent without affinity anywhere still gets every category",
      ["investigacion"],
      ["qwen"],
      "calidad",
      { investigacion: "qwen", docs: "qwen", revision: "qwen" },
    ],
    [
      "the agents' and uses' order and unknown uses do not matter",
      ["revision-x", "escritura", "datos"],
      ["antigravity", "codex", "claude"],
      "calidad",
      { backend: "codex", db: "claude", pruebas: "codex", docs: "antigravity", investigacion: "antigravity", otro: "claude" },
    ],
  ])("%s", (_name, uses, agents, priority, expected) => {
    const p = proposeRouting(uses, agents, priority);
    expect(routes(p)).toEqual(expected);
    // Rules run in the categories' canonical order.
    const order = ["frontend", "backend", "db", "pruebas", "docs", "investigacion", "revision", "otro"];
    const cats = p.routing_rules.map((r) => order.indexOf(r.category));
    expect(cats).toEqual([...cats].sort((a, b) => a - b));
  });

  it("the rationale of a privacy proposal with ollama", () => {
    const p = proposeRouting(["software"], ["claude", "ollama"], "privacidad");
    expect(p.rationale.slice(0, 3)).toEqual([
      "Prioridad: Privacidad.",
      "Se prefiere Ollama para todas las categorías. Su modelo local puede ser insuficiente para trabajo complejo; revisa los resultados.",
      "Estas reglas no aíslan datos ni cambian el planificador, permisos, menciones directas o relevos.",
    ]);
    expect(p.team).toEqual(["ollama"]);
  });

  it("with only qwen every rule's line asks for review", () => {
    const p = proposeRouting(["software"], ["qwen"], "equilibrio");
    const lines = p.rationale.slice(1);
    expect(lines).toHaveLength(6);
    expect(lines[0]).toMatch(/^Frontend \/ UI → Qwen Code: .+\. Sin afinidad específica; requiere revisión\.$/);
    for (const line of lines) expect(line.endsWith(" Sin afinidad específica; requiere revisión.")).toBe(true);
  });

  it("the team follows the catalogue and the brief section holds each use's template", () => {
    const p = proposeRouting(["escritura", "software"], ["antigravity", "codex", "claude"], "calidad");
    expect(p.team).toEqual(["claude", "codex", "antigravity"]);
    expect(p.briefSection).toBe(
      [
        "## Entorno de trabajo",
        "Prioridad: Calidad.",
        "",
        "### Desarrollo de software",
        "- Objetivo y usuarios: [completar]",
        "- Stack y convenciones: [completar]",
        "- Criterios de aceptación y verificación: [completar]",
        "",
        "### Escritura y contenido",
        "- Audiencia, propósito y canal: [completar]",
        "- Tono, extensión y referencias: [completar]",
        "- Criterios editoriales: [completar]",
      ].join("\n"),
    );
    expect(p.rationale).toContain("Base de datos / SQL → Claude: planeación, arquitectura, esquemas SQL, seguridad/RLS, código delicado.");
  });

  it("no use gives no rules and asks for one; no agent gives no rules and says so", () => {
    const none = proposeRouting([], MAIN, "calidad");
    expect(none).toEqual({ routing_rules: [], team: [], briefSection: "", rationale: ["Prioridad: Calidad.", "Selecciona al menos un uso para generar una propuesta."] });
    const noAgents = proposeRouting(["software"], [], "costo_bajo");
    expect(noAgents.routing_rules).toEqual([]);
    expect(noAgents.rationale).toEqual([
      "Prioridad: Costo bajo.",
      "No hay agentes activos; no se proponen reglas ni equipo. Conecta un agente antes de aplicar.",
      "Se minimiza la cuota relativa del registro entre agentes con afinidad; no son precios en dinero.",
    ]);
  });

  it("the allowed filter removes agents before choosing", () => {
    const p = proposeRouting(["software"], MAIN, "calidad", (a) => a !== "antigravity");
    expect(routes(p).frontend).toBe("codex");
    expect(p.team).toEqual(["claude", "codex"]);
  });
});

describe("profiles and the general set-up record", () => {
  it.each<[unknown[], Priority, string | null]>([
    [["datos", "escritura"], "equilibrio", "reportes"],
    [["escritura", "datos"], "equilibrio", "reportes"],
    [["escritura", "datos"], "calidad", null],
    [["software"], "calidad", "programar"],
    [["software", "aprendizaje", "datos"], "equilibrio", null],
    [["investigacion", "escritura"], "privacidad", "privado"],
  ])("%j with %s matches %s", (uses, priority, id) => {
    expect(matchProfile(uses, priority)).toBe(id);
  });

  it("the record copies the proposal with the uses in canonical order", () => {
    expect(globalSetupRecord(["escritura", "datos"], "costo_bajo", ["claude", "codex"])).toEqual({
      usos: ["datos", "escritura"],
      prioridad: "costo_bajo",
      aplicado: true,
      team: ["codex"],
      general: false,
      routing_rules: ["backend", "db", "pruebas", "docs", "investigacion", "otro"].map((category) => ({ category, agent: "codex" })),
    });
  });
});
