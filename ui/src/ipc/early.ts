/**
 * Start-up calls sent by the first script, before the application's code
 * has loaded: each is sent once, all together, and its answer is handed to
 * the first call of the same command (without arguments) that the
 * application makes; later calls go to the native side as usual.
 */
import type { CommandName, Ipc } from "./commands";

/** Commands without arguments whose answers the start needs, whatever else happens. */
export type EarlyCalls = Partial<Record<CommandName, Promise<unknown>>>;

export function sendEarly(ipc: Pick<Ipc, "invoke">, commands: readonly CommandName[]): EarlyCalls {
  const early: EarlyCalls = {};
  for (const command of commands) {
    const answer = (ipc.invoke as (c: CommandName, a: object) => Promise<unknown>)(command, {});
    // Taken up later; a refusal that nobody has asked for yet is not an unhandled one.
    answer.catch(() => undefined);
    early[command] = answer;
  }
  return early;
}

export function withEarlyAnswers(ipc: Ipc, early: EarlyCalls): Ipc {
  const waiting = new Map(Object.entries(early) as Array<[CommandName, Promise<unknown>]>);
  const invoke = ((command: CommandName, args?: object) => {
    const sent = waiting.get(command);
    if (sent && (args === undefined || Object.keys(args).length === 0)) {
      waiting.delete(command);
      return sent;
    }
    return (ipc.invoke as (c: CommandName, a?: object) => Promise<unknown>)(command, args);
  }) as Ipc["invoke"];
  return { invoke, listen: ipc.listen };
}
