/** Arguments of a native command: one JSON object with camelCase keys. */
export type CommandArgs = Record<string, unknown>;

export type EventHandler<T = unknown> = (payload: T) => void;
export type Unlisten = () => void;

/**
 * One way of reaching the native side. A command answers with its JSON value
 * or fails with exactly the error value the native side gave (usually the
 * "[CODE] message" text).
 */
export interface Transport {
  invoke(command: string, args: CommandArgs): Promise<unknown>;
  listen(event: string, handler: EventHandler): Unlisten;
}
