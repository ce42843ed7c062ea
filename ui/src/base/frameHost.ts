/**
 * What a feature (agents, account, setup and the ones to come) may ask of
 * the frame around it. Features never import the frame: the frame hands
 * itself to them through these interfaces, and screens reach it with
 * `useFrameHost()`. A feature that needs more of the frame names it in a
 * face of its own (`createFace`), which the frame provides.
 */
import { createContext, useContext, useEffect, useSyncExternalStore, type Provider } from "react";
import type { ConfirmOptions } from "./confirm";
import type { Identity } from "./identity";
import { failure } from "./errors";

export interface FrameHost {
  /** The account the page acts for now. */
  currentIdentity(): Identity | null;
  /** The shared confirmation dialog; answers false when declined or when the account goes away. */
  confirmAction(options: ConfirmOptions): Promise<boolean>;
  /** A vendor's page in the system's browser (secure addresses only); a refusal shows in the error bar. */
  openExternal(url: string): void;
  showError(text: string): void;
  showInfo(text: string): void;
  /** The undo bar, closed by itself after a while. */
  showUndo(text: string, run: () => void): void;
  /**
   * Runs an account-bound action: a failure is dropped when the account
   * changed meanwhile, signs out when the session is gone, and otherwise
   * shows in the error bar.
   */
  guardAction<T>(action: () => Promise<T> | T): Promise<T | undefined>;
}

/** The one share dialog, as a feature asks the frame to draw it for one of its items. */
export interface ShareView {
  itemName: string;
  /** The organizations that share an item of that name already. */
  already: Record<string, boolean>;
  onShare(orgId: string): Promise<unknown>;
  onClose(): void;
}

/** The start gate's account side, as the account feature changes accounts through it. */
export interface SessionGate {
  /** Reads `account_status` again and adopts it; a failure goes to the caller. */
  rereadAccount(): Promise<void>;
  /** Back to no account. */
  resetToSignedOut(): void;
  /** A sign-in finished elsewhere: read the account again and adopt it, or fail. */
  completeSignIn(): Promise<void>;
}

/** The frame's background work, as a dialog that must hold back its focus re-check sees it. */
export interface DialogPresence {
  dialogOpen: boolean;
}

/** Marks a dialog open for as long as it is shown. */
export function useDialogPresence(presence: DialogPresence): void {
  useEffect(() => {
    presence.dialogOpen = true;
    return () => {
      presence.dialogOpen = false;
    };
  }, [presence]);
}

/** What an account change waits for or pauses. */
export interface WorkInProgress {
  /** A project's preparation is open: the account cannot change under it. */
  projectSetupOpen(): boolean;
  /** Runs are listed or messages are queued: changing the account stops them. */
  workUnderWay(): boolean;
  pauseQueue(): void;
  resumeQueue(): void;
}

const FrameHostContext = createContext<FrameHost | null>(null);

export const FrameHostProvider = FrameHostContext.Provider;

export function useFrameHost(): FrameHost {
  const host = useContext(FrameHostContext);
  if (!host) throw failure("FRAME_UNAVAILABLE", "El marco de Savrun no está disponible");
  return host;
}

/** A store a screen reads: its snapshot, and word of each change. */
export interface Readable<T> {
  subscribe(listener: () => void): () => void;
  getSnapshot(): T;
}

/** The store's snapshot, drawn again on each change. */
export function useReadable<T>(store: Readable<T>): T {
  return useSyncExternalStore(store.subscribe, store.getSnapshot);
}

/**
 * A feature's face: the part of the frame one feature uses, written as an
 * interface in the feature's folder. The frame provides an object that
 * satisfies it, so the compiler checks the pair and the feature never
 * imports the frame.
 */
export function createFace<T>(what: string): { Provider: Provider<T | null>; use(): T } {
  const context = createContext<T | null>(null);
  context.displayName = what;
  return {
    Provider: context.Provider,
    use(): T {
      const face = useContext(context);
      if (!face) throw failure("FRAME_UNAVAILABLE", "El marco de Savrun no está disponible");
      return face;
    },
  };
}
