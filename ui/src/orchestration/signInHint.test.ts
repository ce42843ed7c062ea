import { describe, expect, it } from "vitest";
import { asksToSignInAgain } from "./signInHint";

describe("the re-login rule", () => {
  it.each([
    ["HTTP 401 del servidor", true],
    ["status=401", true],
    ["código 4010", false],
    ["error 14011", false],
    ["AUTHREQUIRED: sign in", true],
    ["error: Invalid_Token", true],
    ["www_authenticate: Bearer", true],
    ["LOGIN REQUIRED", true],
    ["Vuelve a Inicia Sesion en Jira", true],
    ["inicia sesión otra vez", true],
    ["INICIA SESIÓN", true],
    ["No se encontró el archivo", false],
    ["La conexión con «atlassian» venció; vuelve a conectarla en Ajustes → Conectores", true],
  ])("%s → %s", (text, expected) => {
    expect(asksToSignInAgain(text)).toBe(expected);
  });
});
