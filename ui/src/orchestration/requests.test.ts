import { describe, expect, it } from "vitest";
import { defaultSettings } from "../session/settings";
import { alreadyGranted, approvalExplanation, grantFor, parseRequest, requestLine, sameRequest } from "./requests";
import { effortOf, moveDraftEffort, permModeOf, runCommands, runTerminalLevel, setEffort, terminalLevel } from "./settingsRules";

describe("parsing a request line", () => {
  it.each([
    ["- [permiso] codex red — necesito ssh", { kind: "terminal", agent: "codex", level: "network", risky: true, why: "necesito ssh", text: "Codex: terminal «Con red y SSH» en este proyecto" }],
    ["* [Terminal] claude proyecto – correr pruebas", { kind: "terminal", agent: "claude", level: "project", risky: false }],
    ["- [terminal] antigravity red — buscar", { kind: "externo", text: "antigravity red", risky: false }],
    ["- [terminal] codex nada — x", { kind: "externo", text: "codex nada" }],
    ["- [comando] `docker` compose up — levantar la base", { kind: "comando", command: "docker", text: "Permitir el comando `docker`", risky: false }],
    ["- [command] rm -rf build — limpiar", { kind: "comando", command: "rm", risky: true }],
    ["- [comando] docker|sh — x", { kind: "externo", text: "docker|sh", risky: true }],
    ["- [comando] `git` push && rm -rf build — limpiar", { kind: "comando", command: "git", risky: true }],
    ["- [externo] aplica el SQL — falta la tabla :: `psql -f db/schema.sql`", { kind: "externo", why: "falta la tabla", how: "psql -f db/schema.sql", risky: false }],
    ["- [configuración] revisa el servidor — caído :: ssh prod 'df -h'", { kind: "externo", how: "ssh prod 'df -h'", risky: true }],
    ["- [usuario] entra por SSH al servidor — ver logs", { kind: "externo", risky: true }],
  ] as const)("%s", (line, expected) => {
    expect(parseRequest(line, "codex")).toMatchObject({ ...expected, by: "codex", status: "pendiente" });
  });

  it.each([
    "- [externo] (opcional) algo — x",
    "- [externo] opcional algo — x",
    "- [comando] <nombre del comando, p. ej. docker> — por qué",
    "- [externo]  — sin qué",
    "- sin clase — x",
    "texto suelto",
  ])("%s asks nothing", (line) => {
    expect(parseRequest(line, "codex")).toBeNull();
  });
});

describe("granted, repeated and approved requests", () => {
  const s = defaultSettings();
  const req = (line: string) => parseRequest(line, "codex")!;

  it("a command already in the network list, or a level already held, is granted", () => {
    expect(alreadyGranted(req("- [comando] SSH — x"), s, "p1")).toBe(true);
    expect(alreadyGranted(req("- [comando] docker — x"), s, "p1")).toBe(false);
    expect(alreadyGranted(req("- [terminal] codex proyecto — x"), s, "p1")).toBe(true);
    expect(alreadyGranted(req("- [terminal] codex red — x"), s, "p1")).toBe(false);
    const granted = grantFor(req("- [terminal] codex red — x"), s, "p1")!;
    expect(granted.projectTerminal).toEqual({ p1: { codex: "network" } });
    expect(alreadyGranted(req("- [terminal] codex red — x"), granted, "p1")).toBe(true);
    expect(alreadyGranted(req("- [terminal] codex red — x"), granted, "p2")).toBe(false);
    expect(alreadyGranted(req("- [externo] algo — x"), s, "p1")).toBe(false);
  });

  it("approving a command adds it to the one project list", () => {
    const next = grantFor(req("- [comando] docker — x"), s, "p1")!;
    expect(next.commands.project).toEqual([...s.commands.project!, "docker"]);
    expect(grantFor(req("- [externo] algo — x"), s, "p1")).toBeNull();
  });

  it("same requests", () => {
    expect(sameRequest(req("- [externo] Aplica el SQL — a"), req("- [externo] aplica el sql — b"))).toBe(true);
    expect(sameRequest(req("- [comando] docker — a"), req("- [comando] `docker` ps — b"))).toBe(true);
    expect(sameRequest(req("- [terminal] codex red — a"), req("- [terminal] codex proyecto — a"))).toBe(false);
  });

  it("explains what approving means", () => {
    expect(approvalExplanation(req("- [terminal] codex proyecto — x"))).toBe(
      "Al aprobar, Codex tendrá «En el proyecto» solo en este proyecto. Podrá ejecutar los comandos permitidos dentro de la carpeta del proyecto, sin red.",
    );
    expect(approvalExplanation(req("- [terminal] claude red — x"))).toBe(
      "Al aprobar, Claude tendrá «Con red y SSH» solo en este proyecto. Podrá usar la red y SSH, y en Codex eso significa correr sin sandbox.",
    );
  });

  it("lists a done request with the user's result, indented and cut", () => {
    expect(requestLine({ status: "hecha", text: "Aplica el SQL", result: "ok\nlisto" })).toBe(
      "- [hecha] Aplica el SQL\n  Resultado que dio el usuario:\n  ok\n  listo",
    );
    expect(requestLine({ status: "hecha", text: "x", result: "a".repeat(2000) })).toBe(`- [hecha] x\n  Resultado que dio el usuario:\n  ${"a".repeat(1500)}…`);
  });
});

describe("settings rules", () => {
  const s = defaultSettings();

  it.each([
    ["codex by default", "codex", {}, "p", "project"],
    ["claude by default", "claude", {}, "p", "none"],
    ["the project's own level wins", "claude", { projectTerminal: { p: { claude: "network" } } }, "p", "network"],
    ["codex below its minimum is raised", "codex", { projectTerminal: { p: { codex: "none" } } }, "p", "project"],
    ["antigravity never gets one", "antigravity", { projectTerminal: { p: { antigravity: "network" } } }, "p", "none"],
  ] as const)("terminal level: %s", (_n, agent, change, project, expected) => {
    expect(terminalLevel({ ...s, ...change }, agent, project)).toBe(expected);
  });

  it("a run gets the agent's level only in mode auto", () => {
    const t = { ...s, projectTerminal: { p: { claude: "network" } } };
    expect(runTerminalLevel(t, "claude", "p", "auto")).toBe("network");
    expect(runTerminalLevel(t, "claude", "p", "edits")).toBe("none");
    expect(runTerminalLevel(t, "codex", "p", "plan")).toBe("project");
  });

  it("commands of a level: trimmed, without blanks or repeats", () => {
    const t = { ...s, commands: { project: [" git", "", "npm", "git"], network: ["ssh", "npm"] } };
    expect(runCommands(t, "none")).toEqual([]);
    expect(runCommands(t, "project")).toEqual(["git", "npm"]);
    expect(runCommands(t, "network")).toEqual(["git", "npm", "ssh"]);
  });

  it("effort of threads, drafts and new chats", () => {
    const e = { ...s, chatEffort: 1, threadEffort: { t1: 4 }, draftEffort: { p1: 0 } };
    expect([effortOf(e, "t1", null), effortOf(e, "t9", null), effortOf(e, "nuevo-chat", "p1"), effortOf(e, null, "p2")]).toEqual([4, 2, 0, 1]);
    const chosen = setEffort(e, 3, null, "p2");
    expect([chosen.chatEffort, chosen.draftEffort]).toEqual([3, { p1: 0, p2: 3 }]);
    const moved = moveDraftEffort(chosen, "t2", "p2", 3);
    expect([moved.threadEffort, moved.draftEffort]).toEqual([{ t1: 4, t2: 3 }, { p1: 0 }]);
  });

  it("a thread's own permission mode goes over the general one", () => {
    expect(permModeOf({ permMode: "auto", threadPerm: { t1: "plan" } }, "t1")).toBe("plan");
    expect(permModeOf({ permMode: "auto", threadPerm: { t1: "plan" } }, "t2")).toBe("auto");
  });
});
