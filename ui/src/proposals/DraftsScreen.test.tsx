import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { DraftsScreen, NOTICE_MS, type SkillEntryLike } from "./DraftsScreen";
import { spyDoor, type Spies } from "../test/fakeIpc";
import { readDrafts } from "../ipc/readers";
import { DraftsStore } from "../session/draftsStore";
import { NAME_TAKEN, composeSkillBody, lineDiff, stripFrontMatter } from "./draftText";

const NOW = 1_700_000_000_000;

const draft = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  name: `Borrador ${id}`,
  description: "Cuándo",
  when: "",
  steps: "1. paso",
  mistakes: "",
  verify: "",
  agent: "claude",
  thread: "Hilo",
  createdAt: NOW - 10 * 60_000,
  corrections: 0,
  ...extra,
});

function setup(drafts: Array<Record<string, unknown>>, over: Spies = {}, skills: SkillEntryLike[] = []) {
  const newestFirst = (list: Array<Record<string, unknown>>) => [...list].sort((a, b) => Number(b.createdAt) - Number(a.createdAt));
  let stored = newestFirst(drafts);
  let next = 0;
  const calls = spyDoor({
    skillDraftsList: vi.fn(async () => readDrafts(stored)),
    skillDraftAdd: vi.fn(async (d: unknown) => {
      const id = `n${next++}`;
      stored = newestFirst([...stored, { ...(d as object), id }]);
      return id;
    }),
    skillDraftRemove: vi.fn(async (id: string) => {
      stored = stored.filter((d) => d.id !== id);
      return null;
    }),
    skillRead: vi.fn(async () => "---\nname: x\n---\n\n# Vieja\n\nTexto"),
    skillSave: vi.fn(async () => null),
    skillPatch: vi.fn(async () => null),
    ...over,
  });
  const onShare = vi.fn();
  const onSaved = vi.fn();
  render(
    <DraftsScreen skills={skills} calls={calls} onSaved={onSaved} onShare={onShare} onBack={() => undefined} store={new DraftsStore()} now={() => NOW} />,
  );
  return { calls, onShare, onSaved };
}

afterEach(() => vi.useRealTimers());

describe("DraftsScreen", () => {
  it("keeps a draft whose name is already a personal skill and says why", async () => {
    const { calls } = setup([draft("a")], { skillSave: vi.fn(async () => Promise.reject("File exists (os error 17)")) });
    await act(async () => fireEvent.click(await screen.findByRole("button", { name: "Aprobar y guardar" })));
    expect(screen.getByText(NAME_TAKEN)).toBeTruthy();
    expect(calls.skillDraftRemove).not.toHaveBeenCalled();
    expect(screen.getAllByRole("option")).toHaveLength(1);
  });

  it("discards, and Deshacer stores the draft again under a new id with its createdAt", async () => {
    const { calls } = setup([draft("a", { createdAt: NOW - 5 }), draft("b", { createdAt: NOW - 1 })]);
    await screen.findByText("2 por revisar");
    fireEvent.click(screen.getAllByRole("option")[1]!);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Descartar" })));
    expect(calls.skillDraftRemove).toHaveBeenCalledWith("a");
    expect(screen.getByText("Borrador descartado.")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Deshacer" })));
    const { id: _id, ...rest } = draft("a", { createdAt: NOW - 5 });
    expect(calls.skillDraftAdd).toHaveBeenCalledWith(rest);
    const options = screen.getAllByRole("option");
    expect(options).toHaveLength(2);
    expect(options[1]!.textContent).toContain("Borrador a");
  });

  it("a notice goes after eight seconds, and a new one starts the time again", async () => {
    setup([draft("a"), draft("b")]);
    await screen.findByText("2 por revisar");
    vi.useFakeTimers();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Descartar" })));
    act(() => void vi.advanceTimersByTime(NOTICE_MS - 1000));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Descartar" })));
    act(() => void vi.advanceTimersByTime(NOTICE_MS - 1));
    expect(screen.queryByText("Borrador descartado.")).not.toBeNull();
    act(() => void vi.advanceTimersByTime(1));
    expect(screen.queryByText("Borrador descartado.")).toBeNull();
  });

  it("approving Ça va shares the skill the native side saved, me:a-va", async () => {
    const { calls, onShare, onSaved } = setup([draft("a", { name: "Ça va" })]);
    await act(async () => fireEvent.click(await screen.findByRole("button", { name: "Aprobar y guardar" })));
    expect(calls.skillSave).toHaveBeenCalledWith(
      expect.objectContaining({ scope: "me", name: "Ça va", agents: ["claude", "codex", "antigravity"], body: "# Ça va\n\n## Procedimiento\n1. paso" }),
    );
    expect(calls.skillDraftRemove).toHaveBeenCalledWith("a");
    expect(onSaved).toHaveBeenCalledWith("Ça va");
    fireEvent.click(screen.getByRole("button", { name: "Compartir con mi organización" }));
    expect(onShare).toHaveBeenCalledWith("me:a-va");
  });

  it("patches the similar skill from the side-by-side view", async () => {
    const skills = [{ id: "me:vieja", name: "Vieja", scope: "me" }];
    const { calls } = setup([draft("a", { similarTo: "me:vieja" })], {}, skills);
    expect(await screen.findByLabelText("Tu skill actual")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Aplicar como parche" })));
    expect(calls.skillPatch).toHaveBeenCalledWith(null, "me:vieja", "Cuándo", "# Borrador a\n\n## Procedimiento\n1. paso");
    expect(screen.getByText("Parche aplicado a «Vieja». Tus agentes ya usan la versión nueva.")).toBeTruthy();
  });
});

describe("draft texts", () => {
  it("composes only the filled sections, strips front matter, and diffs with one line of context", () => {
    const fields = { name: " Solo ", description: "", when: " ", steps: "", mistakes: "", verify: "" };
    expect(composeSkillBody(fields)).toBe("# Solo");
    expect(stripFrontMatter("---\r\nname: x\r\n---\r\n\n\n  # Hola\n\n")).toBe("  # Hola");
    expect(stripFrontMatter("\n\ntexto  \n")).toBe("texto");
    expect(lineDiff("a\nb\nc", "a\nb\nc")).toEqual([]);
    expect(lineDiff("1\n2\n3\n4\n5", "1\n2\nX\n4\n5")).toEqual([
      { k: "ctx", t: "2" },
      { k: "del", t: "3" },
      { k: "add", t: "X" },
      { k: "ctx", t: "4" },
    ]);
  });
});
