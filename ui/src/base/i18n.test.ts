import { describe, expect, it } from "vitest";
import { lookupMessage, translate } from "./i18n";

describe("translate", () => {
  it("picks the plural form by count with the es-MX rules", () => {
    expect(translate("conteos.agentes", { count: 1 })).toBe("1 agente");
    expect(translate("conteos.agentes", { count: 0 })).toBe("0 agentes");
    expect(translate("conteos.veces", { count: 2 })).toBe("2 veces");
    expect(translate("startup.atencion", { count: 1 })).toBe("1 necesita atención");
  });

  it("refuses a plural pair without a finite count", () => {
    expect(() => translate("conteos.agentes")).toThrow(
      new TypeError("La traducción conteos.agentes requiere count numérico finito"),
    );
    expect(() => translate("conteos.agentes", { count: Number.NaN })).toThrow(TypeError);
    expect(() => translate("conteos.agentes", { count: "1" })).toThrow(TypeError);
  });

  it("refuses a missing key, a key below a leaf and a section as a leaf", () => {
    expect(() => translate("conteos.nada")).toThrow(new Error("Clave de traducción inexistente: conteos.nada"));
    expect(() => translate("common.aceptar.x")).toThrow("Clave de traducción inexistente: common.aceptar.x");
    expect(() => translate("conteos.agentes.uno")).toThrow("Clave de traducción inexistente: conteos.agentes.uno");
    expect(() => translate("toString")).toThrow("Clave de traducción inexistente: toString");
    expect(() => lookupMessage("conteos")).toThrow("Clave de traducción incompleta: conteos");
  });

  it("fills placeholders from text or number values and refuses a missing one", () => {
    expect(translate("errores.BACKEND_TEST_UNEXPECTED_STATUS", { host: "h", estado: 404, extra: "x" })).toBe(
      "h respondió con un estado inesperado (404).",
    );
    expect(() => translate("errores.BACKEND_TEST_UNEXPECTED_STATUS", { host: "h" })).toThrow(
      new TypeError("Falta el parámetro estado en la traducción errores.BACKEND_TEST_UNEXPECTED_STATUS"),
    );
  });
});
