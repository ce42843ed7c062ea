import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { FrameHostProvider } from "../base/frameHost";
import { FakeTables } from "../test/fakeBackend";
import { spyDoor } from "../test/fakeIpc";
import { testHost } from "../test/threadHost";
import type { FileReaders } from "./FileViews";
import { capturesOf, MessageAttachments } from "./MessageFiles";
import { ThreadView } from "./ThreadView";
import { ThreadWork } from "./work";

afterEach(cleanup);

const PNG = "data:image/png;base64,iVBORw0KGgo=";

function fakeReaders(log: string[]): FileReaders {
  const calls = spyDoor({
    readAttachment: async (path: string) => (log.push(`adjunto ${path}`), { kind: "text", mime: "text/html", text: "<p>hola</p>" }),
    readCapture: async (path: string) => (log.push(`captura ${path}`), path.endsWith("borrada.png") ? Promise.reject("[PREVIEW_NOT_FOUND] x") : PNG),
  });
  return { calls, dir: "/home/ana/tienda" };
}

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
  });
}

function renderThread(rows: Array<Record<string, unknown>>, readers: FileReaders | null) {
  const host = testHost(new FakeTables({ messages_light: rows }));
  const work = new ThreadWork(host, { handle: async () => undefined });
  const view = (r: FileReaders | null) => (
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
        readers={r}
        projectPath="/home/ana/tienda"
        onOpenThread={() => undefined}
        onOpenMcpSettings={() => undefined}
        onOpenDecisions={() => undefined}
      />
    </FrameHostProvider>
  );
  const rendered = render(view(readers));
  return { rerender: (r: FileReaders | null) => rendered.rerender(view(r)) };
}

const at = (s: number) => `2025-01-01T00:00:0${s}Z`;

describe("files in thread messages", () => {
  it("a user message shows chips for its attachments only, and a chip opens the viewer", async () => {
    const log: string[] = [];
    renderThread(
      [
        {
          id: "u",
          thread_id: "t1",
          kind: "user",
          content: "Revisa el diseño",
          created_at: at(1),
          meta: { files: [".savrun/adjuntos/carga-1/Inicio.design.html", ".savrun\\adjuntos\\carga-2\\foto.png", "src/app.ts", ".savrun/capturas/a.png"] },
        },
      ],
      fakeReaders(log),
    );
    await settle();
    expect(screen.getByTitle("Abrir Inicio.design.html")).toBeTruthy();
    expect(screen.getByTitle("Abrir foto.png")).toBeTruthy();
    expect(screen.queryByTitle("Abrir app.ts")).toBeNull();
    expect(screen.queryByTitle("Abrir a.png")).toBeNull();
    // A message's chips are not removable.
    expect(screen.queryByLabelText(/^Quitar /)).toBeNull();

    fireEvent.click(screen.getByTitle("Abrir Inicio.design.html"));
    await settle();
    expect(screen.getByRole("dialog", { name: "Inicio.design.html" })).toBeTruthy();
    expect(log).toEqual(["adjunto .savrun/adjuntos/carga-1/Inicio.design.html"]);
    expect(screen.getByText("<p>hola</p>")).toBeTruthy();
  });

  it("a visual review's message shows its captures; one that cannot be read says so", async () => {
    const log: string[] = [];
    renderThread(
      [
        {
          id: "s",
          thread_id: "t1",
          kind: "system",
          content: "Así se ve después de los cambios · no se pudo: Menú",
          created_at: at(2),
          meta: { tone: "error", captures: [{ name: "Inicio", path: ".savrun/capturas/inicio.png" }, { name: "Menú", path: ".savrun/capturas/borrada.png" }, { name: "sin ruta" }] },
        },
      ],
      fakeReaders(log),
    );
    await settle();
    expect(screen.getByText("Revisión visual")).toBeTruthy();
    expect(screen.getByText("Así se ve después de los cambios · no se pudo: Menú").className).toBe("error");
    expect((screen.getByAltText("Inicio") as HTMLImageElement).src).toBe(PNG);
    expect(screen.getByText("Ya no existe")).toBeTruthy();
    expect(log.sort()).toEqual(["captura .savrun/capturas/borrada.png", "captura .savrun/capturas/inicio.png"]);
  });

  it("without readers (nobody signed in) the chips stay but open nothing", async () => {
    renderThread([{ id: "u", thread_id: "t1", kind: "user", content: "x", created_at: at(1), meta: { files: [".savrun/adjuntos/carga-1/a.txt"] } }], null);
    await settle();
    fireEvent.click(screen.getByTitle("Abrir a.txt"));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("the viewer opened from a message", () => {
  it("closes when the readers change (another account or folder)", async () => {
    const first = fakeReaders([]);
    const { rerender } = render(<MessageAttachments files={[".savrun/adjuntos/carga-1/a.html"]} readers={first} />);
    fireEvent.click(screen.getByTitle("Abrir a.html"));
    await settle();
    expect(screen.getByRole("dialog")).toBeTruthy();
    rerender(<MessageAttachments files={[".savrun/adjuntos/carga-1/a.html"]} readers={fakeReaders([])} />);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it.each([
    ["not a list", "x", []],
    ["entries without a path are dropped", [{ name: "a" }, 3, { path: ".savrun/capturas/b.png" }], [{ name: "", path: ".savrun/capturas/b.png" }]],
  ])("captures of a meta: %s", (_name, value, expected) => {
    expect(capturesOf(value)).toEqual(expected);
  });
});

describe("verification messages", () => {
  const check = (command: string, ok: boolean, blocked: boolean, output: string) => ({ command, ok, blocked, output });
  it.each([
    ["blocked reads neutral", [check("npm test", false, true, "Ejecución bloqueada: …")], "muted", ["Pendiente"]],
    ["all passed reads green", [check("npm test", true, false, "ok"), check("npm run build", true, false, "")], "ok", ["✓", "✓"]],
    ["a failure reads red", [check("npm test", true, false, ""), check("npm run build", false, false, "TS2304")], "error", ["✓", "✕"]],
  ])("%s, one collapsed entry per check", async (_name, checks, tone, marks) => {
    renderThread([{ id: "v", thread_id: "t1", kind: "system", content: "Resultado", created_at: at(3), meta: { checks } }], null);
    await settle();
    expect(screen.getByText("Verificación")).toBeTruthy();
    expect(screen.getByText("Resultado").className).toBe(tone);
    expect(screen.getAllByTestId("check-mark").map((m) => m.textContent)).toEqual(marks);
    expect(screen.getByText(checks[0]!.command).closest("details")!.open).toBe(false);
  });

  it("an empty output says so; a long one shows its last 3000 characters", async () => {
    renderThread(
      [{ id: "v", thread_id: "t1", kind: "system", content: "x", created_at: at(3), meta: { checks: [check("a", true, false, ""), check("b", false, false, `inicio${"y".repeat(3000)}`)] } }],
      null,
    );
    await settle();
    expect(screen.getByText("(sin salida)")).toBeTruthy();
    expect(screen.getByText("y".repeat(3000))).toBeTruthy();
  });
});
