/**
 * Deleting a meeting's audio on this machine (`juntas_audio_borrar`), tried
 * again while files fail: after a meeting is saved (its audio files only) and
 * when a meeting or its project goes (the whole folder). The audio is only
 * this machine's copy, so failures end quietly.
 */
import type { Identity } from "../base/identity";
import { isPlainObject } from "../base/values";
import type { AccountCalls } from "../ipc/accountCalls";

/** Up to four tries, this far apart, until no file failed. */
export const AUDIO_TRIES = 4;
export const AUDIO_RETRY_MS = 2_500;

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export async function deleteMeetingAudio(
  calls: Pick<AccountCalls, "isCurrentIdentity" | "call">,
  identity: Identity,
  sesion: string,
  completa: boolean,
): Promise<void> {
  for (let attempt = 0; attempt < AUDIO_TRIES; attempt++) {
    if (attempt > 0) await wait(AUDIO_RETRY_MS);
    if (!calls.isCurrentIdentity(identity)) return;
    try {
      const answer = await calls.call("juntas_audio_borrar", { sesion, completa }, { identity });
      if (isPlainObject(answer) && answer.fallidos === 0) return;
    } catch {
      // Tried again while tries remain.
    }
  }
}
