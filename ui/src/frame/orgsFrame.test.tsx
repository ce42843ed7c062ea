import { act, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { organizations } from "../orgs/orgStore";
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
  act(() => frame.toggleAccountMenu());
  const menu = screen.getByRole("menu", { name: "Cuenta" });
  expect(within(within(menu).getByRole("menuitem", { name: /Organizaciones/ })).getByRole("img", { name: "Algo nuevo" })).toBeTruthy();
  act(() => frame.closeAccountMenu());

  fireEvent.click(screen.getByRole("button", { name: "Notificaciones (1)" }));
  const panel = screen.getByRole("dialog", { name: "Notificaciones" });
  expect(panel.textContent).toContain("Te invitaron a Pelmora como Miembro.");
  fireEvent.click(within(panel).getByRole("button", { name: "Ver organizaciones" }));
  await flush();
  expect(frame.getSnapshot()).toMatchObject({ screen: "settings", settingsTab: "orgs" });
  const nav = within(screen.getByRole("navigation", { name: "Secciones de ajustes" }));
  expect(within(nav.getByRole("button", { name: /Organizaciones/ })).getByRole("img", { name: "Algo nuevo" })).toBeTruthy();
  await flush();
  expect(screen.getByText("Invitaciones para ti")).toBeTruthy();
  expect(screen.getByText(/Invitación de Beto · 2 miembros/)).toBeTruthy();
});
