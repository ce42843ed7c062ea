import { describe, expect, it } from "vitest";
import { errores } from "./errorMessages";
import { lookupMessage } from "./i18n";
import { NATIVE_ERROR_CODES } from "./nativeCodes";

// The named values the native side attaches to its errors.
const NATIVE_PARAM_NAMES = new Set(
  ("motivo estado agente archivo host carpeta resultado campo path maximo nivel modelo frecuencia dispositivo " +
    "sistema proceso pid variable servidor servidor_anterior version minima id modo comando sesion cli capacidad " +
    "codigo raiz nombre commit opciones detalle cantidad ruta horas formato real declarada").split(" "),
);

describe("error catalog", () => {
  it("has an entry for every code the native side can raise", () => {
    const missing = NATIVE_ERROR_CODES.filter((code) => !Object.prototype.hasOwnProperty.call(errores, code));
    expect(missing).toEqual([]);
  });

  it("every entry is a text reachable by its key and uses only native parameter names", () => {
    for (const [code, text] of Object.entries(errores)) {
      expect(code).toMatch(/^[A-Z][A-Z0-9]*(_[A-Z0-9]+)+$/);
      expect(lookupMessage(`errores.${code}`)).toBe(text);
      for (const [, name] of text.matchAll(/\{([^{}]+)\}/g)) {
        expect(NATIVE_PARAM_NAMES.has(name!), `${code} uses {${name}}`).toBe(true);
      }
    }
  });
});
