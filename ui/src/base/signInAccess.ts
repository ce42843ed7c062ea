/**
 * The texts of a sign-in refused by its access decision (another Savrun
 * account owns Antigravity here, a storage problem, a missing account) and
 * the reading of any sign-in call's failure. The sign-in dialog and the
 * sign-in flows around it share them.
 */
import { describeFailure } from "./errors";
import { isPlainObject } from "./values";

export interface AccessRecord {
  state?: unknown;
  code?: unknown;
  reason?: unknown;
}

export interface SignInFailure {
  code: string;
  reason: string;
  access: AccessRecord | null;
}

const OWNER_TEXTS: Record<string, string> = {
  AGY_OWNER_REQUIRED:
    "Antigravity está conectado con otra cuenta de Savrun en este equipo. Puedes desconectarlo y conectar el tuyo.",
  AGY_OWNER_UNCLAIMED:
    "Antigravity no está conectado a ninguna cuenta de Savrun en este equipo. Conecta la tuya o usa la sesión que ya hay.",
};

const hasText = (v: unknown): v is string => typeof v === "string" && v !== "";

/** The sentence for an access decision that keeps the agent from signing in here. */
export function signInErrorText(access: AccessRecord): string {
  const code = typeof access.code === "string" ? access.code : "";
  if (Object.hasOwn(OWNER_TEXTS, code)) return OWNER_TEXTS[code]!;
  const reason = hasText(access.reason) ? describeFailure(access.reason) : "";
  if (access.state === "storageError") {
    const advice =
      code === "PROFILE_BUSY"
        ? " Vuelve a comprobar el acceso cuando termine la otra operación."
        : " Revisa el diagnóstico del almacenamiento antes de conectar.";
    return `No se pudo comprobar el acceso por un problema de almacenamiento (${code}). ${reason}${advice}`;
  }
  return reason || "Acceso restringido";
}

/** Any failure of a sign-in call, with the access decision it carries when it carries one. */
export function signInError(error: unknown): SignInFailure {
  if (isPlainObject(error) && typeof error.code === "string" && typeof error.reason === "string") {
    let access: AccessRecord | null = isPlainObject(error.access) ? error.access : null;
    if (!access && (error.code === "ACCOUNT_REQUIRED" || error.code === "IDENTITY_CHANGED")) {
      access = { state: "restricted", code: error.code, reason: error.reason };
    }
    return { code: error.code, reason: access ? signInErrorText(access) : describeFailure(error), access };
  }
  return { code: "LOGIN_FAILED", reason: describeFailure(error), access: null };
}

