/** What the account's settings sections need of the frame: sign-out, the account switcher, and whether work is under way. */
import { createFace, type Readable } from "../base/frameHost";
import type { Selection } from "../base/screens";
import type { AccountSwitcher } from "./accountSwitch";

export interface AccountFace {
  readonly navigation: Readable<{ selection: Selection }>;
  readonly dialogs: Readable<{ projectSetupOpen: boolean }>;
  readonly runs: Readable<{ liveRuns: readonly unknown[] }>;
  /** Switching, adding and forgetting the remembered accounts. */
  readonly accounts: AccountSwitcher;
  signOut(): Promise<void>;
  openSettings(tab?: string): void;
  closeAccountMenu(): void;
}

export const AccountFaceBox = createFace<AccountFace>("AccountFace");
