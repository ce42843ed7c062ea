import { act, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { organizations } from "../session/orgStore";
import { signedInCalls, USER } from "../test/fakeIpc";
import { flush, readyIpc, renderFrame, TIMERS } from "../test/frameHarness";

beforeEach(() => {
  vi.useFakeTimers({ toFake: [...TIMERS] });
  localStorage.clear();
  organizations.reset();
});

afterEach(() => {
  organizations.reset();
  vi.useRealTimers();
});

it("an invitation marks the settings entry and the account menu, the bell counts it and opens the organizations", async () => {
  const ipc = readyIpc().on("db_request", ({ req }) =>
    req.table === "rpc/savrun_my_invites" ? [{ id: "i1", org_id: "o1", org_name: "Pelmora", role: "member", invited_by: "Beto", members: 2 }] : [],
  );
  const { frame } = await renderFrame(ipc);
  organizations.connect(signedInCalls(ipc));
  await act(() => organizations.refresh(USER.id));

  expect(screen.getByRole("button", { name: "Notificaciones (1)" })).toBeTruthy();
  act(() => frame.dialogs.toggleAccountMenu());
  const menu = screen.getByRole("menu", { name: "Cuenta" });
  expect(within(within(menu).getByRole("menuitem", { name: /Organizaciones/ })).getByRole("img", { name: "Algo nuevo" })).toBeTruthy();
  act(() => frame.dialogs.closeAccountMenu());

  fireEvent.click(screen.getByRole("button", { name: "Notificaciones (1)" }));
  const panel = screen.getByRole("dialog", { name: "Notificaciones" });
  expect(panel.textContent).toContain("Te invitaron a Pelmora como Miembro.");
  fireEvent.click(within(panel).getByRole("button", { name: "Ver organizaciones" }));
  await flush();
  expect(frame.navigation.getSnapshot()).toMatchObject({ screen: "settings", settingsTab: "orgs" });
  const nav = within(screen.getByRole("navigation", { name: "Secciones de ajustes" }));
  expect(within(nav.getByRole("button", { name: /Organizaciones/ })).getByRole("img", { name: "Algo nuevo de tus organizaciones" })).toBeTruthy();
  await flush();
  expect(screen.getByText("Invitaciones para ti")).toBeTruthy();
  expect(screen.getByText(/Invitación de Beto · 2 miembros/)).toBeTruthy();
});

it("a skill an organization shared marks the Skills entry until the section has shown it for 3 seconds", async () => {
  const ORG = "0a1b2c3d-4e5f-4061-8273-9a8b7c6d5e4f";
  const ipc = readyIpc()
    .on("db_request", ({ req }) => {
      if (req.table === "savrun_orgs") return [{ id: ORG, name: "Pelmora", created_at: "2025-01-01" }];
      if (req.table === "savrun_org_members") return [{ org_id: ORG, user_id: USER.id, role: "member" }];
      if (req.table === "savrun_org_skills")
        return [{ id: "r1", org_id: ORG, slug: "revision", name: "Revisión", description: "Antes del PR", agents: [], updated_by: "otro", created_at: "2025-01-02", updated_at: "2025-01-02" }];
      return [];
    })
    .on("org_skills_sync", () => 1)
    .on("skill_drafts_list", () => [])
    .on("skills_list", () => [{ id: `org:${ORG}:revision`, name: "Revisión", description: "Antes del PR", agents: ["claude"], scope: "org", org: ORG, files: [] }])
    .on("skill_read", () => "Lee el diff.");
  localStorage.setItem(`savrun.orgSeen.v2:${USER.id}`, "{}");
  const { frame } = await renderFrame(ipc);
  organizations.connect(signedInCalls(ipc));
  await act(() => organizations.refresh(USER.id));

  act(() => frame.navigation.openSettings("skills"));
  await flush();
  const nav = within(screen.getByRole("navigation", { name: "Secciones de ajustes" }));
  const entry = () => nav.getByRole("button", { name: /Skills/ });
  expect(within(entry()).getByRole("img", { name: "Algo nuevo de tus organizaciones" })).toBeTruthy();
  expect(within(screen.getByRole("group", { name: "De organización · Pelmora" })).getByText("Nueva")).toBeTruthy();
  expect(screen.getByText("Lee el diff.")).toBeTruthy();
  await act(async () => vi.advanceTimersByTime(3_000));
  await flush();
  expect(within(entry()).queryByRole("img", { name: "Algo nuevo de tus organizaciones" })).toBeNull();
  expect(screen.queryByText("Nueva")).toBeNull();
});
