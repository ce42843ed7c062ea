import { describe, expect, it } from "vitest";
import {
  buildAgentPrompt,
  buildSharedContext,
  condenseHandoff,
  contextBreakdown,
  graphFormFor,
  handoffSummary,
  selectMemory,
  terminalInstructions,
  type MemoryItem,
  type SharedContext,
} from "./context";

const shared = (change: Partial<SharedContext> = {}): SharedContext => ({
  brief: "",
  memory: [],
  decisions: [],
  relays: [],
  codeMap: [],
  artifacts: [],
  pending: [],
  requests: [],
  limit: 16000,
  ...change,
});
const mem = (text: string, tokens: number, pinned = false): MemoryItem => ({ kind: "hecho", text, tokens, pinned });
const relay = (n: number) => ({ title: `Paso ${n}`, agent: "codex", done_by: n === 5 ? "claude" : null, handoff: `- Hecho: hice ${n}\n- Archivos: a${n}.ts` });

describe("memory within the budget", () => {
  it("every pinned item enters and no unpinned one when the pinned ones pass half the limit", () => {
    const memory = [mem("nuevo", 10), mem("fijo 1", 5000, true), mem("fijo 2", 4000, true)];
    expect(selectMemory(memory, 8000).map((m) => m.text)).toEqual(["fijo 1", "fijo 2"]);
    const text = buildSharedContext(shared({ memory }));
    expect(text).toContain("- [hecho] fijo 1\n- [hecho] fijo 2\n# Decisiones");
    expect(text).not.toContain("nuevo");
  });

  it("an item that does not fit is skipped while a later, smaller one enters", () => {
    const memory = [mem("a", 4000), mem("grande", 5000), mem("chico", 100)];
    expect(selectMemory(memory, 8000).map((m) => m.text)).toEqual(["a", "chico"]);
    expect(contextBreakdown(shared({ memory })).dropped).toEqual({ items: 1, tokens: 5000 });
  });
});

describe("the shared context", () => {
  it("empty sections say so", () => {
    expect(buildSharedContext(shared({ brief: "  " }))).toBe(
      "# Brief del proyecto\n(sin brief)\n# Memoria compartida\n(vacía)\n# Decisiones vigentes (respétalas)\n(ninguna)\n# Relevos recientes del hilo\nSin trabajo previo en este hilo.",
    );
  });

  it("lists only the decisions in force", () => {
    const text = buildSharedContext(
      shared({
        decisions: [
          { code: "D-2", title: "Usar Zod", why: "validar", status: "vigente" },
          { code: "D-3", title: "Quitar Redux", why: "", status: "propuesta" },
          { code: "D-1", title: "Vite", status: "vigente" },
        ],
      }),
    );
    expect(text).toContain("# Decisiones vigentes (respétalas)\n- D-2: Usar Zod — validar\n- D-1: Vite\n#");
    expect(text).not.toContain("Quitar Redux");
  });

  it("three relays are shown in full; with five the last two are summarised", () => {
    const three = buildSharedContext(shared({ relays: [1, 2, 3].map(relay) }));
    expect(three).not.toContain("resumido");
    const five = buildSharedContext(shared({ relays: [1, 2, 3, 4, 5].map(relay) }));
    expect(five).toContain("## Paso 1 (Codex)\n- Hecho: hice 1\n- Archivos: a1.ts\n\n## Paso 2 (Codex)");
    expect(five.endsWith("# Trabajo anterior del hilo (resumido)\n- Paso 4 (Codex): hice 4\n- Paso 5 (Claude): hice 5")).toBe(true);
  });

  it("adds the map, private results, pending work and requests when there are any", () => {
    const text = buildSharedContext(
      shared({
        codeMap: ["App"],
        artifacts: [{ path: "savrun-artifact:1", title: "Informe", summary: "cifras" }],
        pending: [{ title: "Tests", status: "failed", instructions: "x".repeat(900) }, { title: "Docs", status: "pending", instructions: "y" }],
        requests: [{ text: "Permitir el comando `docker`", status: "pendiente" }],
      }),
    );
    expect(text).toContain("# Mapa del código (graphify: los símbolos más conectados del proyecto)\n- App\n");
    expect(text).toContain("- `savrun-artifact:1` — Informe: cifras");
    expect(text).toContain(`## Tests (falló)\n${"x".repeat(800)}\n\n## Docs (sin empezar)\ny\n`);
    expect(text.endsWith("no repitas las pendientes ni las rechazadas; las aprobadas ya están en tus permisos)\n- [pendiente] Permitir el comando `docker`")).toBe(true);
  });

  it("the meter counts the parts that have tokens", () => {
    const b = contextBreakdown(shared({ brief: "abcd", memory: [mem("x", 3, true)], codeMap: ["App"] }));
    expect(b.rows.map((r) => [r.label, r.tokens])).toEqual([
      ["Brief", 1],
      ["Memoria fijada", 3],
      ["Mapa de código", 2],
    ]);
  });
});

describe("hand-offs", () => {
  it.each([
    ["field lines in canonical form", "Texto\n- **hecho:** arreglé el login\n* Archivos: a.ts\nRIESGOS: ninguno", "- Hecho: arreglé el login\n- Archivos: a.ts\n- Riesgos: ninguno"],
    ["a long relay without fields is cut to 700", "x".repeat(1000), `${"x".repeat(700)}…`],
    ["a short one is kept trimmed", "  listo \n", "listo"],
  ])("%s", (_n, text, expected) => {
    expect(condenseHandoff(text)).toBe(expected);
  });

  it("summaries take Hecho, else the first line, cut to the maximum", () => {
    expect(handoffSummary("- Archivos: a.ts\n- Hecho: todo")).toBe("todo");
    expect(handoffSummary("\n* primera línea\nsegunda")).toBe("primera línea");
    expect(handoffSummary("a".repeat(200))).toBe(`${"a".repeat(159)}…`);
  });
});

describe("the prompt", () => {
  it("writes (ninguno) for a project level without commands", () => {
    expect(terminalInstructions("project", [])).toContain("Comandos permitidos: (ninguno). Trabaja dentro");
    expect(terminalInstructions("network", ["git", "ssh"])).toContain("Puedes usar la terminal con red y SSH. Comandos permitidos: git, ssh.");
  });

  it.each([
    ["claude", "none", true, "mcp"],
    ["qwen", "none", true, "mcp"],
    ["antigravity", "project", true, "cli"],
    ["antigravity", "none", true, null],
    ["ollama", "none", true, null],
    ["codex", "project", false, null],
  ] as const)("code map for %s at %s", (agent, level, map, form) => {
    expect(graphFormFor(agent, level, map)).toBe(form);
  });

  it("puts the blocks in order and leaves skill and proposal blocks out for Ollama", () => {
    const settings = { autoMemory: true, autoDecisions: false, learnSkills: true, proposeDocs: true };
    const base = {
      shared: shared(),
      title: "Arreglar login",
      instructions: "  Corrige el formulario. ",
      terminal: "none" as const,
      commands: [],
      permMode: "ask" as const,
      settings,
    };
    const prompt = buildAgentPrompt({
      ...base,
      agent: "codex",
      plan: [
        { localId: "s1", agent: "codex", title: "Arreglar login" },
        { localId: "s2", agent: "antigravity", title: "Docs" },
      ],
      proposeChanges: true,
      branch: "savrun/login",
      graph: "mcp",
      maySplit: true,
    });
    const order = [
      "Eres Codex, un agente de Savrun",
      "# Plan general (otros agentes hacen el resto)\n- s1 (Codex): Arreglar login\n- s2 (Antigravity): Docs",
      "# Tu tarea: Arreglar login\nCorrige el formulario.",
      "IMPORTANTE: no tienes permiso",
      "# Modo «Pedir permiso»",
      "Antes de crear, cambiar o enviar algo",
      "Trabajas en la rama de git `savrun/login`.",
      "Tienes las herramientas de graphify",
      "AVANCE: <qué quedó listo>",
      "## DIVIDIR",
      "# Formato de tu respuesta",
      "## MEMORIA",
      "## SOLICITUDES\n(opcional)",
      "## SKILL",
      "## PROPUESTA",
    ];
    const at = order.map((t) => prompt.indexOf(t));
    expect(at.every((i) => i >= 0)).toBe(true);
    expect([...at].sort((a, b) => a - b)).toEqual(at);
    expect(prompt).not.toContain("## DECISIONES");

    const ollama = buildAgentPrompt({ ...base, agent: "ollama" });
    expect(ollama).not.toContain("## SKILL");
    expect(ollama).not.toContain("## PROPUESTA");
    expect(ollama).not.toContain("# Plan general");
  });
});
