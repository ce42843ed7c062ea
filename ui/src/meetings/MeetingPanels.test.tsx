import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { FrameHostProvider } from "../base/frameHost";
import { stubFrameHost } from "../test/frameHostStub";
import { IDENTITY } from "../test/fakeIpc";
import { testRuns } from "./testing/meetingRuns";
import type { MeetingsHost } from "./meetingsFace";
import { hiloJunta } from "./thread";
import { whenGenerated } from "./MeetingPanels";
import { SavedView } from "./SavedView";

const settle = () =>
  act(async () => {
    for (let i = 0; i < 30; i++) await new Promise((r) => setTimeout(r, 0));
  });

let generation = 500;

const ROW = {
  id: "j1",
  project_id: "p1",
  title: "Revisión semanal",
  mode: "vivo",
  started_at: "2026-01-05T10:00:00Z",
  duration_s: 120,
  participants: { "1": "Ana" },
  metrics: { chat_key: "1700000000-abcdef01" },
  transcript: [
    { id: 1, canal: "ellos", inicio: 5, fin: 8, partes: [{ persona: 1, inicio: 5, fin: 8, texto: "Lanzamos el lunes" }] },
    { id: 2, canal: "ellos", inicio: 70, fin: 74, partes: [{ persona: 1, inicio: 70, fin: 74, texto: "Luis revisa el login" }] },
  ],
  speakers: [],
};

async function show(answer: (prompt: string) => string, tables: Record<string, Record<string, unknown>[]> = {}) {
  // Another sign-in for every test: the meeting states start afresh.
  const t = await testRuns({
    identity: { ...IDENTITY, generation: ++generation },
    responder: (req) => ({ stdout: answer(String(req.prompt)) }),
    tablas: { juntas: [ROW], ...tables },
  });
  const host: MeetingsHost = {
    calls: t.calls,
    proyecto: { id: "p1", nombre: "Tienda" },
    user: "Rosa",
    keepAudio: false,
    setKeepAudio: () => undefined,
    goToMeetings: () => undefined,
    projectName: () => "Tienda",
    runs: t.corridas,
  };
  render(
    <FrameHostProvider value={stubFrameHost(() => t.calls.currentIdentity)}>
      <SavedView id="j1" host={host} goBack={() => undefined} />
    </FrameHostProvider>,
  );
  await settle();
  return t;
}

describe("a saved meeting's chat and summary", () => {
  it("cites a line into the chat, sends on Enter and shows the agent's answer", async () => {
    const t = await show(() => "Se lanza el **lunes**.");
    const line = screen.getByText("Luis revisa el login").closest("[data-linea]") as HTMLElement;
    fireEvent.click(within(line).getByRole("button", { name: "Citar en el chat" }));
    await settle();
    expect(screen.getByText("Conversa sobre esta junta")).toBeTruthy();
    expect(within(screen.getByRole("list", { name: "Citas" })).getByText("Luis revisa el login", { exact: false })).toBeTruthy();
    expect(screen.getByText(/Las frases que cites y tu pregunta se envían al proveedor de Codex/)).toBeTruthy();

    const box = screen.getByPlaceholderText("Pregunta sobre la junta…");
    fireEvent.change(box, { target: { value: "¿Cuándo se lanza?" } });
    fireEvent.keyDown(box, { key: "Enter" });
    await settle();
    expect(screen.getByText("lunes").tagName).toBe("STRONG");
    expect(t.pedidos[0]).toMatchObject({ agent: "codex", allowEdits: false, terminal: "none" });
    expect(t.tablas.rows("messages").map((m) => m.content)).toEqual(["> [01:10] Ana: Luis revisa el login\n\n¿Cuándo se lanza?", "Se lanza el **lunes**."]);
    expect(screen.queryByRole("list", { name: "Citas" })).toBeNull();
  });

  it("shows only the user's and agents' messages, as text, an unknown agent as «Agente»", async () => {
    const thread = await hiloJunta(IDENTITY.userId, "p1", ROW.metrics.chat_key);
    const m = (id: string, kind: string, agent: string | null, content: string) => ({ id, thread_id: thread, kind, agent, content, created_at: `2026-01-05T10:0${id}:00Z` });
    await show(() => "", {
      threads: [{ id: thread, project_id: "p1" }],
      messages: [m("1", "user", null, "<b>hola</b>"), m("2", "agent", "gpt", "<img src=x onerror=alert(1)>Respuesta"), m("3", "system", null, "Pendientes de la junta")],
    });
    fireEvent.click(screen.getByRole("tab", { name: "Chat" }));
    await settle();
    const list = document.querySelector(".juntas-mensajes") as HTMLElement;
    expect(list.querySelectorAll(".juntas-mensaje")).toHaveLength(2);
    expect(list.querySelector("b, img")).toBeNull();
    expect(within(list).getByText("Agente")).toBeTruthy();
    expect(within(list).queryByText("Pendientes de la junta")).toBeNull();
  });

  it("generates the summary from the header's button and shows it in its tab", async () => {
    const t = await show(() => "## Resumen ejecutivo\n- Lanzamiento el lunes [00:05]");
    // The button names its action once the saved summary was looked for.
    fireEvent.click(await screen.findByRole("button", { name: "Generar resumen" }));
    expect(await screen.findByRole("heading", { name: "Resumen ejecutivo" })).toBeTruthy();
    expect(screen.getByRole("tab", { name: "Resumen" }).getAttribute("aria-selected")).toBe("true");
    expect(screen.getByText(/Generado por Codex ·/)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Ver resumen" })).toBeTruthy();
    expect(t.pedidos).toHaveLength(1);
  });
});

describe("when a summary was made", () => {
  const NOW = Date.UTC(2026, 0, 5, 12, 0, 0);
  it.each([
    [NOW - 30_000, "hace un momento"],
    [NOW - 5 * 60_000, "hace 5 min"],
    [NOW - 3 * 3_600_000, "hace 3 h"],
  ])("%s", (at, text) => expect(whenGenerated(at, NOW)).toBe(text));
  it("an older one by its date, without full stops", () => {
    expect(whenGenerated(Date.UTC(2025, 8, 14, 12), NOW)).not.toMatch(/\./);
    expect(whenGenerated(Date.UTC(2025, 8, 14, 12), NOW)).toMatch(/2025/);
  });
});

describe("a saved meeting's pending items panel", () => {
  it("wears the application's controls: every button, list and field has the shared classes", async () => {
    await show(() => "");
    fireEvent.click(screen.getByRole("tab", { name: "Pendientes" }));
    await settle();
    const panel = screen.getByRole("region", { name: "Pendientes" });
    fireEvent.click(within(panel).getByRole("button", { name: "Configurar Jira" }));
    await settle();
    const buttons = [...panel.querySelectorAll("button")];
    expect(buttons.length).toBeGreaterThan(1);
    for (const b of buttons) expect(b.className, b.textContent ?? "").toMatch(/\b(btn|link-btn|juntas-tarjeta-texto)\b/);
    const fields = [...panel.querySelectorAll("select, textarea, input:not([type=checkbox])")];
    expect(fields.length).toBeGreaterThan(0);
    for (const f of fields) expect(f.className, f.outerHTML.slice(0, 80)).toContain("settings-input");
  });
});
