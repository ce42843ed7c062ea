import { describe, expect, it } from "vitest";
import {
  NOT_FOUND, BOARD_PASTES, TARGET_SELECTS, WITHOUT_KEY, WITHOUT_CONFIRM, WITHOUT_LIST, WITHOUT_TICKET, TICKETS_SEVERAL,
  foundKey, targetKeys, confirmTicket, ticketDescription, readKey, readList, normalizeDescription, validarDestino,
} from "./jira";
import type { TarjetaPendiente } from "./pendingItems";

const card: TarjetaPendiente = {
  id: "0e0e0e0e-0000-4000-8000-000000000001", title: "Revisar", summary: "Leer la cláusula", responsible: "Ana",
  due: "No especificado", times: [5, 3725], details: "",
};
const inicio = new Date("2026-03-01T10:00:00Z");

describe("descripcionTicket", () => {
  it("writes the card with its quotes, the default scope and the marker", () => {
    expect(ticketDescription(card, "Junta", inicio, "[00:05] Ana: hola\n\n[62:05] Luis: sí")).toBe(
      "## Objetivo\nLeer la cláusula\n\n## Contexto de la junta\nJunta · 2026-03-01T10:00:00.000Z\n" +
        "Responsable mencionado: Ana\nFecha mencionada: No especificado\nReferencias: [00:05], [62:05]\n\n" +
        "## Fragmentos de referencia\n> [00:05] Ana: hola\n> \n> [62:05] Luis: sí\n\n" +
        "## Alcance por validar\nEste pendiente aún no se ha analizado con el proyecto. Validar alcance, criterios de aceptación y dependencias antes de implementarlo." +
        "\n\n---\nOrigen: Savrun · tarjeta savrun-0e0e0e0e-0000-4000-8000-000000000001",
    );
  });

  it("uses the trimmed details and says when there are no references", () => {
    const d = ticketDescription({ ...card, times: [], details: "  ## Alcance\nx  " }, "J", inicio, "");
    expect(d).toContain("Referencias: No especificadas\n\n## Alcance\nx\n\n---\n");
    expect(d).not.toContain("Fragmentos");
  });
});

describe("Jira answers", () => {
  it.each([
    [{ key: "PROY-1" }, "PROY-1"],
    [{ key: "nope", issue: { key: "A_B2-77" } }, "A_B2-77"],
  ])("reads the key of %j", (v, k) => expect(readKey(v)).toBe(k));

  it.each([
    [null, WITHOUT_TICKET],
    ["PROY-1", WITHOUT_TICKET],
    [{ id: "1" }, WITHOUT_KEY],
    [{ key: "proy-1" }, WITHOUT_KEY],
    [{ issue: "PROY-1" }, WITHOUT_KEY],
  ])("refuses %j", (v, msg) => expect(() => readKey(v)).toThrow(msg));

  it.each([
    [[{ a: 1 }, "x", null], [{ a: 1 }]],
    [{ values: [{ a: 1 }] }, [{ a: 1 }]],
    [{ data: { issues: [{ b: 2 }] } }, [{ b: 2 }]],
    [{ projects: null, issueTypes: [{ c: 3 }] }, [{ c: 3 }]],
  ])("reads the list of %j", (v, list) => expect(readList(v)).toEqual(list));

  it.each([[{ total: 0 }], [null], [{ values: "x" }]])("refuses a list answer %j", (v) => {
    expect(() => readList(v)).toThrow(WITHOUT_LIST);
  });

  const mark = "savrun-abc";
  it.each([
    ["one ticket with the marker", { issues: [{ key: "P-1", description: "x savrun-abc" }, { key: "P-2" }] }, true, "P-1"],
    ["none on a first creation", { issues: [{ key: "P-2" }] }, false, null],
  ])("finds %s", (_n, v, retry, key) => expect(foundKey(v, mark, retry)).toBe(key));

  it.each([
    ["several with the marker", { issues: [{ key: "P-1", d: mark }, { key: "P-2", d: mark }] }, false, TICKETS_SEVERAL],
    ["none while retrying", { issues: [] }, true, NOT_FOUND],
  ])("refuses %s", (_n, v, retry, msg) => expect(() => foundKey(v, mark, retry)).toThrow(msg));

  it("keeps keys to the target's project", () => {
    const d = { cloudId: "c", siteUrl: "", projectKey: "PROY", issueType: "Task", boardUrl: "" };
    expect(() => targetKeys("PROY-3", d, true)).not.toThrow();
    expect(() => targetKeys("PROYX-3", d, true)).toThrow("otro proyecto");
    expect(() => targetKeys("OTRO-3", d, false)).toThrow("no corresponde al destino");
  });
});

describe("normalizarDescripcion", () => {
  const sent = "## Objetivo\nVer [el doc](https://x/y) ﬁn\n```\ncódigo 1\n```\n---\nOrigen: Savrun · tarjeta savrun-1";
  const tree = {
    type: "doc",
    content: [
      { type: "heading", content: [{ type: "text", text: "Objetivo" }] },
      { type: "paragraph", content: [{ type: "text", text: "Ver " }, { type: "text", text: "el doc", marks: [{ type: "link" }] }, { type: "text", text: " fin" }] },
      { type: "codeBlock", content: [{ type: "text", text: "código 1" }] },
      { type: "rule" },
      { type: "paragraph", content: [{ type: "text", text: "Origen: Savrun · tarjeta savrun-1" }] },
    ],
  };

  it("reads a document tree and Markdown to the same words", () => {
    expect(normalizeDescription(sent)).toBe("Objetivo Ver el doc fin código 1 Origen Savrun tarjeta savrun 1");
    expect(normalizeDescription(tree)).toBe(normalizeDescription(sent));
  });

  it("confirms the ticket only when key, title and description match", () => {
    const issue = { key: "P-1", fields: { summary: "T", description: tree } };
    expect(() => confirmTicket(issue, "P-1", "T", sent)).not.toThrow();
    expect(() => confirmTicket({ issue }, "P-1", "T", sent)).not.toThrow();
    expect(() => confirmTicket(issue, "P-2", "T", sent)).toThrow(WITHOUT_CONFIRM);
    expect(() => confirmTicket(issue, "P-1", "T2", sent)).toThrow(WITHOUT_CONFIRM);
    expect(() => confirmTicket(issue, "P-1", "T", `${sent} extra`)).toThrow(WITHOUT_CONFIRM);
    expect(() => confirmTicket(null, "P-1", "T", sent)).toThrow(WITHOUT_CONFIRM);
  });
});

describe("validarDestino", () => {
  const base = {
    cloudId: "c1", projectKey: "PROY", issueType: " Tarea ",
    siteUrl: "https://acme.atlassian.net/", boardUrl: "https://acme.atlassian.net/jira/software/projects/PROY/boards/12?x=1",
  };

  it("keeps the origin, the board's path and the trimmed type", () => {
    expect(validarDestino(base)).toEqual({
      cloudId: "c1", projectKey: "PROY", issueType: "Tarea",
      siteUrl: "https://acme.atlassian.net", boardUrl: "https://acme.atlassian.net/jira/software/projects/PROY/boards/12",
    });
  });

  it.each([
    ["a lower-case key", { projectKey: "abc" }, TARGET_SELECTS],
    ["a key of 33", { projectKey: "A".repeat(33) }, TARGET_SELECTS],
    ["no cloud id", { cloudId: "" }, TARGET_SELECTS],
    ["a blank type", { issueType: "  " }, TARGET_SELECTS],
    ["a board of another key", { boardUrl: "https://acme.atlassian.net/jira/software/projects/OTRO/boards/12" }, BOARD_PASTES],
    ["a board of a longer key", { boardUrl: "https://acme.atlassian.net/jira/software/projects/PROYX/boards/12" }, BOARD_PASTES],
    ["a board id that is not digits", { boardUrl: "https://acme.atlassian.net/jira/software/projects/PROY/boards/12a" }, BOARD_PASTES],
    ["http", { siteUrl: "http://acme.atlassian.net", boardUrl: "http://acme.atlassian.net/jira/software/projects/PROY/boards/1" }, BOARD_PASTES],
    ["a user name on the board", { boardUrl: "https://eve@acme.atlassian.net/jira/software/projects/PROY/boards/12" }, BOARD_PASTES],
    ["a password on the site", { siteUrl: "https://a:b@acme.atlassian.net" }, BOARD_PASTES],
    ["another host for the board", { boardUrl: "https://otra.atlassian.net/jira/software/projects/PROY/boards/12" }, BOARD_PASTES],
    ["a site outside the domain", { siteUrl: "https://acme.atlassian.net.evil.com", boardUrl: "https://acme.atlassian.net.evil.com/projects/PROY/boards/1" }, BOARD_PASTES],
    ["the bare domain", { siteUrl: "https://atlassian.net", boardUrl: "https://atlassian.net/projects/PROY/boards/1" }, BOARD_PASTES],
    ["not a URL", { boardUrl: "tablero" }, BOARD_PASTES],
  ])("refuses %s", (_n, over, msg) => {
    expect(() => validarDestino({ ...base, ...over })).toThrow(msg);
  });
});
