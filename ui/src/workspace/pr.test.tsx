import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { RunSlots, type RunSlot } from "../thread/slots";
import { deferred, FakeIpc, IDENTITY, signedInCalls } from "../test/fakeIpc";
import { parseCreatedPrUrl } from "../ipc/readers";
import { prAction, prNote, readPrStatus, validatePrDraft, withTimeout, type PrStatus, type ProjectLeases } from "./pr";
import { PrCard } from "./PrCard";

const READY: PrStatus = {
  gh: "listo",
  github: true,
  branch: "feat",
  base: "main",
  onBase: false,
  ahead: 2,
  existing: null,
  suggestedTitle: "Agrega el login",
  suggestedBody: "## Cambios\n- Agrega el login\n",
};
const EXISTING = { url: "https://github.com/owner/name/pull/7", number: 7, state: "OPEN" };

describe("pull-request rules", () => {
  it.each([
    ["no status", null, "none"],
    ["gh missing", { ...READY, gh: "ausente" }, "install"],
    ["gh without a session", { ...READY, gh: "sin-sesion" }, "login"],
    ["an open pull request", { ...READY, existing: EXISTING }, "link"],
    ["an open pull request but origin is not GitHub", { ...READY, github: false, existing: EXISTING }, "none"],
    ["commits ahead", READY, "create"],
    ["0 ahead", { ...READY, ahead: 0 }, "none"],
    ["ahead unknown", { ...READY, ahead: null }, "none"],
    ["on the base", { ...READY, onBase: true }, "none"],
    ["branch equal to base", { ...READY, branch: "main" }, "none"],
    ["detached", { ...READY, branch: null }, "none"],
    ["not GitHub", { ...READY, github: false }, "none"],
  ] as const)("%s", (_name, status, action) => {
    expect(prAction(status as PrStatus | null)).toBe(action);
  });

  it.each([
    [{ ahead: 0 }, "Sin cambios para un PR: «feat» no tiene commits por delante de main."],
    [{ ahead: null }, null],
    [{ ahead: 0, gh: "sin-sesion" }, null],
    [{ ahead: 0, github: false }, null],
    [{ ahead: 0, onBase: true }, null],
    [{}, null],
  ] as const)("note of %j", (over, note) => {
    expect(prNote({ ...READY, ...over } as PrStatus)).toBe(note);
  });

  const TITLE = "Escribe un título de hasta 200 caracteres, sin controles ni saltos.";
  const BODY = "El cuerpo admite hasta 60000 caracteres y no puede contener NUL.";
  const BASE = "La base detectada no es válida.";
  it.each([
    ["a plain title", { title: "T" }, null],
    ["blanks only", { title: "   " }, TITLE],
    ["201 characters", { title: "x".repeat(201) }, TITLE],
    ["200 characters outside the basic plane", { title: "😀".repeat(200) }, null],
    ["a tab", { title: "a\tb" }, TITLE],
    ["a line feed", { title: "a\nb" }, TITLE],
    ["a line separator", { title: "a\u2028b" }, TITLE],
    ["a C1 control", { title: "a\u0085b" }, TITLE],
    ["a NUL in the body", { body: "a\0b" }, BODY],
    ["a body of 60001", { body: "x".repeat(60_001) }, BODY],
    ["a body of 60000", { body: "x".repeat(60_000) }, null],
    ["an empty base", { base: "" }, BASE],
    ["a base like an option", { base: "-x" }, BASE],
    ["a base with a plus", { base: "+x" }, BASE],
    ["the title is checked first", { title: "", base: "-x" }, TITLE],
  ])("draft: %s", (_name, over, message) => {
    expect(validatePrDraft({ title: "T", body: "", base: "main", ...over })).toBe(message);
  });

  it.each([
    ["https://github.com/owner/name/pull/7", 7],
    ["https://github.com/owner/name/pull/07", null],
    ["https://github.com/owner/name/pull/0", null],
    ["https://github.com/owner/name/pull/7\n", null],
    ["https://github.com/owner/name/pull/7?x", null],
    ["https://gitlab.com/owner/name/pull/7", null],
    ["https://github.com/o/n/x/pull/7", null],
    ["https://github.com/owner/name/pull/99999999999999999", null],
    [7, null],
  ])("created %j", (answer, number) => {
    if (number === null) expect(() => parseCreatedPrUrl(answer)).toThrow("GitHub devolvió un enlace de PR no válido.");
    else expect(parseCreatedPrUrl(answer)).toEqual({ url: answer, number, state: "OPEN" });
  });

  it("status answers are read defensively", () => {
    expect(readPrStatus({ ...READY, gh: "otro" })).toBeNull();
    expect(readPrStatus({ ...READY, ahead: -1, existing: { url: 1 } })).toMatchObject({ ahead: null, existing: null });
  });

  it("a promise that does not settle in time fails with timeout", async () => {
    await expect(withTimeout(new Promise(() => {}), 5)).rejects.toBe("timeout");
    await expect(withTimeout(Promise.resolve(1), 50)).resolves.toBe(1);
  });
});

/** The card over a fake native side, with the thread's real run slots as its leases. */
function setUp(opts: { status?: () => unknown; busy?: boolean; info?: () => unknown } = {}) {
  const ipc = new FakeIpc();
  ipc.on("git_info", opts.info ?? (() => ({ repo: true, branch: "feat", main: "main", changed: 0 })));
  ipc.on("pr_status", opts.status ?? (() => READY));
  ipc.on("pr_create", () => EXISTING.url);
  const calls = signedInCalls(ipc);
  const slots = new RunSlots(3);
  const leases: ProjectLeases<RunSlot> = {
    acquire: (who, projectId) => slots.acquire(who, projectId, null, false),
    holds: (slot) => slots.has(slot) && !slot.cancelled,
    release: (slot) => slots.release(slot),
    heldIn: (projectId) => slots.ofProject(projectId).length > 0,
  };
  const props = { identity: IDENTITY, projectId: "p1", dir: "/w/p", calls, leases: leases as ProjectLeases, available: () => true, onLeasesChanged: () => {} };
  const view = render(<PrCard {...props} busy={opts.busy ?? false} />);
  const setBusy = (busy: boolean, waitingFor: string | null = null) => view.rerender(<PrCard {...props} busy={busy} waitingFor={waitingFor} />);
  return { ipc, calls, slots, view, setBusy };
}

const settle = () => act(async () => {});
const createButton = () => screen.queryByRole("button", { name: "Crear PR" }) as HTMLButtonElement | null;

async function openDialog(_s: ReturnType<typeof setUp>) {
  await settle();
  fireEvent.click(createButton()!);
  return screen.getByRole("dialog", { name: "Crear PR" });
}

describe("pull-request card", () => {
  it.each([
    ["gh missing", { ...READY, gh: "ausente", existing: null }, "sudo apt install gh", []],
    ["no session", { ...READY, gh: "sin-sesion" }, "gh auth login", []],
    ["an open pull request", { ...READY, existing: EXISTING }, "PR #7 abierto", ["Abrir PR"]],
    ["commits ahead", READY, null, ["Crear PR"]],
    ["0 ahead", { ...READY, ahead: 0 }, "Sin cambios para un PR: «feat» no tiene commits por delante de main.", []],
  ] as const)("%s", async (_name, status, text, buttons) => {
    setUp({ status: () => status });
    await settle();
    if (text) expect(screen.getByText(text)).toBeTruthy();
    const names = screen.getAllByRole("button").map((b) => b.textContent);
    expect(names).toEqual([...buttons, "Actualizar"]);
  });

  it("a folder that is no repository asks no status and shows only «Actualizar»", async () => {
    const s = setUp({ info: () => ({ repo: false, branch: null, main: null, changed: 0 }) });
    await settle();
    expect(s.ipc.callsOf("pr_status")).toEqual([]);
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Actualizar"]);
  });

  it("a failed query shows the one query message", async () => {
    setUp({ status: () => { throw "[PR_QUERY_FAILED] No se pudo comprobar el estado del PR"; } });
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("No se pudo consultar el PR (si tarda, revisa que git y gh respondan en la Terminal).");
  });

  it("while a run of the project is busy there is no query and «Crear PR» is disabled; its end reads again", async () => {
    const s = setUp();
    await settle();
    expect(s.ipc.callsOf("pr_status")).toHaveLength(1);
    s.setBusy(true, "Carrito");
    await settle();
    expect(s.ipc.callsOf("git_info")).toHaveLength(1);
    expect(screen.getByText("PR: esperando a que termine «Carrito».")).toBeTruthy();
    await act(async () => void window.dispatchEvent(new Event("focus")));
    expect(s.ipc.callsOf("git_info")).toHaveLength(1);
    expect(createButton()!.disabled).toBe(true);
    s.setBusy(false);
    await settle();
    expect(screen.queryByText(/esperando a que termine/)).toBeNull();
    expect(s.ipc.callsOf("git_info")).toHaveLength(2);
    expect(createButton()!.disabled).toBe(false);
  });

  it("a commit in the same folder reads again; one in another folder does not", async () => {
    const s = setUp();
    s.ipc.on("git_commit", () => "abc");
    await settle();
    const commands = s.calls.forAccount(IDENTITY);
    await act(async () => void (await commands.call("git_commit", { dir: "/w/otro", message: "m", files: null })));
    expect(s.ipc.callsOf("pr_status")).toHaveLength(1);
    await act(async () => void (await commands.call("git_commit", { dir: "/w/p", message: "m", files: null })));
    expect(s.ipc.callsOf("pr_status")).toHaveLength(2);
  });

  it("an older query's answer never overwrites a newer one", async () => {
    const first = deferred();
    let n = 0;
    setUp({ status: () => (++n === 1 ? first.promise : { ...READY, existing: EXISTING }) });
    await settle();
    await act(async () => void window.dispatchEvent(new Event("focus")));
    await act(async () => first.resolve({ ...READY, gh: "ausente" }));
    expect(screen.getByText("PR #7 abierto")).toBeTruthy();
    expect(screen.queryByText("sudo apt install gh")).toBeNull();
  });

  it("creates with the dialog's values under a project lease, then shows the pull request", async () => {
    const s = setUp();
    const gate = deferred();
    s.ipc.on("pr_create", () => gate.promise);
    const dialog = await openDialog(s);
    expect(document.activeElement).toBe(screen.getByLabelText("Título"));
    expect(dialog.textContent).toContain("Esto sube la rama feat a GitHub y abre un PR contra main");
    fireEvent.change(screen.getByLabelText("Título"), { target: { value: "Mi PR" } });
    fireEvent.click(screen.getByLabelText("Borrador"));
    fireEvent.click(screen.getByRole("button", { name: "Crear" }));
    await settle();
    expect(s.slots.ofProject("p1")).toHaveLength(1);
    expect(screen.getByRole("status").textContent).toBe("Subiendo la rama y creando el PR…");
    fireEvent.keyDown(dialog, { key: "Escape" });
    expect(screen.getByRole("dialog")).toBeTruthy();
    await act(async () => gate.resolve(EXISTING.url));
    expect(s.ipc.callsOf("pr_create")).toEqual([{ dir: "/w/p", title: "Mi PR", body: READY.suggestedBody, base: "main", draft: true, identity: IDENTITY }]);
    expect(s.slots.count).toBe(0);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByText("PR #7 abierto")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Abrir PR" })).toBeTruthy();
  });

  it.each([
    ["the branch switched meanwhile", { ...READY, branch: "otra" }, "La rama o la base cambió. Cancela y vuelve a abrir la confirmación."],
    ["the base changed meanwhile", { ...READY, base: "master" }, "La rama o la base cambió. Cancela y vuelve a abrir la confirmación."],
    ["the commits went away", { ...READY, ahead: 0 }, "La rama ya no cumple las condiciones para crear un PR."],
  ])("%s: nothing is created", async (_name, later, message) => {
    let n = 0;
    const s = setUp({ status: () => (++n === 1 ? READY : later) });
    await openDialog(s);
    fireEvent.click(screen.getByRole("button", { name: "Crear" }));
    await settle();
    expect(s.ipc.callsOf("pr_create")).toEqual([]);
    expect(screen.getByRole("alert").textContent).toBe(message);
    expect(screen.getByRole("button", { name: "Reintentar" })).toBeTruthy();
    expect(s.slots.count).toBe(0);
  });

  it("a pull request that appeared meanwhile is shown as existing and nothing is created", async () => {
    let n = 0;
    const s = setUp({ status: () => (++n === 1 ? READY : { ...READY, existing: EXISTING }) });
    await openDialog(s);
    fireEvent.click(screen.getByRole("button", { name: "Crear" }));
    await settle();
    expect(s.ipc.callsOf("pr_create")).toEqual([]);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByText("PR #7 abierto")).toBeTruthy();
  });

  it("a run holding the project refuses the creation with the wait message", async () => {
    const s = setUp();
    await openDialog(s);
    s.slots.acquire(IDENTITY, "p1", "th1", false);
    fireEvent.click(screen.getByLabelText("Borrador"));
    expect(screen.getByText("Espera a que termine la ejecución en curso.")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Crear" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("a native refusal is shown decoded and the dialog stays", async () => {
    const s = setUp();
    s.ipc.on("pr_create", () => {
      throw "[PR_CREATE_FAILED] No se pudo crear el PR; consulta su estado antes de reintentar";
    });
    await openDialog(s);
    fireEvent.click(screen.getByRole("button", { name: "Crear" }));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("No se pudo crear el PR; consulta su estado antes de reintentar");
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect(s.slots.count).toBe(0);
  });

  it("an account change during the creation drops its result", async () => {
    const s = setUp();
    const gate = deferred();
    s.ipc.on("pr_create", () => gate.promise);
    await openDialog(s);
    fireEvent.click(screen.getByRole("button", { name: "Crear" }));
    await settle();
    s.calls.setCurrentIdentity({ userId: IDENTITY.userId, generation: 4 });
    s.slots.reset();
    await act(async () => gate.resolve(EXISTING.url));
    expect(screen.queryByText("PR #7 abierto")).toBeNull();
  });
});
