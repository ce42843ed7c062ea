/**
 * Where the account's data live: the backend in force, the one saved for
 * the next start, saving a choice, testing a local backend typed by hand,
 * and the restart that makes a saved choice take effect.
 */
import type { ConfirmOptions } from "../base/confirm";
import type { BackendSide, BackendStatus } from "../ipc/readers/account";
import type { Door } from "../ipc/accountCalls";

export type { BackendSide, BackendStatus } from "../ipc/readers/account";

export const isLocalEitherSide = (s: BackendStatus) => s.saved === "local" || s.active === "local";

/** Saves the backend for the next start; a key left empty (or blank) keeps the saved one. */
export const selectBackend = (calls: Door, mode: BackendSide, url: string | null, publishableKey: string | null): Promise<BackendStatus> =>
  calls.call("backend_select", {
    mode,
    url,
    publishableKey: publishableKey !== null && publishableKey.trim() !== "" ? publishableKey : null,
  }, { unbound: true });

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
