/**
 * Where the account's data live: the backend in force, the one saved for
 * the next start, saving a choice, testing a local backend typed by hand,
 * and the restart that makes a saved choice take effect.
 */
import type { ConfirmOptions } from "../base/confirm";
import type { BackendSide, BackendStatus } from "../ipc/readers/account";
import type { AccountCalls } from "../ipc/accountCalls";
import { restartApp } from "../ipc/shell";
import { createLocalSbApi } from "./localBackend";

export type { BackendSide, BackendStatus } from "../ipc/readers/account";

export const isLocalEitherSide = (s: BackendStatus) => s.saved === "local" || s.active === "local";

export function createBackendApi(calls: AccountCalls) {
  return {
    /** The local backend's own commands and its set-up's events. */
    local: createLocalSbApi(calls),
    status: async () => await calls.call("backend_status", {}, { unbound: true }),
    /** A key left empty (or blank) keeps the saved one. */
    select: async (mode: BackendSide, url: string | null, publishableKey: string | null) =>
      await calls.call("backend_select", {
        mode,
        url,
        publishableKey: publishableKey !== null && publishableKey.trim() !== "" ? publishableKey : null,
      }, { unbound: true }),
    test: async (url: string, publishableKey: string) => await calls.call("backend_test", { url, publishableKey }, { unbound: true }),
    restart: () => restartApp(calls),
  };
}

export type BackendApi = ReturnType<typeof createBackendApi>;

/** The question before restarting into a saved choice; marked dangerous while a request runs. */
export function restartQuestion(target: BackendSide, busy: boolean): ConfirmOptions {
  const body =
    target === "local"
      ? "Tendrás que crear o iniciar sesión con una cuenta del Supabase local. Tus datos y sesiones de la nube no se tocan y siguen ahí."
      : "Volverás a tus datos y sesiones de la nube. Lo del Supabase local se conserva en este equipo.";
  return {
    id: "reiniciar-datos",
    title: target === "local" ? "¿Reiniciar para usar el Supabase local?" : "¿Reiniciar para volver a la nube de Savrun?",
    message: busy ? `Hay una petición en curso; reiniciar la corta.\n\n${body}` : body,
    confirmLabel: "Reiniciar ahora",
    cancelLabel: "Después",
    danger: busy,
  };
}
