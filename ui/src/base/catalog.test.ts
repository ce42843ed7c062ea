import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { nativeErrorCodes, raisedErrorCodes } from "../test/nativeCodes";
import { errores } from "./errorMessages";
import { lookupMessage } from "./i18n";

const REPO_ROOT = join(__dirname, "..", "..", "..");

// The named values the native side attaches to its errors.
const NATIVE_PARAM_NAMES = new Set(
  ("motivo estado agente archivo host carpeta resultado campo path maximo nivel modelo frecuencia dispositivo " +
    "sistema proceso pid variable servidor servidor_anterior version minima id modo comando sesion cli capacidad " +
    "codigo raiz nombre commit opciones detalle cantidad ruta horas formato real declarada programa").split(" "),
);

describe("error catalog", () => {
  it("has an entry for every code the native side can raise, as its sources say today", () => {
    const raised = nativeErrorCodes(REPO_ROOT);
    // A scan that finds next to nothing has lost its way, not the codes.
    expect(raised.length).toBeGreaterThan(50);
    const missing = raised.filter((code) => !Object.hasOwn(errores, code));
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

describe("reading codes from the native sources", () => {
  it.each([
    ["an error value", 'return std::unexpected(core::AppError("AGY_ACP_PROFILE_DELETE_FAILED", "No se pudo: " + reason));', ["AGY_ACP_PROFILE_DELETE_FAILED"]],
    ["an error text over two lines", 'return std::unexpected(core::AppError::from_text(\n    "AGENTS_QUERY_SUSPENDED",\n    "Consulta suspendida"));', ["AGENTS_QUERY_SUSPENDED"]],
    ["a helper that makes the error", 'return std::unexpected(keyring_error("MCP_KEYRING_WRITE_FAILED", stored.error()));', ["MCP_KEYRING_WRITE_FAILED"]],
    ["a brace-made error value", 'return std::unexpected(StorageError{"PROFILE_BUSY", "Otra instancia", {}});', ["PROFILE_BUSY"]],
    ["a code chosen in an expression", 'const std::string_view code = down ? std::string_view("MCP_KEYRING_OPEN_FAILED") : given;', ["MCP_KEYRING_OPEN_FAILED"]],
    ["a restriction", 'return restricted("AGY_OWNER_REQUIRED", "Antigravity está conectado con otra cuenta");', ["AGY_OWNER_REQUIRED"]],
    ["a whole error text", 'const char* k = "[AGY_OWNER_CHANGED] El dueño cambió";', ["AGY_OWNER_CHANGED"]],
    ["environment variables", 'command.env("CODEX_MANAGED_BY_NPM", "1");\nconstexpr std::array kNames{"ANTHROPIC_API_KEY", "OPENAI_BASE_URL"};', []],
    ["a variable read in a function that returns an error", 'if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg) return xdg;', []],
    ["a code named in a comment or inside another text", '// "ACCOUNT_REQUIRED" when signed out\nlog("error: \\"NOT_A_CODE\\" seen");', []],
  ])("%s", (_name, source, codes) => {
    expect([...raisedErrorCodes(source)].sort()).toEqual(codes);
  });
});
