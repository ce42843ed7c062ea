import { describe, expect, it } from "vitest";
import { signInError, signInErrorText } from "../base/signInAccess";
import { readProgress } from "./signIn";

describe("sign-in error texts", () => {
  it.each([
    {
      access: { state: "storageError", code: "PROFILE_BUSY", reason: "El perfil está ocupado" },
      text: "No se pudo comprobar el acceso por un problema de almacenamiento (PROFILE_BUSY). El perfil está ocupado Vuelve a comprobar el acceso cuando termine la otra operación.",
    },
    {
      access: { state: "storageError", code: "PROFILE_CORRUPT", reason: "Archivo dañado" },
      text: "No se pudo comprobar el acceso por un problema de almacenamiento (PROFILE_CORRUPT). Archivo dañado Revisa el diagnóstico del almacenamiento antes de conectar.",
    },
    {
      access: { state: "restricted", code: "AGY_OWNER_UNCLAIMED", reason: "x" },
      text: "Antigravity no está conectado a ninguna cuenta de Savrun en este equipo. Conecta la tuya o usa la sesión que ya hay.",
    },
    { access: { state: "restricted", code: "ACCOUNT_REQUIRED", reason: "[ACCOUNT_REQUIRED] Inicia sesión para usar Savrun" }, text: "Inicia sesión para usar Savrun" },
    { access: { state: "restricted", code: null, reason: null }, text: "Acceso restringido" },
  ])("$access.state $access.code", ({ access, text }) => {
    expect(signInErrorText(access)).toBe(text);
  });

  it.each([
    {
      error: { code: "IDENTITY_CHANGED", reason: "[IDENTITY_CHANGED] La cuenta cambió; operación invalidada", access: null },
      want: {
        code: "IDENTITY_CHANGED",
        reason: "La cuenta cambió; operación invalidada",
        access: { state: "restricted", code: "IDENTITY_CHANGED", reason: "[IDENTITY_CHANGED] La cuenta cambió; operación invalidada" },
      },
    },
    {
      error: {
        code: "LOGIN_FINISHED",
        reason: "[LOGIN_FINISHED] El inicio de sesión ya terminó (o se agotó el tiempo): dale a Reintentar",
        access: null,
      },
      want: {
        code: "LOGIN_FINISHED",
        reason: "El inicio de sesión ya terminó (o se agotó el tiempo): dale a Reintentar",
        access: null,
      },
    },
    { error: "se cayó el puente", want: { code: "LOGIN_FAILED", reason: "se cayó el puente", access: null } },
  ])("signInError of $error", ({ error, want }) => {
    expect(signInError(error)).toEqual(want);
  });
});

describe("login-progress texts", () => {
  const before = { stage: "download" as const, done: 10, total: 100, startedAt: 5 };
  it.each([
    { text: "download|0|5000", previous: null, want: { stage: "download", done: 0, total: 5000, startedAt: 99 } },
    { text: "extract|700|500", previous: before, want: { stage: "extract", done: 500, total: 500, startedAt: 5 } },
    { text: "unpack|1|2", previous: before, want: null },
    { text: "download|1.5|2", previous: before, want: null },
    { text: "download|1|0", previous: before, want: null },
    { text: "download|1", previous: before, want: null },
  ])("$text", ({ text, previous, want }) => {
    expect(readProgress(text, previous, 99)).toEqual(want);
  });
});
