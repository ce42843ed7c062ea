/**
 * The code-map tool's preparation, once per account for the whole page:
 * every caller (the frame's automatic prepare at sign-in, the screen's and
 * the settings' buttons) shares the one `graph_install` call under way for
 * the current account. Answers and progress lines of another account than
 * the current one change nothing.
 */
import { useSyncExternalStore } from "react";
import { sameIdentity, type Identity } from "../base/identity";
import { describeFailure, failure } from "../base/errors";
import { StateStore } from "../base/stateStore";
import type { AccountCalls, Door } from "../ipc/accountCalls";

export type GraphifyState =
  | { kind: "idle" }
  | { kind: "installing"; line: string }
  | { kind: "ready" }
  | { kind: "error"; error: unknown };

export const FIRST_LINE = "Revisando graphify…";
export const NOT_CONNECTED = "El mapa de código aún no está disponible.";

export function graphifyStateText(state: GraphifyState): string {
  switch (state.kind) {
    case "installing":
      return `Preparando graphify (solo la primera vez, ~1 min): ${state.line}`;
    case "error":
      return `No se pudo preparar graphify: ${describeFailure(state.error)}`;
    case "ready":
      return "Listo.";
    default:
      return "Se prepara solo la primera vez que hace falta.";
  }
}

/** The door as the code map's screen and sections call it: for the account current at each call. */
export type GraphCommands = Door;

export class GraphifyStore extends StateStore<{ state: GraphifyState }> {
  private accountCalls: AccountCalls | null = null;
  private unlisten: (() => void) | null = null;
  /** The account the state belongs to. */
  private preparedFor: Identity | null = null;
  private pending: Promise<boolean> | null = null;

  constructor() {
    super({ state: { kind: "idle" } });
  }

  /** The account calls the store acts through; listens to the tool's progress from then on. */
  connect(calls: AccountCalls): void {
    this.unlisten?.();
    this.accountCalls = calls;
    this.preparedFor = null;
    this.pending = null;
    this.set({ state: { kind: "idle" } });
    this.unlisten = calls.listenForAccount("graph-install", (payload) => {
      if (this.current.kind !== "installing" || typeof payload.text !== "string") return;
      if (!sameIdentity(this.preparedFor, calls.currentIdentity)) return;
      this.set({ state: { kind: "installing", line: payload.text } });
    });
  }

  private get calls(): AccountCalls {
    if (!this.accountCalls) throw failure("CODE_MAP_NOT_CONNECTED", NOT_CONNECTED);
    return this.accountCalls;
  }

  /** The door for the account current at each call, or a refusal before the frame connected the store. */
  readonly commands: GraphCommands = {
    call: (command, args, options) =>
      this.accountCalls ? this.accountCalls.call(command, args, options) : Promise.reject(failure("CODE_MAP_NOT_CONNECTED", NOT_CONNECTED)),
  };

  get current(): GraphifyState {
    return this.state.state;
  }

  /** The account a call was made for is still current, and the state is still its. */
  private stillFor(identity: Identity): boolean {
    return this.calls.isCurrentIdentity(identity) && sameIdentity(this.preparedFor, identity);
  }

  /**
   * Makes sure the tool is installed for the current account: true when it
   * is ready, false when the preparation failed. Throws without an account.
   */
  prepareGraphify(): Promise<boolean> {
    const calls = this.calls;
    const identity = calls.requireCurrentIdentity();
    if (!sameIdentity(this.preparedFor, identity)) {
      this.preparedFor = identity;
      this.pending = null;
      this.set({ state: { kind: "idle" } });
    }
    if (this.current.kind === "ready") return Promise.resolve(true);
    if (this.pending) return this.pending;
    this.set({ state: { kind: "installing", line: FIRST_LINE } });
    const call = calls.call("graph_install", {}, { identity }).then(
      () => {
        if (this.stillFor(identity)) this.set({ state: { kind: "ready" } });
        return true;
      },
      (err: unknown) => {
        if (this.stillFor(identity)) this.set({ state: { kind: "error", error: err } });
        return false;
      },
    );
    const shared = call.finally(() => {
      if (sameIdentity(this.preparedFor, identity) && this.pending === shared) this.pending = null;
    });
    this.pending = shared;
    return shared;
  }
}

/** The page's one preparation store; the frame connects it to the account calls. */
export const graphify = new GraphifyStore();

export const prepareGraphify = (): Promise<boolean> => graphify.prepareGraphify();

export function useGraphifyState(store: GraphifyStore = graphify): GraphifyState {
  return useSyncExternalStore(store.subscribe, () => store.getSnapshot().state);
}
