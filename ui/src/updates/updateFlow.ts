/**
 * The application's own update, driven from the title bar: asked once when
 * the frame starts, downloaded with progress on the user's press, then the
 * native work is stopped, the update installed and the application restarted.
 */
import type { EventDoor } from "../ipc/accountCalls";
import { checkAppUpdate, restartApp, type AppUpdate, type UpdateDownloadEvent } from "../ipc/shell";
import type { ConfirmOptions } from "../base/confirm";
import { StateStore } from "../base/stateStore";
import { describeFailure } from "../base/errors";

export type UpdateProgress = "idle" | "starting" | number;

export interface UpdateState {
  available: AppUpdate | null;
  progress: UpdateProgress;
}

export const UPDATE_QUESTION: ConfirmOptions = {
  id: "actualizar",
  title: "¿Actualizar Savrun ahora?",
  message: "Hay una petición en curso; actualizar reinicia Savrun y la corta.",
  confirmLabel: "Actualizar y reiniciar",
  cancelLabel: "Esperar",
  danger: true,
};

export function updateButtonLabel(state: UpdateState): string {
  if (state.progress === "idle") return `Actualizar a ${state.available?.version ?? ""}`;
  if (state.progress === "starting") return "Descargando…";
  return `Descargando ${Math.round(state.progress)}%`;
}

export const updateButtonTooltip = (update: AppUpdate): string | undefined =>
  update.body ? `Novedades:\n${update.body}` : undefined;

/**
 * Downloads, then stops the native work and installs, then restarts in every
 * case once the download finished. A failed download is passed on at once;
 * a failed stop or install is passed on after the restart was asked.
 */
export async function downloadAndApply(
  update: AppUpdate,
  onProgress: (p: UpdateProgress) => void,
  door: EventDoor,
): Promise<void> {
  let total = 0;
  let received = 0;
  await update.download((e: UpdateDownloadEvent) => {
    if (e.event === "Started") total = e.contentLength ?? 0;
    else if (e.event === "Progress") {
      received += e.chunkLength;
      onProgress(total > 0 ? Math.min(100, (received / total) * 100) : "starting");
    }
  });
  let failure: { error: unknown } | null = null;
  try {
    // The native side stops its child work before the install.
    await door.call("exit_stop_for_update", {}, { unbound: true });
    await update.install();
  } catch (error) {
    failure = { error };
  }
  try {
    await restartApp(door);
  } catch (error) {
    failure ??= { error };
  }
  if (failure) throw failure.error;
}

export class UpdateFlow extends StateStore<UpdateState> {
  constructor(
    private readonly door: EventDoor,
    private readonly confirm: (options: ConfirmOptions) => Promise<boolean>,
    private readonly runsListed: () => boolean,
  ) {
    super({ available: null, progress: "idle" });
  }


  /**
   * Asks the updater: the newer version or null when it answered, `ran:
   * false` with the decoded reason when the check could not run (no offer
   * is shown then either).
   */
  async check(): Promise<{ ran: boolean; version: string | null; reason: string | null }> {
    let available: AppUpdate | null = null;
    let reason: string | null = null;
    try {
      available = await checkAppUpdate(this.door);
    } catch (error) {
      reason = describeFailure(error);
    }
    this.set({ available });
    return { ran: reason === null, version: available?.version ?? null, reason };
  }

  /** The title-bar button's action; its failures go to the caller's guard. */
  async start(): Promise<void> {
    const update = this.state.available;
    if (!update || this.state.progress !== "idle") return;
    if (this.runsListed() && !(await this.confirm(UPDATE_QUESTION))) return;
    this.set({ progress: "starting" });
    try {
      await downloadAndApply(update, (progress) => this.set({ progress }), this.door);
    } finally {
      this.set({ progress: "idle" });
    }
  }
}
