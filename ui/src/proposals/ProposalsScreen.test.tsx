import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ProposalsScreen, TOAST_MS } from "./ProposalsScreen";
import { spyDoor, type Spies } from "../test/fakeIpc";
import { ProposalsStore, type ProposalRecord } from "../session/proposalsStore";

const NOW = 1_700_000_000_000;
const Markdown = ({ text }: { text: string }) => <div data-testid="md">{text}</div>;

const record = (id: string, extra: Partial<ProposalRecord> = {}): ProposalRecord => ({
  id,
  title: `Propuesta ${id}`,
  summary: "",
  reference: `ref-${id}`,
  projectId: "p1",
  agent: "claude",
  createdAt: NOW - 60_000,
  status: "pending",
  ...extra,
});

function setup(records: ProposalRecord[], over: Spies = {}, onRun = vi.fn(async () => true)) {
  let stored = records;
  const calls = spyDoor({
    proposalList: vi.fn(async () => stored),
    proposalUpdate: vi.fn(async (id: string, patch: unknown) => {
      stored = stored.map((r) => (r.id === id ? { ...r, ...(patch as object) } : r));
      return null;
    }),
    readArtifact: vi.fn(async (_p: string, ref: string) => `# Doc ${ref}\n\n<script>alert(1)</script> cuerpo`),
    saveMarkdown: vi.fn(async () => "/home/u/x.md"),
    ...over,
  });
  const store = new ProposalsStore();
  const onOpenThread = vi.fn();
  render(
    <ProposalsScreen
      projects={[{ id: "p1", name: "Tienda" }, { id: "p2", name: "Blog" }]}
      agents={["claude", "codex"]}
      calls={calls}
      door={calls}
      Markdown={Markdown}
      onOpenThread={onOpenThread}
      onRun={onRun}
      store={store}
      now={() => NOW}
    />,
  );
  return { calls, store, onRun, onOpenThread };
}

const rows = () => {
  const list = screen.queryByRole("listbox", { name: "Propuestas" });
  return list ? within(list).queryAllByRole("option") : [];
};

afterEach(() => vi.useRealTimers());

describe("ProposalsScreen", () => {
  it("shows the empty state once loaded without any proposal", async () => {
    setup([]);
    expect(await screen.findByText("Aún no hay propuestas")).toBeTruthy();
    expect(screen.queryByRole("listbox")).toBeNull();
  });

  it("lists approved proposals only under Todas, and an unknown project as Sin proyecto", async () => {
    setup([record("a", { status: "approved" }), record("b", { projectId: "lejos", createdAt: NOW }), record("c", { status: "done" })]);
    await screen.findByText("Propuesta a");
    expect(rows()).toHaveLength(3);
    expect(within(rows()[0]!).getByText("Sin proyecto")).toBeTruthy();
    for (const chip of ["Pendiente 1", "En curso 0", "Hecha 1", "Descartada 0"]) {
      fireEvent.click(screen.getByRole("button", { name: chip }));
      expect(rows().some((r) => within(r).queryByText("Propuesta a"))).toBe(false);
    }
    fireEvent.click(screen.getByRole("button", { name: "Todas 3" }));
    expect(rows()).toHaveLength(3);
  });

  it("discards, shows the notice for four seconds, and restores", async () => {
    const { calls } = setup([record("a")]);
    await screen.findByTestId("md");
    vi.useFakeTimers();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Descartar" })));
    expect(calls.proposalUpdate).toHaveBeenCalledWith("a", { status: "discarded" });
    expect(screen.getByRole("status").textContent).toContain("Propuesta descartada.");
    act(() => void vi.advanceTimersByTime(TOAST_MS - 1));
    expect(screen.queryByRole("status")).not.toBeNull();
    act(() => void vi.advanceTimersByTime(1));
    expect(screen.queryByRole("status")).toBeNull();
    vi.useRealTimers();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Restaurar" })));
    expect(calls.proposalUpdate).toHaveBeenLastCalledWith("a", { status: "pending" });
    expect(screen.getByRole("status").textContent).toContain("Propuesta restaurada.");
  });

  it("downloads under the slug of the title, with the title as heading when the document lacks one", async () => {
    const { calls } = setup([record("a", { title: "Revisión rápida" })], { readArtifact: vi.fn(async () => "Solo texto") });
    await screen.findByTestId("md");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Descargar .md" })));
    expect(calls.saveMarkdown).toHaveBeenCalledWith("revision-rapida.md", "# Revisión rápida\n\nSolo texto");
    expect(screen.getByRole("status").textContent).toContain("Descargada en /home/u/x.md");
  });

  it("draws a document's HTML as text, never as markup", async () => {
    setup([record("a")]);
    const md = await screen.findByTestId("md");
    expect(md.textContent).toContain("<script>alert(1)</script>");
    expect(document.querySelector("script")).toBeNull();
  });

  it("ignores a late document answer for a proposal no longer selected", async () => {
    const answers: Record<string, (text: string) => void> = {};
    setup([record("a", { createdAt: NOW }), record("b")], {
      readArtifact: vi.fn((_p: string, ref: string) => new Promise<string>((resolve) => (answers[ref] = resolve))),
    });
    await screen.findByText("Propuesta b");
    fireEvent.click(rows()[1]!);
    await act(async () => answers["ref-b"]!("# B\n\ndocumento b"));
    await act(async () => answers["ref-a"]!("# A\n\ndocumento a"));
    expect(screen.getByTestId("md").textContent).toContain("documento b");
  });

  it("approves into the chosen project and says so only when the run was queued", async () => {
    const onRun = vi.fn(async () => false);
    setup([record("a", { projectId: "lejos" })], {}, onRun);
    await screen.findByTestId("md");
    fireEvent.click(screen.getByRole("button", { name: "Aprobar y ejecutar" }));
    const dialog = screen.getByRole("dialog");
    // An unknown origin: the first project is chosen.
    expect((within(dialog).getByRole("radio", { name: /Tienda/ }) as HTMLInputElement).checked).toBe(true);
    expect((within(dialog).getByRole("radio", { name: /Pedir permiso/ }) as HTMLInputElement).checked).toBe(true);
    await act(async () => fireEvent.click(within(dialog).getByRole("button", { name: "Ejecutar como plan" })));
    expect(onRun).toHaveBeenCalledWith(expect.objectContaining({ id: "a" }), expect.stringContaining("# Doc ref-a"), {
      projectId: "p1",
      mode: "ask",
      orch: "auto",
    });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.queryByText("Aprobada. Se ejecuta como un plan en un hilo nuevo.")).toBeNull();
    onRun.mockResolvedValueOnce(true);
    fireEvent.click(screen.getByRole("button", { name: "Aprobar y ejecutar" }));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Ejecutar como plan" })));
    expect(screen.getByText("Aprobada. Se ejecuta como un plan en un hilo nuevo.")).toBeTruthy();
  });
});
