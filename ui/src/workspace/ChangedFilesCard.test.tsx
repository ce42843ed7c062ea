import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { deferred, FakeIpc, IDENTITY, signedInCalls } from "../test/fakeIpc";
import { ChangedFilesCard } from "./ChangedFilesCard";

const stat = (path: string, over: Record<string, unknown> = {}) => ({ path, state: "changed", added: 3, removed: 1, binary: false, tooBig: false, ...over });

function setUp(files: string[], stats: (paths: string[]) => unknown = (paths) => paths.map((p) => stat(p))) {
  const ipc = new FakeIpc();
  ipc.on("git_diff_stats", ({ paths }) => stats(paths));
  const calls = signedInCalls(ipc);
  const view = render(
    <>
      <button type="button">antes</button>
      <ChangedFilesCard messages={[{ meta: { files } }]} olderNotLoaded={false} dir="/w/p" calls={calls} identity={IDENTITY} open onToggle={() => {}} />
    </>,
  );
  return { ipc, calls, view };
}

const rows = () => within(screen.getByRole("list", { name: "Cambios de este hilo" })).queryAllByRole("listitem");
const settle = () => act(async () => {});

describe("changes card", () => {
  it("nine files give eight rows and the note; only those eight are asked about", async () => {
    const files = Array.from({ length: 9 }, (_, i) => `M f${i}.ts`);
    const { ipc } = setUp(files);
    await settle();
    expect(rows()).toHaveLength(8);
    expect(screen.getByText("y 1 más")).toBeTruthy();
    expect(screen.getByText("9 archivos")).toBeTruthy();
    expect(ipc.callsOf("git_diff_stats")).toEqual([{ dir: "/w/p", paths: ["f8.ts", "f7.ts", "f6.ts", "f5.ts", "f4.ts", "f3.ts", "f2.ts", "f1.ts"], identity: IDENTITY }]);
  });

  it.each([
    ["an unsafe path is listed without counts or diff", "M ../x", null, null, false],
    ["a changed file shows its counts and the diff button", "M src/a.ts", stat("src/a.ts"), "3 líneas agregadas y 1 línea quitada", true],
    ["a clean file shows «en git» and no button", "M a.ts", stat("a.ts", { state: "clean", added: 0, removed: 0 }), null, false],
    ["a missing file shows nothing and no button", "D a.ts", stat("a.ts", { state: "missing", added: 0, removed: 0 }), null, false],
    ["a binary file says so and keeps the button", "M a.png", stat("a.png", { binary: true }), null, true],
  ])("%s", async (_name, entry, answer, summary, button) => {
    const { ipc } = setUp([entry], () => (answer ? [answer] : []));
    await settle();
    expect(rows()).toHaveLength(1);
    if (entry.includes("..")) expect(ipc.callsOf("git_diff_stats")).toEqual([]);
    const counts = rows()[0]!.querySelector(".diff-counts");
    expect(counts?.getAttribute("aria-label") ?? null).toBe(summary);
    expect(screen.queryByRole("button", { name: /^Ver el diff de / }) !== null).toBe(button);
    if (answer?.state === "clean") expect(screen.getByText("en git").getAttribute("title")).toBe("Sin cambios pendientes: este archivo ya está guardado en un commit.");
  });

  it("a file written with backslashes is asked for and looked up with slashes", async () => {
    const { ipc } = setUp(["M dir\\f.txt"]);
    await settle();
    expect(ipc.callsOf("git_diff_stats")[0]!.paths).toEqual(["dir/f.txt"]);
    expect(screen.getByRole("button", { name: "Ver el diff de dir/f.txt" })).toBeTruthy();
    expect(screen.getByText("f.txt")).toBeTruthy();
  });

  it("a failed stats call leaves the rows without counts and no error", async () => {
    setUp(["M a.ts"], () => {
      throw "[GIT_DIFF_FAILED] No se pudo comparar a.ts: x";
    });
    await settle();
    expect(rows()).toHaveLength(1);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(document.querySelector(".diff-counts")).toBeNull();
  });

  it("regaining the window's focus fetches the counts again", async () => {
    let added = 1;
    const { ipc } = setUp(["M a.ts"], (paths) => paths.map((p) => stat(p, { added })));
    await settle();
    expect(screen.getByText("+1")).toBeTruthy();
    added = 5;
    await act(async () => void window.dispatchEvent(new Event("focus")));
    expect(ipc.callsOf("git_diff_stats")).toHaveLength(2);
    expect(screen.getByText("+5")).toBeTruthy();
  });

  it("an answer that arrives after the account changed is dropped", async () => {
    const late = deferred();
    const { calls } = setUp(["M a.ts"], () => late.promise);
    calls.setCurrentIdentity({ userId: IDENTITY.userId, generation: 4 });
    await act(async () => late.resolve([stat("a.ts")]));
    expect(document.querySelector(".diff-counts")).toBeNull();
  });
});

describe("diff dialog", () => {
  const diffText = (n: number) => "@@ -1,0 +1," + n + " @@\n" + Array.from({ length: n }, (_, i) => `+l${i}`).join("\n") + "\n";

  async function openDialog(answer: () => unknown) {
    const s = setUp(["M a.ts"]);
    s.ipc.on("git_diff_file", answer);
    await settle();
    const button = screen.getByRole("button", { name: "Ver el diff de a.ts" });
    button.focus();
    fireEvent.click(button);
    await settle();
    return { ...s, button, dialog: screen.getByRole("dialog", { name: "Diff de a.ts" }) };
  }

  it("3,500 rows show 3,000 and the notes; a truncated diff says so", async () => {
    const { ipc, dialog } = await openDialog(() => ({ ...stat("a.ts", { added: 3499 }), text: diffText(3499), truncated: true }));
    expect(ipc.callsOf("git_diff_file")).toEqual([{ dir: "/w/p", path: "a.ts", identity: IDENTITY }]);
    expect(dialog.querySelectorAll("tbody tr")).toHaveLength(3000);
    expect(within(dialog).getByText("Se muestran las primeras 3000 líneas.")).toBeTruthy();
    expect(within(dialog).getByText("El diff era más largo: se muestran solo sus primeros 256 KiB.")).toBeTruthy();
    expect(within(dialog).getByLabelText("3499 líneas agregadas y 1 línea quitada")).toBeTruthy();
  });

  it("the no-newline line is a note row without numbers; blank rows show a space", async () => {
    const { dialog } = await openDialog(() => ({ ...stat("a.ts"), text: "@@ -1 +1 @@\n-a\n+\n\\ No newline at end of file\n", truncated: false }));
    const cells = [...dialog.querySelectorAll("tbody tr")].map((tr) => [tr.className, ...[...tr.querySelectorAll("td")].map((td) => td.textContent)]);
    expect(cells).toEqual([
      ["hunk", "", "", "", "@@ -1 +1 @@"],
      ["del", "1", "", "−", "a"],
      ["add", "", "1", "+", " "],
      ["note", "", "", "", "No newline at end of file"],
    ]);
    expect(within(dialog).queryByText("Se muestran las primeras 3000 líneas.")).toBeNull();
  });

  it("focus goes to the close button, Tab cycles, Escape closes and the focus returns", async () => {
    const { dialog, button } = await openDialog(() => ({ ...stat("a.ts"), text: "@@ -1 +1 @@\n+a\n", truncated: false }));
    const close = within(dialog).getByRole("button", { name: "Cerrar" });
    expect(close.getAttribute("title")).toBe("Cerrar (Esc)");
    expect(document.activeElement).toBe(close);
    const region = within(dialog).getByRole("region", { name: "Líneas del diff de a.ts" });
    fireEvent.keyDown(document.activeElement!, { key: "Tab" });
    expect(document.activeElement).toBe(region);
    fireEvent.keyDown(document.activeElement!, { key: "Tab" });
    expect(document.activeElement).toBe(close);
    fireEvent.keyDown(document.activeElement!, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(region);
    fireEvent.keyDown(region, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(button);
  });

  it("a failure shows its decoded text and a retry that asks again", async () => {
    let n = 0;
    const { ipc, dialog } = await openDialog(() => {
      if (++n === 1) throw "[GIT_DIFF_READ_FAILED] No se pudo leer a.ts: enlace\n\u001fparams={\"archivo\":\"a.ts\",\"motivo\":\"enlace\"}";
      return { ...stat("a.ts"), text: "@@ -1 +1 @@\n+a\n", truncated: false };
    });
    expect(within(dialog).getByRole("alert").textContent).toBe("No se pudo calcular el diff: No se pudo leer a.ts: enlace");
    fireEvent.click(within(dialog).getByRole("button", { name: "Reintentar" }));
    await settle();
    expect(ipc.callsOf("git_diff_file")).toHaveLength(2);
    expect(dialog.querySelectorAll("tbody tr")).toHaveLength(2);
  });

  it.each([
    [{ tooBig: true }, "El archivo es demasiado grande para compararlo (más de 2 MiB)."],
    [{ binary: true }, "Es un archivo binario: no se muestra su diff."],
    [{ text: "" }, "No hay líneas que mostrar."],
    [{ text: "Binary files differ\n" }, "No hay líneas que mostrar."],
  ])("%j shows its note", async (over, note) => {
    const { dialog } = await openDialog(() => ({ ...stat("a.ts"), text: "x", truncated: false, ...over }));
    expect(within(dialog).getByText(note)).toBeTruthy();
  });
});
