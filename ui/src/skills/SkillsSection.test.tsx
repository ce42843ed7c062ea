import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { readImportPreview, readListedSkills } from "../ipc/readers";
import { afterEach, describe, expect, it, vi } from "vitest";
import { oneSkillPerSlug } from "./skillList";
import { HIGHLIGHT_MS, SEEN_AFTER_MS, SkillsSection, type DraftsView, type ShareView, type SkillsOrgs, type SkillsSectionProps } from "./SkillsSection";
import { spyDoor, type Spies } from "../test/fakeIpc";

const ORG = "0a1b2c3d-4e5f-4061-8273-9a8b7c6d5e4f";
const entry = (id: string, name: string, scope: string, extra: Record<string, unknown> = {}) => ({
  id,
  name,
  description: `Cuándo ${name}`,
  agents: ["claude"],
  scope,
  files: [["SKILL.md", 10]],
  ...extra,
});

function setup(skills: unknown[], o: { orgs?: Partial<SkillsOrgs>; calls?: Spies & { pickFolder?: SkillsSectionProps["pickFolder"] }; props?: Partial<SkillsSectionProps> } = {}) {
  let listed = skills;
  const calls = spyDoor({
    skillsList: vi.fn(async () => readListedSkills(listed)),
    skillRead: vi.fn(async () => "---\nname: x\n---\n\n<b>Paso</b> uno\n"),
    skillPatch: vi.fn(async () => null),
    skillSave: vi.fn(async () => null),
    skillRemove: vi.fn(async () => null),
    skillImportPreview: vi.fn(async () => readImportPreview(null)),
    skillImport: vi.fn(async () => null),
    orgSkillPublish: vi.fn(async () => null),
    orgSkillKeep: vi.fn(async () => true),
    orgSkillsSync: vi.fn(async () => 0),
    pickFolder: vi.fn(async (_title: string): Promise<string | null> => null),
    ...o.calls,
  });
  const orgs: SkillsOrgs = {
    orgs: [],
    shared: [],
    fresh: [],
    version: 1,
    reload: vi.fn(async () => undefined),
    markSeen: vi.fn(),
    deleteSharedRow: vi.fn(async () => undefined),
    copyOrgSkill: vi.fn(async () => undefined),
    errorText: (e) => `org: ${String(e)}`,
    ...o.orgs,
  };
  const setSkillOff = vi.fn();
  const confirm = vi.fn(async () => true);
  const onInfo = vi.fn();
  let drafts: DraftsView | null = null;
  let share: ShareView | null = null;
  const view = render(
    <SkillsSection
      project={null}
      offered={["claude", "codex", "antigravity", "ollama"]}
      skillsOff={{}}
      setSkillOff={setSkillOff}
      calls={calls}
      pickFolder={calls.pickFolder}
      orgs={orgs}
      draftsCount={0}
      confirm={confirm}
      onInfo={onInfo}
      renderDrafts={(v) => {
        drafts = v;
        return <p>Revisión de borradores</p>;
      }}
      renderShare={(v) => {
        share = v;
        return <p>Diálogo de compartir {v.itemName}</p>;
      }}
      {...o.props}
    />,
  );
  return { calls, orgs, setSkillOff, confirm, onInfo, view, drafts: () => drafts!, share: () => share!, relist: (next: unknown[]) => (listed = next) };
}

afterEach(() => vi.useRealTimers());

describe("oneSkillPerSlug", () => {
  it.each([
    [["me:a", "team:a"], ["team:a"]],
    [[`org:${ORG}:a`, "me:a"], ["me:a"]],
    [["team:a", "me:a", `org:${ORG}:a`], ["team:a"]],
    [["me:a", "me:b", "team:a"], ["me:b", "team:a"]],
  ])("%j keeps %j", (ids, kept) => {
    const scope = (id: string) => id.split(":")[0]!;
    expect(oneSkillPerSlug(ids.map((id) => ({ id, scope: scope(id) }))).map((s) => s.id)).toEqual(kept);
  });
});

describe("SkillsSection", () => {
  it("shows a personal and a project skill of one name once, as the project's", async () => {
    setup([entry("me:cupones", "Cupones", "me"), entry("team:cupones", "Cupones del repo", "team"), entry("me:otra", "Otra", "me")], {
      props: { project: { name: "Tienda", path: "/p/tienda" } },
    });
    const group = await screen.findByRole("group", { name: "Del proyecto · Tienda" });
    expect(within(group).getByText("Cupones del repo")).toBeTruthy();
    expect(screen.queryByText("Cupones")).toBeNull();
    expect(within(screen.getByRole("group", { name: "Mías" })).getByText("Otra")).toBeTruthy();
  });

  it("says so when there are no skills", async () => {
    setup([]);
    expect(await screen.findByText("Todavía no hay skills. Crea una o importa una carpeta con SKILL.md.")).toBeTruthy();
  });

  it("stores the switch in skillsOff: true when off, false when on", async () => {
    const { setSkillOff, view } = setup([entry("me:a", "A", "me")]);
    const toggle = await screen.findByRole("switch", { name: "Activar A" });
    fireEvent.click(toggle);
    expect(setSkillOff).toHaveBeenLastCalledWith("me:a", true);
    view.rerender(<></>);
  });

  it("switches on again with false", async () => {
    const { setSkillOff } = setup([entry("me:a", "A", "me")], { props: { skillsOff: { "me:a": true } } });
    fireEvent.click(await screen.findByRole("switch", { name: "Activar A" }));
    expect(setSkillOff).toHaveBeenLastCalledWith("me:a", false);
  });

  it("takes the Nueva labels away after 3,000 ms", async () => {
    vi.useFakeTimers();
    const org = entry(`org:${ORG}:revision`, "Revisión", "org", { org: ORG });
    const { orgs } = setup([org], { orgs: { orgs: [{ id: ORG, name: "Acme", isAdmin: false }], fresh: [{ id: "r1", orgId: ORG, kind: "skill", slug: "revision" }] } });
    await act(async () => undefined);
    expect(screen.getByText("Nueva")).toBeTruthy();
    expect(orgs.reload).toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(SEEN_AFTER_MS - 1));
    expect(orgs.markSeen).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(1));
    expect(orgs.markSeen).toHaveBeenCalledTimes(1);
  });

  it("shows an organization skill's instructions as text, read only", async () => {
    setup([entry(`org:${ORG}:revision`, "Revisión", "org", { org: ORG })], { orgs: { orgs: [{ id: ORG, name: "Acme", isAdmin: false }] } });
    expect(await screen.findByText("<b>Paso</b> uno")).toBeTruthy();
    expect(screen.getByText("Solo lectura")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Editar" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Eliminar" })).toBeNull();
    expect(screen.getByText("Solo los administradores de Acme pueden cambiarla o quitarla.")).toBeTruthy();
  });

  it("refuses on screen to delete a skill shared with an organization", async () => {
    const { calls, confirm } = setup([entry("me:cupones", "Cupones", "me")], {
      orgs: { orgs: [{ id: ORG, name: "Acme", isAdmin: true }], shared: [{ id: "r1", orgId: ORG, kind: "skill", slug: "cupones" }] },
    });
    expect(await screen.findByText("Compartida con Acme")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Eliminar" })));
    expect(screen.getByRole("alert").textContent).toBe("«Cupones» está compartida con Acme: quítala de la organización antes de eliminarla.");
    expect(confirm).not.toHaveBeenCalled();
    expect(calls.skillRemove).not.toHaveBeenCalled();
  });

  it("deletes an unshared skill after the confirmation", async () => {
    const { calls, confirm } = setup([entry("team:a", "A", "team")], { props: { project: { name: "P", path: "/p" } } });
    const button = await screen.findByRole("button", { name: "Eliminar" });
    await act(async () => fireEvent.click(button));
    expect(confirm).toHaveBeenCalledWith(
      expect.objectContaining({ id: "skill-team:a", danger: true, title: "¿Eliminar la skill «A»?", message: "Se borra su carpeta en .savrun/skills/ del proyecto. Esta acción no se puede deshacer." }),
    );
    expect(calls.skillRemove).toHaveBeenCalledWith("/p", "team:a");
  });

  it("saves edited instructions with the description unchanged and one final line break", async () => {
    const { calls } = setup([entry("me:a", "A", "me")]);
    const edit = await screen.findByRole("button", { name: "Editar" });
    fireEvent.click(edit);
    fireEvent.change(screen.getByRole("textbox", { name: "Instrucciones" }), { target: { value: "Nuevo paso  \n\n" } });
    const save = screen.getByRole("button", { name: "Guardar" });
    await act(async () => fireEvent.click(save));
    expect(calls.skillPatch).toHaveBeenCalledWith(null, "me:a", "Cuándo A", "Nuevo paso\n");
    expect(screen.getByText("Nuevo paso")).toBeTruthy();
  });

  it("stops sharing a personal skill in one organization and keeps it here", async () => {
    const { orgs, calls } = setup([entry("me:cupones", "Cupones", "me")], {
      orgs: { orgs: [{ id: ORG, name: "Acme", isAdmin: true }], shared: [{ id: "r1", orgId: ORG, kind: "skill", slug: "cupones" }] },
    });
    const stop = await screen.findByRole("button", { name: "Quitar de Acme" });
    await act(async () => fireEvent.click(stop));
    expect(orgs.deleteSharedRow).toHaveBeenCalledWith("r1");
    expect(calls.skillRemove).not.toHaveBeenCalled();
  });

  const adminOrgSkill = (keep?: Spies["orgSkillKeep"]) =>
    setup([entry(`org:${ORG}:revision`, "Revisión", "org", { org: ORG })], {
      orgs: { orgs: [{ id: ORG, name: "Acme", isAdmin: true }], shared: [{ id: "r1", orgId: ORG, kind: "skill", slug: "revision" }] },
      calls: keep ? { orgSkillKeep: keep } : {},
    });

  it("keeps a copy before taking a skill out of its organization", async () => {
    const { calls, orgs, confirm } = adminOrgSkill();
    const button = await screen.findByRole("button", { name: "Quitar de la organización" });
    await act(async () => fireEvent.click(button));
    expect(confirm).toHaveBeenCalledWith(expect.objectContaining({ title: "¿Quitar «Revisión» de Acme?", confirmLabel: "Quitar" }));
    expect(calls.orgSkillKeep).toHaveBeenCalledWith(ORG, "revision");
    expect(orgs.deleteSharedRow).toHaveBeenCalledWith("r1");
  });

  it("leaves the row in the organization when the keep fails", async () => {
    const { orgs } = adminOrgSkill(vi.fn(async () => Promise.reject("sin red")));
    const button = await screen.findByRole("button", { name: "Quitar de la organización" });
    await act(async () => fireEvent.click(button));
    expect(orgs.deleteSharedRow).not.toHaveBeenCalled();
    expect(screen.getByRole("alert").textContent).toBe("org: sin red");
  });

  it("shares a personal skill by publishing it, and a failure stays in the dialog", async () => {
    const { calls, share } = setup([entry("me:cupones", "Cupones", "me")], { orgs: { orgs: [{ id: ORG, name: "Acme", isAdmin: true }] } });
    const button = await screen.findByRole("button", { name: "Compartir con Acme…" });
    await act(async () => fireEvent.click(button));
    expect(screen.getByText("Diálogo de compartir Cupones")).toBeTruthy();
    expect(share().already).toEqual({ [ORG]: false });
    await act(async () => void (await share().onShare(ORG)));
    expect(calls.orgSkillPublish).toHaveBeenCalledWith(ORG, "me:cupones", null);
    (calls.orgSkillPublish as ReturnType<typeof vi.fn>).mockRejectedValueOnce("duplicate key");
    await expect(share().onShare(ORG)).rejects.toThrow("org: duplicate key");
  });

  it("opens the share dialog for a skill the drafts review approved", async () => {
    const { drafts, relist } = setup([], { orgs: { orgs: [{ id: ORG, name: "Acme", isAdmin: true }] }, props: { draftsCount: 1, startInDrafts: true } });
    expect(screen.getByText("Revisión de borradores")).toBeTruthy();
    relist([entry("me:a-va", "Ça va", "me")]);
    await act(async () => drafts().onShare("me:a-va"));
    expect(await screen.findByText("Diálogo de compartir Ça va")).toBeTruthy();
  });

  it("highlights the row of a saved skill for 1,800 ms", async () => {
    vi.useFakeTimers();
    const { drafts } = setup([entry("me:a", "A", "me")], { props: { draftsCount: 1, startInDrafts: true } });
    await act(async () => {
      drafts().onSaved("A");
      drafts().onBack();
    });
    const row = () => screen.getAllByText("A")[0]!.closest("button")!;
    expect(row().className).toContain("highlight");
    await act(async () => vi.advanceTimersByTime(HIGHLIGHT_MS - 1));
    expect(row().className).toContain("highlight");
    await act(async () => vi.advanceTimersByTime(1));
    expect(row().className).not.toContain("highlight");
  });

  it("tells a user without an administered organization that sharing needs one", async () => {
    const { drafts, relist, onInfo } = setup([], { props: { draftsCount: 1, startInDrafts: true } });
    relist([entry("me:a-va", "Ça va", "me")]);
    await act(async () => drafts().onShare("me:a-va"));
    await act(async () => undefined);
    expect(onInfo).toHaveBeenCalledWith("Compartir con una organización necesita que seas administrador de alguna.");
  });
});
