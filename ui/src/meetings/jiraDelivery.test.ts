import { describe, expect, it } from "vitest";
import type { JiraRequest } from "../ipc/commands";
import { FakeIpc, IDENTITY, signedInCalls } from "../test/fakeIpc";
import type { MeetingsHost } from "./meetingsFace";
import { pendingItemsHost } from "./PendingItemsPanel";
import { enviarTarjeta, connectedJira, nothingReachedJira, type CallJira } from "./jiraDelivery";
import { NOT_FOUND, BOARD_PASTES, TICKETS_SEVERAL } from "./jira";
import type { TarjetaPendiente } from "./pendingItems";

const ENDPOINT = "https://mcp.atlassian.com/v1/mcp/authv2";
const TARGET = {
  cloudId: "c1",
  siteUrl: "https://equipo.atlassian.net",
  projectKey: "PROJ",
  issueType: "Tarea",
  boardUrl: "https://equipo.atlassian.net/jira/software/projects/PROJ/boards/1",
};
const CARD: TarjetaPendiente = {
  id: "3f2504e0-4f89-41d3-9a0c-0305e82c3301",
  title: "Presupuesto",
  summary: "Mandar el presupuesto.",
  responsible: "Ana",
  due: "viernes",
  times: [5],
  details: "",
};
const MARKER = `savrun-${CARD.id}`;
const DESC = `## Objetivo\nMandar el presupuesto.\n\n---\nOrigen: Savrun · tarjeta ${MARKER}`;

/** Jira as the connector answers it, with its issues in memory; `create` may lose its answer. */
function jiraFake(opts: { createTimesOut?: boolean; extra?: unknown[] } = {}) {
  const issues = new Map<string, { summary: string; description: string }>();
  const calls: JiraRequest[] = [];
  const jira: CallJira = async (r) => {
    calls.push(r);
    switch (r.operation) {
      case "find":
        return {
          issues: [
            ...[...issues].filter(([, f]) => f.description.includes(r.marker!)).map(([key, fields]) => ({ key, fields })),
            ...(opts.extra ?? []),
          ],
        };
      case "create": {
        const key = `${r.projectKey}-${issues.size + 1}`;
        issues.set(key, { summary: r.title!, description: r.description! });
        if (opts.createTimesOut) throw new Error("[JIRA_TIMEOUT] Jira no respondió a tiempo");
        return { id: "10001", key };
      }
      case "update":
        issues.set(r.issueKey!, { summary: r.title!, description: r.description! });
        return null;
      case "issue": {
        const f = issues.get(r.issueKey!);
        return f ? { key: r.issueKey, fields: f } : null;
      }
      default:
        throw new Error("no");
    }
  };
  return { jira, calls, issues };
}

describe("sending a card to Jira", () => {
  it("creates the ticket with the card's marker and confirms what Jira stored", async () => {
    const j = jiraFake();
    expect(await enviarTarjeta(j.jira, CARD, TARGET, DESC, false)).toBe("PROJ-1");
    expect(j.calls.map((c) => c.operation)).toEqual(["find", "create", "issue"]);
    expect(j.calls[1]).toMatchObject({ cloudId: "c1", projectKey: "PROJ", issueType: "Tarea", title: "Presupuesto", marker: MARKER });
  });

  it("after a creation that timed out, finds the ticket by its marker and updates it instead of creating another", async () => {
    const j = jiraFake({ createTimesOut: true });
    const lost = await enviarTarjeta(j.jira, CARD, TARGET, DESC, false).catch((e: unknown) => e);
    expect(nothingReachedJira(lost)).toBe(false);

    const edited = { ...CARD, title: "Presupuesto final" };
    expect(await enviarTarjeta(j.jira, edited, TARGET, DESC, true)).toBe("PROJ-1");
    expect(j.calls.slice(2).map((c) => c.operation)).toEqual(["find", "update", "issue"]);
    expect(j.issues.size).toBe(1);
    expect(j.issues.get("PROJ-1")!.summary).toBe("Presupuesto final");
  });

  it("refuses to create again when a retried creation finds no ticket", async () => {
    const j = jiraFake();
    await expect(enviarTarjeta(j.jira, CARD, TARGET, DESC, true)).rejects.toThrow(NOT_FOUND);
    expect(j.calls.map((c) => c.operation)).toEqual(["find"]);
  });

  it("refuses when several tickets carry the marker", async () => {
    const j = jiraFake({ extra: [{ key: "PROJ-8", fields: { description: MARKER } }, { key: "PROJ-9", fields: { description: MARKER } }] });
    await expect(enviarTarjeta(j.jira, CARD, TARGET, DESC, true)).rejects.toThrow(TICKETS_SEVERAL);
  });

  it("counts a bad target or a failed lookup as nothing sent", async () => {
    const j = jiraFake();
    const bad = await enviarTarjeta(j.jira, CARD, { ...TARGET, siteUrl: "http://equipo.atlassian.net" }, DESC, false).catch((e: unknown) => e);
    expect(bad).toMatchObject({ message: BOARD_PASTES });
    expect(nothingReachedJira(bad)).toBe(true);
    const lookup = await enviarTarjeta(async () => Promise.reject(new Error("caído")), CARD, TARGET, DESC, false).catch((e: unknown) => e);
    expect(nothingReachedJira(lookup)).toBe(true);
  });

  it("updates a ticketed card without looking it up, and refuses one linked to another project", async () => {
    const j = jiraFake();
    j.issues.set("PROJ-4", { summary: "x", description: "y" });
    const ticket = { key: "PROJ-4", target: TARGET, synced: "" };
    expect(await enviarTarjeta(j.jira, { ...CARD, ticket }, TARGET, DESC, false)).toBe("PROJ-4");
    expect(j.calls.map((c) => c.operation)).toEqual(["update", "issue"]);
    await expect(enviarTarjeta(j.jira, { ...CARD, ticket: { ...ticket, key: "OTRO-4" } }, TARGET, DESC, false)).rejects.toThrow(
      "El ticket vinculado no corresponde al destino guardado.",
    );
  });
});

describe("whether Jira is connected", () => {
  it.each([
    ["an enabled atlassian server at the built-in endpoint", [{ name: "atlassian", url: ENDPOINT, enabled: true }], true],
    ["one without an enabled flag (enabled by default)", [{ name: "atlassian", url: ENDPOINT }], true],
    ["a disabled one", [{ name: "atlassian", url: ENDPOINT, enabled: false }], false],
    ["one at another address", [{ name: "atlassian", url: "https://evil.example/v1/mcp/authv2" }], false],
    ["a server of another name at the endpoint", [{ name: "jira", url: ENDPOINT }], false],
    ["no servers", [], false],
    ["a damaged setting", "atlassian", false],
  ])("%s", (_name, servers, connected) => {
    expect(connectedJira(servers, ENDPOINT)).toBe(connected);
  });
});

describe("the meeting's board", () => {
  const meeting = { proyectoId: "p1", projectName: "Tienda", clave: "k", titulo: "Ventas", final: true, lineas: [], inicio: 0, duracion: 60 };
  const host = (jira: MeetingsHost["jira"]): MeetingsHost => {
    const ipc = new FakeIpc();
    ipc.on("jira_call", () => ({ issues: [] }));
    return {
      calls: signedInCalls(ipc),
      proyecto: { id: "p1", nombre: "Tienda" },
      user: null,
      keepAudio: false,
      setKeepAudio: () => undefined,
      goToMeetings: () => undefined,
      projectName: () => "Tienda",
      jira,
    };
  };

  it.each([
    ["without Jira", undefined],
    ["with Jira not connected", { connected: () => false, target: () => null, saveTarget: () => undefined }],
  ])("refuses %s, as nothing sent", async (_name, jira) => {
    const failure = await pendingItemsHost(host(jira), IDENTITY, meeting).board(CARD, TARGET, DESC, false).catch((e: unknown) => e);
    expect(failure).toMatchObject({ message: "Conecta Jira en Ajustes → Conectores." });
    expect(nothingReachedJira(failure)).toBe(true);
  });
});
