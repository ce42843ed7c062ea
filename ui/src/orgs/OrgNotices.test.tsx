import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { DbRequest } from "../ipc/commands";
import { FakeIpc, signedInCalls } from "../test/fakeIpc";
import { orgColor, type OrgSummary } from "../session/orgData";
import { FreshToast, NotificationBell, OriginTag, ShareDialog } from "./OrgNotices";
import { organizations, SEEN_KEY } from "../session/orgStore";

const ME = "u1";
const summary = (id: string, isAdmin: boolean, members = 2): OrgSummary => ({
  id,
  name: `Org ${id}`,
  color: orgColor(id),
  initial: "O",
  role: isAdmin ? "admin" : "member",
  isAdmin,
  members,
});

/** The user is a member of o1, which shares `skills` skills and `servers` MCP servers published by someone else. */
async function loadStore(opts: { skills: number; servers: number; invites?: number }) {
  const ipc = new FakeIpc();
  ipc.on("db_request", ({ req }: { req: DbRequest }) => {
    switch (req.table) {
      case "savrun_orgs":
        return [{ id: "o1", name: "Pelmora" }];
      case "savrun_org_members":
        return [{ org_id: "o1", user_id: ME, role: "member" }];
      case "savrun_org_skills":
        return Array.from({ length: opts.skills }, (_, i) => ({ id: `s${i}`, org_id: "o1", name: `skill${i}`, updated_by: "u2", updated_at: "v1", created_at: "2024-01-01" }));
      case "savrun_org_mcp":
        return Array.from({ length: opts.servers }, (_, i) => ({ id: `m${i}`, org_id: "o1", name: `srv${i}`, transport: "http", url: "https://x", updated_by: "u2", created_at: "2024-01-01" }));
      case "rpc/savrun_my_invites":
        return Array.from({ length: opts.invites ?? 0 }, (_, i) => ({ id: `i${i}`, org_id: `x${i}`, org_name: `Otra${i}`, role: "member", members: 1 }));
    }
    return [];
  });
  organizations.reset();
  organizations.connect(signedInCalls(ipc));
  localStorage.setItem(SEEN_KEY + ME, "{}");
  await organizations.refresh(ME);
  return ipc;
}

beforeEach(() => localStorage.clear());

describe("origin tag", () => {
  it.each([
    ["a personal item", { type: "me" }, "Tuya"],
    ["a project's item", { type: "project" }, "Del proyecto"],
    ["an organization's item", { type: "org", org: summary("o1", false) }, "De Org o1"],
    ["an organization's item before its organization loaded", { type: "org-unknown" }, ""],
  ])("%s reads %j", (_name, origin, text) => {
    const { container } = render(<OriginTag origin={origin} />);
    const shown = (container.textContent ?? "").trim();
    if (text === "") expect(shown).toBe("");
    else expect(shown.endsWith(text)).toBe(true);
  });
});

describe("share dialog", () => {
  it("without an administered organization nothing can be chosen and Compartir is disabled", () => {
    render(<ShareDialog itemName="fs" kind="mcp" orgs={[summary("a", false)]} already={{}} onShare={vi.fn()} onClose={vi.fn()} />);
    expect(screen.getByText("Solo administradores pueden compartir")).toBeTruthy();
    expect((screen.getByRole("radio") as HTMLInputElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Compartir" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("preselects the first eligible organization, shares and closes 1400 ms later; a failure shows as received", async () => {
    vi.useFakeTimers();
    try {
      const onClose = vi.fn();
      const onShare = vi.fn().mockRejectedValueOnce(new Error("Ya está compartido con esa organización.")).mockResolvedValue(undefined);
      render(<ShareDialog itemName="rev" kind="skill" orgs={[summary("a", true), summary("b", true)]} already={{ a: true }} onShare={onShare} onClose={onClose} />);
      expect(screen.getByRole("dialog", { name: "Compartir «rev»" }).textContent).toContain("Elige con qué organización compartir esta skill.");
      expect(screen.getByText("Ya está compartida aquí")).toBeTruthy();
      fireEvent.click(screen.getByRole("button", { name: "Compartir" }));
      await act(async () => {});
      expect(onShare).toHaveBeenCalledWith("b");
      expect(screen.getByRole("alert").textContent).toBe("Ya está compartido con esa organización.");
      fireEvent.click(screen.getByRole("button", { name: "Compartir" }));
      await act(async () => {});
      expect(screen.getByText("Compartida con Org b ✓")).toBeTruthy();
      act(() => vi.advanceTimersByTime(1399));
      expect(onClose).not.toHaveBeenCalled();
      act(() => vi.advanceTimersByTime(1));
      expect(onClose).toHaveBeenCalledTimes(1);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("bell and toast", () => {
  it("twelve notifications show 9+", async () => {
    await loadStore({ skills: 5, servers: 4, invites: 3 });
    render(<NotificationBell onView={vi.fn()} onOpenOrg={vi.fn()} />);
    const bell = screen.getByRole("button", { name: "Notificaciones (12)" });
    expect(bell.textContent).toContain("9+");
  });

  it("after dismissing the toast the next newest shows; Ver marks the kind seen and the bell drops by their number", async () => {
    await loadStore({ skills: 2, servers: 3 });
    const onView = vi.fn();
    render(
      <>
        <NotificationBell onView={vi.fn()} onOpenOrg={vi.fn()} />
        <FreshToast onView={onView} />
      </>,
    );
    const toast = () => screen.getByRole("status");
    expect(toast().textContent).toContain("Pelmora publicó srv2");
    expect(toast().textContent).toContain("Servidor MCP · agrégalo");
    fireEvent.click(within(toast()).getByRole("button", { name: "Cerrar" }));
    expect(toast().textContent).toContain("Pelmora publicó srv1");
    expect(screen.getByRole("button", { name: "Notificaciones (5)" })).toBeTruthy();
    fireEvent.click(within(toast()).getByRole("button", { name: "Ver" }));
    expect(onView).toHaveBeenCalledWith("mcp");
    expect(screen.getByRole("button", { name: "Notificaciones (2)" })).toBeTruthy();
    expect(toast().textContent).toContain("Pelmora publicó skill1");
    expect(toast().textContent).toContain("Skill · ya la tienes");
  });

  it("the panel lists invitations and news, and answering an invitation refreshes and opens the organizations", async () => {
    const ipc = await loadStore({ skills: 1, servers: 0, invites: 1 });
    const onOpenOrg = vi.fn();
    render(<NotificationBell onView={vi.fn()} onOpenOrg={onOpenOrg} />);
    fireEvent.click(screen.getByRole("button", { name: "Notificaciones (2)" }));
    const panel = screen.getByRole("dialog", { name: "Notificaciones" });
    expect(panel.textContent).toContain("Te invitaron a Otra0 como Miembro.");
    expect(panel.textContent).toContain("De un administrador · 1 miembro");
    expect(panel.textContent).toContain("Pelmora publicó skill0.");
    fireEvent.click(within(panel).getByRole("tab", { name: /Invitaciones/ }));
    expect(panel.textContent).not.toContain("publicó");
    fireEvent.click(within(panel).getByRole("button", { name: "Aceptar" }));
    await act(async () => {});
    expect(ipc.callsOf("db_request").some((c) => c.req.table === "rpc/savrun_org_accept")).toBe(true);
    expect(onOpenOrg).toHaveBeenCalled();
  });
});
