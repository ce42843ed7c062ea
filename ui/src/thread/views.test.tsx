import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { FrameHostProvider } from "../base/frameHost";
import { buildSharedContext } from "../orchestration/context";
import { FakeTables } from "../test/fakeBackend";
import { testHost } from "../test/threadHost";
import { PermissionCard, RUN_ENDED, requestStateLabel } from "./cards";
import { Composer, type ComposerProps } from "./Composer";
import { applySuggestion, chipsOf, effortAt, findTrigger, removeChip, suggestionsFor } from "./composerText";
import { appendOutput, appendStep, countTool, needsToolSignIn, newLiveEntry, stepsTranscript, switchRun, type ProcLine } from "./live";
import { RESULT_LABELS } from "./PendingScreen";
import { DECISION_PATCH, decisionStatusLine, userMemoryRow } from "./review";
import { LiveRunView } from "./LiveRunView";
import { NoteLines } from "./MessageView";
import { ThreadView } from "./ThreadView";
import { ThreadWork } from "./work";

const TOOLS = [{ name: "jira", label: "Jira", on: false }];
const SKILLS = [
  { id: "equipo:revisar-pr", name: "Revisar PR", description: "Revisa un pull request" },
  { id: "notas", name: "Notas de versión", description: "" },
];
const CTX = { enabled: ["claude", "codex"] as const, available: ["codex"] as const, tools: TOOLS, skills: SKILLS };
const labels = (text: string, caret = text.length) => {
  const t = findTrigger(text, caret);
  return t ? suggestionsFor(t, { ...CTX, enabled: [...CTX.enabled], available: [...CTX.available] }).map((s) => s.label) : null;
};

describe("composer text", () => {
  it.each([
    ["an @ glued to a word offers nothing", "ana@cla", null],
    ["an @ after a blank offers agents", "hola @cla", ["@claude"]],
    ["an @ at the start offers every enabled agent", "@", ["@claude", "@codex"]],
    ["a / in the middle of a line offers nothing", "ver a/b", null],
    ["a / at a line start offers tools and skills", "hola\n/", ["/jira", "/revisar-pr", "/notas"]],
    ["'skill' alone lists every skill", "/skill", ["/revisar-pr", "/notas"]],
    ["'skills' and a word filters them", "/skillsnotas", ["/notas"]],
    ["'mcp' lists the tools", "/mc", ["/jira"]],
  ])("%s", (_name, text, expected) => {
    expect(labels(text)).toEqual(expected);
  });

  it("choosing a tool leaves no / token; choosing an agent inserts its mention", () => {
    const text = "/ji hola";
    const t = findTrigger(text, 3)!;
    const tool = suggestionsFor(t, { ...CTX, enabled: [], available: [] })[0]!;
    expect(applySuggestion(text, t, tool)).toEqual({ text: "hola", caret: 0 });
    const m = findTrigger("@co arregla", 3)!;
    const agent = suggestionsFor(m, { ...CTX, enabled: ["codex"], available: ["codex"] })[0]!;
    expect(applySuggestion("@co arregla", m, agent)).toEqual({ text: "@codex arregla", caret: 7 });
  });

  it.each([
    ["a mention and one blank", "hola @claude revisa esto", "hola revisa esto"],
    ["a mention at the start", "@claude revisa", "revisa"],
  ])("removing the chip of %s", (_name, text, expected) => {
    const chip = chipsOf(text).find((c) => c.kind === "agent")!;
    expect(chip.label).toBe("@Claude");
    expect(removeChip(text, chip)).toBe(expected);
  });

  it.each([
    [0, 100, 0],
    [19, 100, 0],
    [20, 100, 1],
    [99, 100, 4],
    [150, 100, 4],
    [-5, 100, 0],
  ])("a click at %s of %s picks effort %s", (x, width, level) => {
    expect(effortAt(x, width)).toBe(level);
  });
});

function composer(over: Partial<ComposerProps> = {}) {
  const props: ComposerProps = {
    busy: false,
    elsewhere: null,
    enabled: ["claude", "codex"],
    available: ["claude", "codex"],
    installed: [
      { id: "claude", short: null },
      { id: "codex", short: "Tope de consumo alcanzado" },
    ],
    planner: "claude",
    chat: false,
    effort: 2,
    tools: [{ name: "jira", label: "Jira", on: false }],
    queued: [],
    failures: [],
    contextTokens: 120,
    loadSkills: async () => [],
    attach: async () => ({ files: [], errors: [] }),
    onSend: vi.fn(() => true),
    onStop: vi.fn(),
    onEffort: vi.fn(),
    onPlanner: vi.fn(),
    onToggleTool: vi.fn(),
    onRemoveQueued: vi.fn(),
    onDismissFailure: vi.fn(),
    ...over,
  };
  render(<Composer {...props} />);
  return { props, box: screen.getByLabelText("Mensaje") as HTMLTextAreaElement };
}

const type = (box: HTMLTextAreaElement, value: string) => fireEvent.change(box, { target: { value, selectionStart: value.length } });

describe("composer", () => {
  it.each([
    ["a refused send keeps the text", false, "arregla el carrito", "arregla el carrito", 1],
    ["an accepted send clears it", true, "arregla el carrito", "", 1],
    ["an empty text sends nothing", true, "   ", "   ", 0],
  ])("%s", (_name, accepted, text, left, sends) => {
    const { props, box } = composer({ onSend: vi.fn(() => accepted) });
    type(box, text);
    fireEvent.keyDown(box, { key: "Enter" });
    expect(box.value).toBe(left);
    expect(props.onSend).toHaveBeenCalledTimes(sends);
  });

  it("a queued row keeps its number, text and effort apart", () => {
    const entry = { id: "q1", text: "Hilo paralelo B", opts: { effort: 2, attachments: [], agent: null } } as never;
    composer({ queued: [entry] });
    const row = within(screen.getByLabelText("Cola del hilo")).getByRole("listitem");
    expect(row.textContent).toMatch(/^1\s+Hilo paralelo B\s+Medio/);
  });

  it("choosing a tool that is off switches it on and leaves no / token", () => {
    const { props, box } = composer();
    type(box, "/jir");
    fireEvent.keyDown(box, { key: "Enter" });
    expect(props.onToggleTool).toHaveBeenCalledWith("jira");
    expect(box.value).toBe("");
    expect(props.onSend).not.toHaveBeenCalled();
  });

  it("who orchestrates shows unavailable agents by their short state and disabled", () => {
    composer();
    fireEvent.click(screen.getByText("Orquesta Claude"));
    const codex = screen.getByText("Tope de consumo alcanzado").closest("button")!;
    expect(codex.disabled).toBe(true);
  });

  it("arrow keys move the effort slider", () => {
    const { props } = composer();
    fireEvent.click(screen.getByText("Esfuerzo Medio"));
    fireEvent.keyDown(screen.getByRole("slider"), { key: "ArrowRight" });
    expect(props.onEffort).toHaveBeenCalledWith(3);
  });
});

describe("live run rules", () => {
  const step = (over: Partial<ProcLine> = {}) => ({ at: 1000, kind: "read", level: "info", text: "Leyendo", detail: "a.ts", ...over });
  it("keeps the tail of long text, one line for repeated steps, and moves a used tool to the end", () => {
    let e = newLiveEntry("run-1", "p1", "t1", "Carrito", 0);
    e = appendOutput(e, "a".repeat(5_000));
    e = appendOutput(e, `${"b".repeat(1_500)}FIN`);
    expect([e.live.length, e.live.endsWith("FIN"), e.live.startsWith("a")]).toEqual([6_000, true, true]);
    e = appendStep(e, step());
    e = appendStep(e, step({ at: 2000 }));
    e = appendStep(e, step({ kind: "cmd", text: "Ejecutando comando", detail: "", command: "npm test" } as never));
    expect(e.proc.lines).toHaveLength(2);
    expect(stepsTranscript(e.proc)).toBe("$ npm test\n+1 s Leyendo a.ts\n+1 s Ejecutando comando");
    e = countTool(countTool(countTool(e, "mcp", "jira"), "skill", "pr"), "mcp", "jira");
    expect(e.tools).toEqual([
      { kind: "skill", key: "pr", count: 1 },
      { kind: "mcp", key: "jira", count: 2 },
    ]);
  });

  it.each([
    ["401", "error", "HTTP 401 del servidor", true],
    ["invalid_token", "error", "invalid_token", true],
    ["inicia sesion without accent", "error", "Vuelve a Inicia Sesion en Jira", true],
    ["an ordinary error", "error", "No se encontró el archivo", false],
    ["a warning that mentions 401", "warn", "401", false],
  ])("a step with %s shows the sign-in hint: %s", (_name, level, text, hint) => {
    expect(needsToolSignIn([step({ level, text, detail: "" })])).toBe(hint);
  });
});

describe("request, decision and memory labels", () => {
  it("a rejected outside action is 'Descartada por ti' in the thread and 'No aplica' on the pending screen", () => {
    const r = { kind: "externo", text: "x", why: "", by: "codex", risky: false, status: "rechazada" } as const;
    expect(`${requestStateLabel(r)} por ti`).toBe("Descartada por ti");
    expect(RESULT_LABELS[r.status]).toBe("No aplica");
  });

  it("revoking and restoring a decision; a restored one enters the context again", () => {
    const proposed: Record<string, unknown> = { code: "D-1", title: "Usar Postgres", status: "propuesta", approved_by: null };
    const revoked = { ...proposed, ...DECISION_PATCH.revoke };
    expect([revoked.status, revoked.approved_by, decisionStatusLine(revoked)]).toEqual(["revocada", "revocada por ti", "revocada por ti"]);
    const restored = { ...revoked, ...DECISION_PATCH.restore };
    expect(decisionStatusLine(restored)).toBe("restaurada por ti");
    const ctx = (d: typeof proposed) =>
      buildSharedContext({ brief: "", memory: [], decisions: [d as never], relays: [], codeMap: [], artifacts: [], pending: [], requests: [], limit: 16000 });
    expect(ctx(revoked)).not.toContain("Usar Postgres");
    expect(ctx(restored)).toContain("Usar Postgres");
  });

  it.each([
    ["preferencia", true],
    ["hecho", false],
  ] as const)("a %s added by the user is pinned: %s", (kind, pinned) => {
    expect(userMemoryRow("p1", kind, "  usa tabs  ", "Ana")).toMatchObject({ kind, text: "usa tabs", source: "Ana", agent: null, pinned });
    expect(userMemoryRow("p1", kind, "   ", "Ana")).toBeNull();
  });
});

describe("thread view", () => {
  it("a reloaded permission card no run waits for says the run ended and has no buttons", () => {
    const host = testHost();
    render(
      <FrameHostProvider value={host}>
        <PermissionCard message={{ id: "m", meta: { perm: { by: "codex", action: "editar", target: "a.ts", status: "pendiente", add: 2, del: 1 } } }} waiting={false} onAnswer={() => undefined} />
      </FrameHostProvider>,
    );
    expect(screen.getByText(RUN_ENDED)).toBeTruthy();
    expect(screen.queryByText("Permitir")).toBeNull();
  });

  it("with showRoutes off hides route messages and keeps system ones", async () => {
    const rows = [
      { id: "a", thread_id: "t1", kind: "route", content: "Codex toma «Carrito»", created_at: "2025-01-01T00:00:01Z" },
      { id: "b", thread_id: "t1", kind: "system", content: "Rama savrun/carrito", created_at: "2025-01-01T00:00:02Z" },
    ];
    const host = testHost(new FakeTables({ messages_light: rows }));
    host.state.settings.showRoutes = false;
    const work = new ThreadWork(host, { handle: async () => undefined });
    render(
      <FrameHostProvider value={host}>
        <ThreadView
          work={work}
          selection={host.state.selection}
          settings={host.state.settings}
          chat={false}
          installed={[]}
          contextTokens={0}
          tools={[]}
          loadSkills={async () => []}
          attach={async () => ({ files: [], errors: [] })}
          projectPath="/home/ana/tienda"
          onOpenThread={() => undefined}
          onOpenMcpSettings={() => undefined}
          onOpenDecisions={() => undefined}
        />
      </FrameHostProvider>,
    );
    await act(async () => {
      for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
    });
    expect(screen.getByText("Rama savrun/carrito")).toBeTruthy();
    expect(screen.queryByText("Codex toma «Carrito»")).toBeNull();
  });
});

describe("the live view of a planner", () => {
  it.each([
    ["the planner shows that it plans, not its raw answer", true, "Planeando…"],
    ["another run shows its text", false, "Plan listo."],
  ])("%s", (_name, planning, shown) => {
    const working = { agent: "claude", runId: "r1", ...(planning ? { planning } : {}) };
    const entry = appendOutput(switchRun(newLiveEntry("s1", "p1", "t1", "Hilo", 0), working, 0), 'Plan listo. ```json {"resumen":"x"}```');
    const { container } = render(<LiveRunView entry={entry} onOpenMcpSettings={() => undefined} />);
    expect(container.textContent).toContain(shown);
    if (planning) expect(container.textContent).not.toContain("Plan listo.");
  });

  it("shows the planner's progress notes as they arrive, never its plan", () => {
    const working = { agent: "claude", runId: "r1", planning: true };
    let entry = appendOutput(switchRun(newLiveEntry("s1", "p1", "t1", "Hilo", 0), working, 0), "AVANCE: leí el proyecto\n");
    const { container, rerender } = render(<LiveRunView entry={entry} onOpenMcpSettings={() => undefined} />);
    expect([...container.querySelectorAll("li")].map((l) => l.textContent)).toEqual(["leí el proyecto"]);
    entry = appendOutput(entry, '- **avance: repartí las tareas**\nAVANCE: leí el proyecto\n```json {"resumen":"x"}```');
    rerender(<LiveRunView entry={entry} onOpenMcpSettings={() => undefined} />);
    expect([...container.querySelectorAll("li")].map((l) => l.textContent)).toEqual(["leí el proyecto", "repartí las tareas"]);
    expect(container.textContent).not.toContain("resumen");
  });
});

describe("notes of the orchestrator", () => {
  it("keep their own lines: the commits stand under the branch, not run into it", () => {
    const { container } = render(
      <p>
        <NoteLines text={"1 commit en feat/horario:\n- 9bd0c1d Horario nuevo (2 archivos)"} />
      </p>,
    );
    const p = container.querySelector("p")!;
    expect(p.querySelectorAll("br")).toHaveLength(1);
    expect(p.innerHTML).toBe("1 commit en feat/horario:<br>- 9bd0c1d Horario nuevo (2 archivos)");
  });
});
