import { describe, expect, it } from "vitest";
import type { AgentId } from "../base/agentCatalog";
import {
  APPLY_BUSY_OR_CLOSED,
  TARGET_CHANGED,
  TEAM_NOT_SAVED,
  createSetupSession,
  skillMatches,
  unavailability,
  type AgentFacts,
  type ApplyDeps,
  type ProjectSetupRequest,
} from "./projectSetup";

const request = (over: Partial<ProjectSetupRequest> = {}): ProjectSetupRequest => ({
  projectId: "p1",
  threadId: null,
  baseBrief: "",
  baseRoutingRules: [],
  setup: { usos: ["software"], prioridad: "calidad", aplicado: false },
  environment: { routing_rules: [{ category: "frontend", agent: "codex" }], team: ["codex"], briefSection: "## S", rationale: [] },
  brief: { mode: "append", value: "## S", confirmed: false },
  globalActivation: null,
  saveAsDefault: false,
  ...over,
});

function fakeDeps(over: Partial<ApplyDeps> = {}) {
  const log: string[] = [];
  let project = { id: "p1", brief: "", routing_rules: [] as unknown };
  const deps: ApplyDeps = {
    unchanged: () => true,
    project: () => project,
    readyAgents: () => ["claude", "codex"],
    enabled: () => true,
    saveProject: async (_id, patch) => {
      log.push("save project");
      project = { ...project, ...(patch as object) };
      return project as { brief: string; routing_rules: unknown };
    },
    setThreadTeam: async (id, team) => (log.push(`team ${id}`), { id, project_id: "p1", team }),
    createThread: async (projectId, team) => (log.push("create thread"), { id: "t9", project_id: projectId, title: "Nuevo hilo", team }),
    selectThread: (_p, t) => log.push(`select ${t.id}`),
    enableAgents: (a) => log.push(`enable ${a.join(",")}`),
    recordProjectSetup: () => log.push("record"),
    storeGeneralSetup: () => log.push("general"),
    close: () => log.push("close"),
    ...over,
  };
  return { deps, log };
}

describe("applying a project set-up", () => {
  it("saves the project, creates the thread, selects it, records and closes; a second apply is refused", async () => {
    const { deps, log } = fakeDeps();
    const session = createSetupSession(deps);
    await session.apply(request());
    expect(log).toEqual(["save project", "create thread", "select t9", "record", "close"]);
    await expect(session.apply(request())).rejects.toThrow(APPLY_BUSY_OR_CLOSED);
  });

  it("an apply while one runs is refused", async () => {
    let release!: () => void;
    const { deps } = fakeDeps({ createThread: () => new Promise((r) => (release = () => r({ id: "t9", project_id: "p1", team: ["codex"] }))) });
    const session = createSetupSession(deps);
    const first = session.apply(request());
    await expect(session.apply(request())).rejects.toThrow(APPLY_BUSY_OR_CLOSED);
    await Promise.resolve();
    release();
    await first;
  });

  it("a target that changes during the project save stops before the thread; a retry goes on from the saved project", async () => {
    let same = true;
    let copy = { id: "p1", brief: "", routing_rules: [] as unknown };
    const { deps, log } = fakeDeps({
      unchanged: () => same,
      project: () => copy,
      saveProject: async (_id, patch) => {
        log.push("save project");
        copy = { ...copy, ...(patch as object) };
        same = false;
        return copy as { brief: string; routing_rules: unknown };
      },
    });
    const session = createSetupSession(deps);
    await expect(session.apply(request())).rejects.toThrow(TARGET_CHANGED);
    expect(log).toEqual(["save project"]);
    same = true;
    await session.apply(request());
    // The project already holds the request's rules and brief: it is not saved twice.
    expect(log).toEqual(["save project", "create thread", "select t9", "record", "close"]);
  });

  it("a thread answered with another team is no saved team; activated agents are enabled and the general set-up stored", async () => {
    const bad = fakeDeps({ setThreadTeam: async (id) => ({ id, project_id: "p1", team: [] }) });
    await expect(createSetupSession(bad.deps).apply(request({ threadId: "t1" }))).rejects.toThrow(TEAM_NOT_SAVED);

    const { deps, log } = fakeDeps({ enabled: (a) => a !== "codex" });
    await createSetupSession(deps).apply(request({ threadId: "t1", globalActivation: { agents: ["codex"], confirmed: true }, saveAsDefault: true }));
    expect(log).toEqual(["save project", "team t1", "enable codex", "select t1", "record", "general", "close"]);
  });

  it.each<[string, Partial<ProjectSetupRequest>, Partial<ApplyDeps>, string]>([
    ["rules changed elsewhere", {}, { project: () => ({ id: "p1", brief: "", routing_rules: [{ category: "otro", agent: "claude" }] }) }, "El brief o las reglas cambiaron. Cierra el asistente y revisa la configuración actual."],
    ["an unknown use", { setup: { usos: ["cocina" as "software"], prioridad: "calidad", aplicado: false } }, {}, "Elige usos y una prioridad válidos."],
    ["a team agent no longer ready", {}, { readyAgents: () => ["claude"] }, "Los agentes disponibles cambiaron. Revisa el equipo y las reglas."],
    ["a team agent no rule uses", { environment: { routing_rules: [{ category: "frontend", agent: "codex" }], team: ["claude", "codex"], briefSection: "", rationale: [] } }, {}, "Los agentes disponibles cambiaron. Revisa el equipo y las reglas."],
    ["an unconfirmed replacement", { brief: { mode: "replace", value: "x", confirmed: false } }, {}, "Confirma el reemplazo del brief."],
    ["a blank brief to add", { brief: { mode: "append", value: "  ", confirmed: false } }, {}, "El brief propuesto está vacío."],
    ["a disabled team agent without activation", {}, { enabled: () => false }, "Confirma los agentes que se activarán globalmente."],
    ["an activation of an agent not ready", { globalActivation: { agents: ["ollama" as AgentId], confirmed: true } }, {}, "Revisa la activación global de agentes."],
    ["another account or project", {}, { unchanged: () => false }, "La cuenta, el proyecto o el hilo cambiaron; vuelve a abrir el asistente."],
  ])("%s is refused before anything is saved", async (_name, req, over, text) => {
    const { deps, log } = fakeDeps(over);
    await expect(createSetupSession(deps).apply(request(req))).rejects.toThrow(text);
    expect(log).toEqual([]);
  });

  it("skip closes, and is refused while a save runs", async () => {
    const { deps, log } = fakeDeps();
    createSetupSession(deps).skip();
    expect(log).toEqual(["close"]);
    const moved = fakeDeps({ unchanged: () => false });
    expect(() => createSetupSession(moved.deps).skip()).toThrow("Espera al guardado en curso.");
  });
});

describe("what an agent lacks to be chosen", () => {
  const facts = (over: Partial<AgentFacts> = {}): AgentFacts => ({
    detection: { claude: { installed: true }, ollama: { installed: true } },
    auth: { claude: { loggedIn: true } },
    settings: { claude: { enabled: false, paused: false }, ollama: { enabled: true, paused: false } },
    ready: ["claude", "ollama"],
    ...over,
  });
  it.each<[string, AgentId, Partial<AgentFacts>, string | null]>([
    ["not detected yet", "claude", { detection: null }, "Comprobando instalación"],
    ["not installed", "claude", { detection: { claude: { installed: false } } }, "CLI no instalado"],
    ["billing by API", "claude", { auth: { claude: { loggedIn: true, subscription: false } } }, "Reconecta con tu suscripción"],
    ["signed out", "claude", { auth: { claude: { loggedIn: false } } }, "Sin sesión"],
    ["not asked yet", "claude", { auth: {} }, "Sesión sin verificar"],
    ["paused", "claude", { settings: { claude: { enabled: true, paused: true } } }, "En pausa"],
    ["not ready", "claude", { ready: [] }, "Sin disponibilidad: revisa cuota y modelo en Ajustes"],
    ["disabled but signed in", "claude", {}, null],
    ["ollama needs no sign-in", "ollama", { auth: {} }, null],
    ["ollama without its model", "ollama", { ready: ["claude"] }, "Sin disponibilidad: revisa cuota y modelo en Ajustes"],
  ])("%s", (_name, agent, over, expected) => {
    expect(unavailability(agent, facts(over))).toBe(expected);
  });
});

describe("suggested skills", () => {
  const skills = [
    { id: "me:revision-de-codigo", name: "Code review", scope: "me", agents: null },
    { id: "proj:qa", name: "Pruebas de Software", scope: "project", agents: ["codex" as AgentId] },
    { id: "proj:tutor", name: "Tutoría", scope: "project", agents: ["ollama" as AgentId] },
  ];
  it.each<[string, AgentId[], Record<string, unknown>, string[]]>([
    ["Revisión de código", ["codex"], {}, ["Cuenta · existente en tu cuenta"]],
    ["Revisión de código", ["codex"], { "me:revision-de-codigo": true }, ["Cuenta · desactivada"]],
    ["pruebas  de software!", ["claude", "codex"], {}, ["Proyecto · disponible para el hilo"]],
    ["Pruebas de software", ["claude"], {}, ["Proyecto · sin agente compatible en el hilo"]],
    ["Tutoria", ["ollama"], {}, ["Proyecto · sin agente compatible en el hilo"]],
    ["Guía de estilo", ["codex"], {}, []],
  ])("%s with team %j", (name, team, off, expected) => {
    expect(skillMatches(name, skills, off, team)).toEqual(expected);
  });
});
