import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { readImportPreview, readListedSkills } from "../ipc/readers";
import { describe, expect, it, vi } from "vitest";
import { ALREADY_SHARED, NewSkillDialog, PICK_TITLE, type NewSkillDialogProps } from "./NewSkillDialog";
import { spyDoor, type Spies } from "../test/fakeIpc";

const ORG = { id: "o1", name: "Acme", isAdmin: true };

function setup(over: Spies & { pickFolder?: NewSkillDialogProps["pickFolder"] } = {}, props: Partial<NewSkillDialogProps> = {}) {
  let listed: unknown[] = [];
  const calls = spyDoor({
    skillImportPreview: vi.fn(async () => readImportPreview({ name: "Del folder", description: "Descripción del folder" })),
    skillSave: vi.fn(async (a) => {
      listed = [...listed, { id: `me:${a.name.toLowerCase()}`, name: a.name, scope: "me" }];
      return null;
    }),
    skillImport: vi.fn(async () => null),
    skillsList: vi.fn(async () => readListedSkills(listed)),
    orgSkillPublish: vi.fn(async () => null),
    skillRemove: vi.fn(async () => null),
    orgSkillsSync: vi.fn(async () => 1),
    pickFolder: vi.fn(async (_title: string): Promise<string | null> => "/home/u/skills/conciliar"),
    ...over,
  });
  const onSaved = vi.fn();
  render(
    <NewSkillDialog
      dir={null}
      offered={["claude", "codex", "antigravity", "ollama"]}
      projectName={null}
      adminOrgs={[]}
      shared={[]}
      draftsCount={0}
      calls={calls}
      pickFolder={calls.pickFolder}
      describeOrgFailure={(e) => (String(e).includes("Sin permiso") ? "Solo los administradores pueden hacer esto." : String(e))}
      onDrafts={() => undefined}
      onClose={() => undefined}
      onSaved={onSaved}
      {...props}
    />,
  );
  return { calls, onSaved };
}

const click = (name: string) => act(async () => fireEvent.click(screen.getByRole("button", { name })));
const type = (label: RegExp | string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const alert = () => screen.queryByRole("alert")?.textContent ?? null;

describe("NewSkillDialog", () => {
  it("shows the first failing check in order and calls nothing", async () => {
    const { calls } = setup();
    await click("Empezar");
    const steps: Array<[() => void, string]> = [
      [() => undefined, "Ponle un nombre."],
      [() => type(/^Nombre/, "Conciliar"), "Describe cuándo debe usarse."],
      [() => type(/^Cuándo usarla/, "Con el banco"), "Escribe las instrucciones."],
    ];
    for (const [act_, message] of steps) {
      act_();
      await click("Crear skill");
      expect(alert()).toBe(message);
    }
    fireEvent.change(screen.getByLabelText(/^Instrucciones/), { target: { value: "# Pasos" } });
    for (const agent of ["Claude ✓", "Codex ✓", "Antigravity ✓"]) fireEvent.click(screen.getByRole("button", { name: agent }));
    await click("Crear skill");
    expect(alert()).toBe("Elige al menos un agente.");
    // Ollama cannot be chosen.
    expect((screen.getByRole("button", { name: "Ollama" }) as HTMLButtonElement).disabled).toBe(true);
    expect(calls.skillSave).not.toHaveBeenCalled();

    // Import mode without a folder.
    await click("Atrás");
    await act(async () => {
      (calls.pickFolder as ReturnType<typeof vi.fn>).mockResolvedValueOnce(null);
      fireEvent.click(screen.getByRole("button", { name: "Elegir carpeta" }));
    });
    expect(screen.getByRole("button", { name: "Elegir carpeta" })).toBeTruthy();
  });

  it("lists a picked folder's first 8 files with their sizes and counts the rest", async () => {
    const files = Array.from({ length: 9 }, (_, i) => [i === 0 ? "SKILL.md" : `scripts/paso-${i}.sh`, i === 0 ? 1536 : 100 + i]);
    setup({ skillImportPreview: vi.fn(async () => ({ name: "Del folder", description: "D", files })) });
    await click("Elegir carpeta");
    expect(screen.getByText("9 archivos · haz clic para cambiar")).toBeTruthy();
    const list = within(screen.getByRole("list", { name: "Archivos de la skill" }));
    expect(list.getAllByRole("listitem").map((li) => li.textContent)).toEqual([
      "SKILL.md 1.5 KB",
      ...Array.from({ length: 7 }, (_, i) => `scripts/paso-${i + 1}.sh ${101 + i} B`),
      "… y 1 más",
    ]);
  });

  it("offers one toggle per agent offered on this computer; only the skill agents can be chosen", async () => {
    setup({}, { offered: ["claude", "codex", "ollama", "qwen"] });
    await click("Empezar");
    const picker = within(screen.getByRole("group", { name: "Disponible para" }));
    expect(picker.getAllByRole("button").map((b) => [b.textContent, (b as HTMLButtonElement).disabled])).toEqual([
      ["Claude ✓", false],
      ["Codex ✓", false],
      ["Ollama", true],
      ["Qwen Code", true],
    ]);
  });

  it("fills only blank fields from a picked folder and lists no files", async () => {
    const { calls, onSaved } = setup();
    await click("Elegir carpeta");
    expect(calls.pickFolder).toHaveBeenCalledWith(PICK_TITLE);
    expect((screen.getByLabelText(/^Nombre/) as HTMLInputElement).value).toBe("Del folder");
    expect(screen.getByText("Debe contener un SKILL.md; los demás archivos se copian con la skill")).toBeTruthy();
    expect(screen.getByText("conciliar/")).toBeTruthy();
    type(/^Nombre/, "Mío");
    (calls.skillImportPreview as ReturnType<typeof vi.fn>).mockResolvedValueOnce(readImportPreview({ name: "Otro", description: "Otra" }));
    await act(async () => fireEvent.click(screen.getByText("conciliar/")));
    expect((screen.getByLabelText(/^Nombre/) as HTMLInputElement).value).toBe("Mío");
    expect((screen.getByLabelText(/^Cuándo usarla/) as HTMLInputElement).value).toBe("Descripción del folder");
    await click("Crear skill");
    expect(calls.skillImport).toHaveBeenCalledWith({
      dir: null,
      scope: "me",
      source: "/home/u/skills/conciliar",
      name: "Mío",
      description: "Descripción del folder",
      agents: ["claude", "codex", "antigravity"],
    });
    expect(onSaved).toHaveBeenCalledWith("Mío");
  });

  it("disables the scopes the user cannot reach", () => {
    setup();
    expect((screen.getByLabelText("Este proyecto") as HTMLInputElement).disabled).toBe(true);
    expect((screen.getByLabelText("Organización") as HTMLInputElement).disabled).toBe(true);
  });

  async function orgSkill(props: Partial<NewSkillDialogProps>, over: Spies = {}) {
    const made = setup(over, { adminOrgs: [ORG], ...props });
    fireEvent.click(screen.getByLabelText("Organización"));
    await click("Empezar");
    type(/^Nombre/, "Cupones");
    type(/^Cuándo usarla/, "Al crear cupones");
    fireEvent.change(screen.getByLabelText(/^Instrucciones/), { target: { value: "Pasos" } });
    await click("Crear skill");
    return made;
  }

  it("publishes an organization skill and leaves no personal copy", async () => {
    const { calls, onSaved } = await orgSkill({});
    expect(calls.skillSave).toHaveBeenCalledWith(expect.objectContaining({ scope: "me", name: "Cupones" }));
    expect(calls.orgSkillPublish).toHaveBeenCalledWith("o1", "me:cupones", null);
    expect(calls.skillRemove).toHaveBeenCalledWith(null, "me:cupones");
    expect(calls.orgSkillsSync).toHaveBeenCalled();
    expect(onSaved).toHaveBeenCalledWith("Cupones");
  });

  it("keeps the personal skill when the publish is refused", async () => {
    const { calls, onSaved } = await orgSkill({}, { orgSkillPublish: vi.fn(async () => Promise.reject("Sin permiso")) });
    expect(alert()).toBe("Solo los administradores pueden hacer esto. La skill quedó como tuya; puedes compartirla desde su detalle.");
    expect(calls.skillRemove).not.toHaveBeenCalled();
    expect(onSaved).not.toHaveBeenCalled();
    expect((screen.getByRole("button", { name: "Crear skill" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("stops before writing when the organization already shares that name", async () => {
    const { calls } = await orgSkill({ shared: [{ id: "r1", orgId: "o1", kind: "skill", slug: "cupones" }] });
    expect(alert()).toBe(ALREADY_SHARED);
    expect(calls.skillsList).not.toHaveBeenCalled();
    expect(calls.skillSave).not.toHaveBeenCalled();
  });
});
