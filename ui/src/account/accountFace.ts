/** What the account's settings sections need of the frame: its account calls, sign-out, and whether work is under way. */
import { createFace, type Readable } from "../base/frameHost";
import type { Selection } from "../base/screens";
import type { AccountSwitcher } from "./accountSwitch";
import type { AccountApi } from "./accounts";
import type { BackendApi } from "./backendChoice";

export interface AccountFace {
  readonly navigation: Readable<{ selection: Selection }>;
  readonly dialogs: Readable<{ projectSetupOpen: boolean }>;
  readonly runs: Readable<{ liveRuns: readonly unknown[] }>;
  readonly accountApi: AccountApi;
  readonly backendApi: BackendApi;
  /** Switching, adding and forgetting the remembered accounts. */
  readonly accounts: AccountSwitcher;
  signOut(): Promise<void>;
  openSettings(tab?: string): void;
  closeAccountMenu(): void;
}

export const AccountFaceBox = createFace<AccountFace>("AccountFace");
