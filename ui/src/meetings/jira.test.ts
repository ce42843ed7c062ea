import { describe, expect, it } from "vitest";
import {
  NO_ENCONTRADO, PEGA_TABLERO, SELECCIONA_DESTINO, SIN_CLAVE, SIN_CONFIRMAR, SIN_LISTA, SIN_TICKET, VARIOS_TICKETS,
  claveHallada, clavesDelDestino, confirmarTicket, descripcionTicket, leerClave, leerLista, normalizarDescripcion, validarDestino,
} from "./jira";
import type { TarjetaPendiente } from "./pendingItems";

const card: TarjetaPendiente = {
  id: "0e0e0e0e-0000-4000-8000-000000000001", title: "Revisar", summary: "Leer la cláusula", responsible: "Ana",
  due: "No especificado", times: [5, 3725], details: "",
};
const inicio = new Date("2026-03-01T10:00:00Z");

describe("descripcionTicket", () => {
  it("writes the card with its quotes, the default scope and the marker", () => {
    expect(descripcionTicket(card, "Junta", inicio, "[00:05] Ana: hola\n\n[62:05] Luis: sí")).toBe(
      "## Objetivo\nLeer la cláusula\n\n## Contexto de la junta\nJunta · 2026-03-01T10:00:00.000Z\n" +
        "Responsable mencionado: Ana\nFecha mencionada: No especificado\nReferencias: [00:05], [62:05]\n\n" +
        "## Fragmentos de referencia\n> [00:05] Ana: hola\n> \n> [62:05] Luis: sí\n\n" +
        "## Alcance por validar\nEste pendiente aún no se ha analizado con el proyecto. Validar alcance, criterios de aceptación y dependencias antes de implementarlo." +
        "\n\n---\nOrigen: Savrun · tarjeta savrun-0e0e0e0e-0000-4000-8000-000000000001",
    );
  });

  it("uses the trimmed details and says when there are no references", () => {
    const d = descripcionTicket({ ...card, times: [], details: "  ## Alcance\nx  " }, "J", inicio, "");
    expect(d).toContain("Referencias: No especificadas\n\n## Alcance\nx\n\n---\n");
    expect(d).not.toContain("Fragmentos");
  });
});

describe("Jira answers", () => {
  it.each([
    [{ key: "PROY-1" }, "PROY-1"],
    [{ key: "nope", issue: { key: "A_B2-77" } }, "A_B2-77"],
  ])("reads the key of %j", (v, k) => expect(leerClave(v)).toBe(k));

  it.each([
    [null, SIN_TICKET],
    ["PROY-1", SIN_TICKET],
    [{ id: "1" }, SIN_CLAVE],
    [{ key: "proy-1" }, SIN_CLAVE],
    [{ issue: "PROY-1" }, SIN_CLAVE],
  ])("refuses %j", (v, msg) => expect(() => leerClave(v)).toThrow(msg));

  it.each([
    [[{ a: 1 }, "x", null], [{ a: 1 }]],
    [{ values: [{ a: 1 }] }, [{ a: 1 }]],
    [{ data: { issues: [{ b: 2 }] } }, [{ b: 2 }]],
    [{ projects: null, issueTypes: [{ c: 3 }] }, [{ c: 3 }]],
  ])("reads the list of %j", (v, lista) => expect(leerLista(v)).toEqual(lista));

  it.each([[{ total: 0 }], [null], [{ values: "x" }]])("refuses a list answer %j", (v) => {
    expect(() => leerLista(v)).toThrow(SIN_LISTA);
  });

  const marca = "savrun-abc";
  it.each([
    ["one ticket with the marker", { issues: [{ key: "P-1", description: "x savrun-abc" }, { key: "P-2" }] }, true, "P-1"],
    ["none on a first creation", { issues: [{ key: "P-2" }] }, false, null],
  ])("finds %s", (_n, v, retry, key) => expect(claveHallada(v, marca, retry)).toBe(key));

  it.each([
    ["several with the marker", { issues: [{ key: "P-1", d: marca }, { key: "P-2", d: marca }] }, false, VARIOS_TICKETS],
    ["none while retrying", { issues: [] }, true, NO_ENCONTRADO],
  ])("refuses %s", (_n, v, retry, msg) => expect(() => claveHallada(v, marca, retry)).toThrow(msg));

  it("keeps keys to the target's project", () => {
    const d = { cloudId: "c", siteUrl: "", projectKey: "PROY", issueType: "Task", boardUrl: "" };
    expect(() => clavesDelDestino("PROY-3", d, true)).not.toThrow();
    expect(() => clavesDelDestino("PROYX-3", d, true)).toThrow("otro proyecto");
    expect(() => clavesDelDestino("OTRO-3", d, false)).toThrow("no corresponde al destino");
  });
});

describe("normalizarDescripcion", () => {
  const enviada = "## Objetivo\nVer [el doc](https://x/y) ﬁn\n```\ncódigo 1\n```\n---\nOrigen: Savrun · tarjeta savrun-1";
  const arbol = {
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
    expect(normalizarDescripcion(enviada)).toBe("Objetivo Ver el doc fin código 1 Origen Savrun tarjeta savrun 1");
    expect(normalizarDescripcion(arbol)).toBe(normalizarDescripcion(enviada));
  });

  it("confirms the ticket only when key, title and description match", () => {
    const issue = { key: "P-1", fields: { summary: "T", description: arbol } };
    expect(() => confirmarTicket(issue, "P-1", "T", enviada)).not.toThrow();
    expect(() => confirmarTicket({ issue }, "P-1", "T", enviada)).not.toThrow();
    expect(() => confirmarTicket(issue, "P-2", "T", enviada)).toThrow(SIN_CONFIRMAR);
    expect(() => confirmarTicket(issue, "P-1", "T2", enviada)).toThrow(SIN_CONFIRMAR);
    expect(() => confirmarTicket(issue, "P-1", "T", `${enviada} extra`)).toThrow(SIN_CONFIRMAR);
    expect(() => confirmarTicket(null, "P-1", "T", enviada)).toThrow(SIN_CONFIRMAR);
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
    ["a lower-case key", { projectKey: "abc" }, SELECCIONA_DESTINO],
    ["a key of 33", { projectKey: "A".repeat(33) }, SELECCIONA_DESTINO],
    ["no cloud id", { cloudId: "" }, SELECCIONA_DESTINO],
    ["a blank type", { issueType: "  " }, SELECCIONA_DESTINO],
    ["a board of another key", { boardUrl: "https://acme.atlassian.net/jira/software/projects/OTRO/boards/12" }, PEGA_TABLERO],
    ["a board of a longer key", { boardUrl: "https://acme.atlassian.net/jira/software/projects/PROYX/boards/12" }, PEGA_TABLERO],
    ["a board id that is not digits", { boardUrl: "https://acme.atlassian.net/jira/software/projects/PROY/boards/12a" }, PEGA_TABLERO],
    ["http", { siteUrl: "http://acme.atlassian.net", boardUrl: "http://acme.atlassian.net/jira/software/projects/PROY/boards/1" }, PEGA_TABLERO],
    ["a user name on the board", { boardUrl: "https://eve@acme.atlassian.net/jira/software/projects/PROY/boards/12" }, PEGA_TABLERO],
    ["a password on the site", { siteUrl: "https://a:b@acme.atlassian.net" }, PEGA_TABLERO],
    ["another host for the board", { boardUrl: "https://otra.atlassian.net/jira/software/projects/PROY/boards/12" }, PEGA_TABLERO],
    ["a site outside the domain", { siteUrl: "https://acme.atlassian.net.evil.com", boardUrl: "https://acme.atlassian.net.evil.com/projects/PROY/boards/1" }, PEGA_TABLERO],
    ["the bare domain", { siteUrl: "https://atlassian.net", boardUrl: "https://atlassian.net/projects/PROY/boards/1" }, PEGA_TABLERO],
    ["not a URL", { boardUrl: "tablero" }, PEGA_TABLERO],
  ])("refuses %s", (_n, over, msg) => {
    expect(() => validarDestino({ ...base, ...over })).toThrow(msg);
  });
});
