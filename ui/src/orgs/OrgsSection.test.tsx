import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import type { DbRequest } from "../ipc/commands";
import { FakeIpc, signedInCalls } from "../test/fakeIpc";
import { organizations } from "../session/orgStore";
import { OrgsSection } from "./OrgsSection";

const ME = "u1";

interface World {
  orgs: Array<{ id: string; name: string }>;
  members: Array<{ org_id: string; user_id: string; role: string; email: string; name: string }>;
  invites: Array<{ id: string; org_id: string; email: string; role: string; created_at: string }>;
  fail?: Record<string, string>;
}

function setUp(world: World) {
  const ipc = new FakeIpc();
  ipc.on("db_request", ({ req }: { req: DbRequest }) => {
    const failure = world.fail?.[req.table];
    if (failure) throw failure;
    switch (req.table) {
      case "savrun_orgs":
        return world.orgs;
      case "savrun_org_members":
        return world.members;
      case "rpc/savrun_org_people":
        return world.members.filter((m) => m.org_id === (req.body as { org: string }).org);
      case "savrun_org_invites":
        return world.invites;
      case "rpc/savrun_org_create":
        return "o-new";
    }
    return [];
  });
  localStorage.clear();
  organizations.reset();
  organizations.connect(signedInCalls(ipc));
  const sent = (table: string) => ipc.callsOf("db_request").filter((c) => c.req.table === table);
  return { ipc, sent };
}

const member = (org_id: string, user_id: string, role: string, email = `${user_id}@x.mx`, name = "") => ({ org_id, user_id, role, email, name });

async function openOrg(name: string) {
  fireEvent.click(await screen.findByRole("button", { name: new RegExp(name) }));
  await screen.findByRole("tab", { name: /Miembros/ });
}

beforeEach(() => localStorage.clear());

describe("leaving and roles", () => {
  it("the only administrator of three cannot leave and sees why, without a dialog", async () => {
    setUp({ orgs: [{ id: "o1", name: "Pelmora" }], members: [member("o1", ME, "admin"), member("o1", "u2", "member"), member("o1", "u3", "member")], invites: [] });
    render(<OrgsSection userId={ME} />);
    await openOrg("Pelmora");
    await screen.findByText("u2@x.mx");
    fireEvent.click(screen.getByRole("button", { name: "Salir de la organización" }));
    expect(screen.getByRole("alert").textContent).toContain("Debe quedar al menos un administrador: nombra a otro antes de salir.");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("alone, the leave dialog warns that everything is deleted; leaving removes oneself", async () => {
    const { sent } = setUp({ orgs: [{ id: "o1", name: "Pelmora" }], members: [member("o1", ME, "admin")], invites: [] });
    render(<OrgsSection userId={ME} />);
    await openOrg("Pelmora");
    await screen.findByText("u1@x.mx");
    fireEvent.click(screen.getByRole("button", { name: "Salir de la organización" }));
    const dialog = screen.getByRole("dialog", { name: "¿Salir de Pelmora?" });
    expect(dialog.textContent).toContain("Eres la única persona aquí: al salir, la organización y todo lo que comparte se borran.");
    fireEvent.click(within(dialog).getByRole("button", { name: "Salir" }));
    await waitFor(() => expect(sent("rpc/savrun_org_remove")[0]!.req.body).toEqual({ org: "o1", member: ME }));
  });

  it("demoting the last administrator is refused without a call; a backend refusal names the action", async () => {
    const { sent } = setUp({
      orgs: [{ id: "o1", name: "Pelmora" }],
      members: [member("o1", ME, "admin"), member("o1", "u2", "member")],
      invites: [],
      fail: { "rpc/savrun_org_set_role": "Debe quedar al menos un administrador" },
    });
    render(<OrgsSection userId={ME} />);
    await openOrg("Pelmora");
    await screen.findByText("u2@x.mx");
    const [mine, theirs] = screen.getAllByRole("combobox", { name: "Rol" });
    fireEvent.change(mine!, { target: { value: "member" } });
    expect(screen.getByRole("alert").textContent).toContain("Debe quedar al menos un administrador: nombra a otro antes de cambiar este rol.");
    expect(sent("rpc/savrun_org_set_role")).toHaveLength(0);
    fireEvent.change(theirs!, { target: { value: "admin" } });
    await waitFor(() => expect(sent("rpc/savrun_org_set_role")).toHaveLength(1));
    // Each person keeps their own error: the refused demotion and the backend's refusal.
    await waitFor(() => expect(screen.getAllByText(/antes de cambiar este rol\./)).toHaveLength(2));
  });

  it("a member sees no role selectors, no Quitar, no Invitar and read-only shared items", async () => {
    const { ipc } = setUp({ orgs: [{ id: "o1", name: "Pelmora" }], members: [member("o1", ME, "member"), member("o1", "u2", "admin")], invites: [] });
    ipc.on("db_request", ({ req }) => {
      if (req.table === "savrun_org_skills") return [{ id: "s1", org_id: "o1", name: "Revisión", agents: ["claude", "otro"], updated_by: "u2", updated_at: "v" }];
      if (req.table === "savrun_orgs") return [{ id: "o1", name: "Pelmora" }];
      if (req.table === "savrun_org_members" || req.table === "rpc/savrun_org_people")
        return [member("o1", ME, "member"), member("o1", "u2", "admin", "beto@x.mx", "Beto Ruiz")];
      return [];
    });
    render(<OrgsSection userId={ME} />);
    await openOrg("Pelmora");
    await screen.findByText("beto@x.mx");
    expect(screen.queryByRole("combobox", { name: "Rol" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Quitar" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Invitar" })).toBeNull();
    expect(screen.getByText(/Solo los administradores pueden invitar personas o cambiar roles\./)).toBeTruthy();
    fireEvent.click(screen.getByRole("tab", { name: /Compartido/ }));
    expect(screen.getByText(/Solo lectura/)).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Quitar de la organización" })).toBeNull();
    expect(screen.getByText(/Publicó Beto Ruiz/)).toBeTruthy();
    expect(screen.getByText("otro")).toBeTruthy();
  });
});

describe("creating and inviting", () => {
  it("a name differing only in letter case is refused; a new one is created and opened", async () => {
    const { sent } = setUp({ orgs: [{ id: "o1", name: "Pelmora" }], members: [member("o1", ME, "admin")], invites: [] });
    render(<OrgsSection userId={ME} />);
    fireEvent.click(await screen.findByRole("button", { name: "Crear organización" }));
    const field = screen.getByPlaceholderText("Por ejemplo, Pelmora");
    fireEvent.change(field, { target: { value: "  PELMORA " } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(screen.getByRole("alert").textContent).toContain("Ya perteneces a una organización con ese nombre.");
    fireEvent.change(field, { target: { value: "" } });
    fireEvent.click(screen.getByRole("button", { name: "Crear" }));
    expect(screen.getByRole("alert").textContent).toContain("Escribe un nombre para tu organización.");
    expect(sent("rpc/savrun_org_create")).toHaveLength(0);
    fireEvent.change(field, { target: { value: " Otra " } });
    fireEvent.click(screen.getByRole("button", { name: "Crear" }));
    await waitFor(() => expect(sent("rpc/savrun_org_create")[0]!.req.body).toEqual({ org_name: "Otra" }));
  });

  it.each([
    ["a@b.c", "Revisa el correo: parece incompleto."],
    [" U2@X.MX ", "Esa persona ya es miembro de Pelmora."],
    ["pend@x.mx", "Ya hay una invitación pendiente para ese correo."],
    ["nuevo@x.mx", "Esa persona ya es miembro de Pelmora."],
  ])("inviting %s shows %s", async (email, shown) => {
    const { sent } = setUp({
      orgs: [{ id: "o1", name: "Pelmora" }],
      members: [member("o1", ME, "admin"), member("o1", "u2", "member")],
      invites: [{ id: "i1", org_id: "o1", email: "pend@x.mx", role: "member", created_at: new Date().toISOString() }],
      fail: { "rpc/savrun_org_invite": "Esa persona ya es miembro" },
    });
    render(<OrgsSection userId={ME} />);
    await openOrg("Pelmora");
    await screen.findByText("pend@x.mx");
    fireEvent.click(screen.getByRole("button", { name: "Invitar" }));
    const dialog = screen.getByRole("dialog", { name: "Invitar a Pelmora" });
    fireEvent.change(within(dialog).getByRole("textbox"), { target: { value: email } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Enviar invitación" }));
    expect((await within(dialog).findByRole("alert")).textContent).toContain(shown);
    expect(sent("rpc/savrun_org_invite")).toHaveLength(email === "nuevo@x.mx" ? 1 : 0);
  });
});
