import { describe, expect, it } from "vitest";
import { describeFailure, describeAttempt, errorParams, failure, failureCode, failureIs, IN_ORGANIZATION } from "./errors";

const P = "\n\u001fparams=";

describe("describeFailure reads the code", () => {
  it.each([
    ["a known code shows the catalog whatever the native message", "[ACCOUNT_REQUIRED] cualquier cosa", "Inicia sesión para usar Savrun"],
    ["a {motivo} entry without params shows the native message", "[PROFILE_WRITE_FAILED] No se pudo reemplazar el archivo: x", "No se pudo reemplazar el archivo: x"],
    ["a {motivo} entry shows the motivo value when given", `[PROFILE_WRITE_FAILED] nativo${P}{"detalle":"d","motivo":"el disco está lleno"}`, "el disco está lleno"],
    ["an unknown code shows the message without header and params", `[NO_SUCH_CODE] Algo pasó${P}{"a":"b"}`, "Algo pasó"],
    ["a text without header is shown as it is", "Command account_status not found", "Command account_status not found"],
    ["a header that is not at the very start is no header", " [ACCOUNT_REQUIRED] x", " [ACCOUNT_REQUIRED] x"],
    ["a params value that is not a string falls back to the message", `[BACKEND_TEST_NO_SERVER] No hay nadie${P}{"host":1}`, "No hay nadie"],
    ["a params line that is an array falls back to the message", `[BACKEND_TEST_NO_SERVER] No hay nadie${P}["x"]`, "No hay nadie"],
    ["a params line that does not parse falls back to the message", `[BACKEND_TEST_NO_SERVER] No hay nadie${P}{host`, "No hay nadie"],
    ["a {motivo} entry with text around it", `[AGY_ACP_PROFILE_DELETE_FAILED] nativo${P}{"motivo":"disco lleno"}`, "No se pudo borrar el perfil de Antigravity de esta cuenta: disco lleno"],
    ["placeholders are filled from params", `[BACKEND_TEST_UNEXPECTED_STATUS] x${P}{"estado":"500","host":"127.0.0.1:54321"}`, "127.0.0.1:54321 respondió con un estado inesperado (500)."],
    ["a placeholder without a value falls back to the message", "[BACKEND_TEST_NO_SERVER] No hay un Supabase respondiendo en h.", "No hay un Supabase respondiendo en h."],
  ])("%s", (_name, text, shown) => {
    expect(describeFailure(text)).toBe(shown);
  });

  it("reads objects: code member, reason before message, params merged over the text's", () => {
    expect(describeFailure({ code: "IDENTITY_CHANGED", message: "x" })).toBe("La cuenta cambió; operación invalidada");
    expect(describeFailure({ reason: "[ACCOUNT_SESSION_EXPIRED] r", message: "m" })).toBe("Tu sesión venció: vuelve a entrar");
    expect(
      describeFailure({ message: `[BACKEND_TEST_DROPPED] x${P}{"host":"a"}`, params: { host: "b" } }),
    ).toBe("b dejó de responder durante la prueba.");
    expect(describeFailure({ code: "BACKEND_TEST_DROPPED", message: "m", params: { host: 2 } })).toBe("m");
    expect(describeFailure(new Error("[ACCOUNT_REQUIRED] x"))).toBe("Inicia sesión para usar Savrun");
  });

  it("never throws", () => {
    const hostile = {
      get reason(): string {
        throw new Error("no");
      },
    };
    expect(() => describeFailure(hostile)).not.toThrow();
    expect(describeFailure(null)).toBe("null");
  });
});

describe("errorParams", () => {
  it("gives the attached values only for a coded text with a qualifying params line", () => {
    expect(errorParams(`[GIT_DIFF_TOO_MANY] Demasiados${P}{"maximo":"100"}`)).toEqual({ maximo: "100" });
    expect(errorParams("[GIT_DIFF_TOO_MANY] Demasiados")).toEqual({});
    expect(errorParams(`sin código${P}{"maximo":"100"}`)).toEqual({});
    expect(errorParams(`[X_Y] m${P}{"n":1}`)).toEqual({});
    expect(errorParams(`[X_Y] m${P}nope`)).toEqual({});
  });
});

describe("describeFailure", () => {
  it("drops a leading \"Error:\" before decoding", () => {
    expect(describeFailure("Error:  [ACCOUNT_REQUIRED] x")).toBe("Inicia sesión para usar Savrun");
    expect(describeFailure(new Error("Error: [IDENTITY_CHANGED] x"))).toBe("La cuenta cambió; operación invalidada");
  });
});

describe("describeAttempt", () => {
  it.each([
    ["a system text says first what was tried", "No such file or directory (os error 2)", "No se pudo abrir el mapa de código: No such file or directory (os error 2)"],
    ["a thrown Error too, without its prefix", new Error("Error: Permission denied (os error 13)"), "No se pudo abrir el mapa de código: Permission denied (os error 13)"],
    ["a coded failure reads as its catalog sentence", "[ACCOUNT_REQUIRED] x", "Inicia sesión para usar Savrun"],
    [
      "a library's text inside a coded failure follows the Spanish words",
      '[JIRA_CLIENT_FAILED] Couldn\'t connect to server\n\u001fparams={"motivo":"Couldn\'t connect to server"}',
      "No se pudo conectar con Jira: Couldn't connect to server",
    ],
    ["an empty text gives what was tried", "", "No se pudo abrir el mapa de código"],
  ])("%s", (_name, error, shown) => {
    expect(describeAttempt("No se pudo abrir el mapa de código", error)).toBe(shown);
  });
});

describe("classifying failures", () => {
  const KIND = { codes: new Set(["ACCOUNT_REQUIRED"]), uncoded: /jwt expired/i };

  it.each([
    ["a coded failure by its code, whatever its message", "[ACCOUNT_REQUIRED] texto cualquiera", true],
    ["a coded failure of another code even when its text matches", "[PROFILE_BUSY] JWT expired", false],
    ["a text without a code by the text rule", "PGRST301: JWT expired", true],
    ["a text without a code that does not match", "sin red", false],
    ["a thrown Error, \"Error: \" removed", new Error("Error: [ACCOUNT_REQUIRED] x"), true],
    ["an object with a code member", { code: "ACCOUNT_REQUIRED", message: "m" }, true],
    ["a header that is not at the very start is no code", " [ACCOUNT_REQUIRED] x", false],
  ])("%s", (_name, failure, expected) => {
    expect(failureIs(failure, KIND)).toBe(expected);
  });

  it("reads the code the way describeFailure reads the text", () => {
    expect(failureCode(`Error: [GIT_DIFF_TOO_MANY] m${P}{"maximo":"1"}`)).toBe("GIT_DIFF_TOO_MANY");
    expect(failureCode("Command x not found")).toBeNull();
    expect(failureCode(null)).toBeNull();
  });
});

describe("in an organization's context", () => {
  it.each([
    ["a function's refusal as the backend sends it", "Supabase respondió 400: [P0001] Invitación no encontrada", "Esa invitación ya no está disponible."],
    ["the publish command's refusal, which has no code", "Solo un administrador de la organización puede publicar skills", "Solo los administradores pueden hacer esto."],
    ["a refusal's words inside another message are not the refusal", "Supabase respondió 400: [P0001] Sin permiso para leer", "Supabase respondió 400: [P0001] Sin permiso para leer"],
    ["another constraint's check", 'Supabase respondió 400: [23514] violates check constraint "savrun_org_members_role_check"', 'Supabase respondió 400: [23514] violates check constraint "savrun_org_members_role_check"'],
    ["a native failure stays as it arrived", "[ACCOUNT_REQUIRED] x", "[ACCOUNT_REQUIRED] x"],
  ])("%s", (_name, arrived, shown) => {
    expect(describeFailure(arrived, IN_ORGANIZATION)).toBe(shown);
  });

  it("is read only there", () => {
    expect(describeFailure("Supabase respondió 409: [23505] duplicate key")).toBe("Supabase respondió 409: [23505] duplicate key");
    expect(describeFailure("Supabase respondió 409: [23505] duplicate key", IN_ORGANIZATION)).toBe("Ya está compartido con esa organización.");
  });
});

describe("a failure of the page's own", () => {
  const own = failure("PLAN_NO_AGENTS", "no hay agentes disponibles");

  it("shows its message, follows what was tried, and is read by its text as well as its code", () => {
    expect(describeFailure(own)).toBe("no hay agentes disponibles");
    expect(describeAttempt("No se pudo planear", own)).toBe("No se pudo planear: no hay agentes disponibles");
    expect(failureCode(own)).toBe("PLAN_NO_AGENTS");
    expect(failureIs(own, { codes: new Set(["PLAN_NO_AGENTS"]), uncoded: /^$/ })).toBe(true);
    expect(failureIs(failure("SIGN_IN_INCOMPLETE", "Inicia sesión de nuevo."), { codes: new Set(), uncoded: /inicia sesión/i })).toBe(true);
  });
});
