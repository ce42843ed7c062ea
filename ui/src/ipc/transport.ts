import type { EventHandler, Unlisten } from "./commands";

/** Arguments of a native command as they travel: one JSON object with camelCase keys. */
export type CommandArgs = Record<string, unknown>;

/**
 * One way of reaching the native side, by plain names (the typed face over
 * it is `Ipc`). A command answers with its JSON value
 * or fails with exactly the error value the native side gave (usually the
 * "[CODE] message" text).
 */
export interface Transport {
  invoke(command: string, args: CommandArgs): Promise<unknown>;
  listen(event: string, handler: EventHandler): Unlisten;
}
