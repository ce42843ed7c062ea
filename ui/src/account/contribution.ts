/**
 * The account feature as the frame wires it: the account block of
 * "General" and the data location's section, and the face its screens
 * read (the navigation, the dialogs and the work under way, the account
 * switcher).
 */
import { give, type Contribution } from "../base/contribution";
import { AccountFaceBox, type AccountFace } from "./accountFace";

/** What the account's face is made of: the frame's stores and their actions. */
export interface AccountParts extends Pick<AccountFace, "runs" | "accounts"> {
  readonly navigation: AccountFace["navigation"] & Pick<AccountFace, "signOut" | "openSettings">;
  readonly dialogs: AccountFace["dialogs"] & Pick<AccountFace, "closeAccountMenu">;
}

export const account: Contribution<AccountParts> = {
  name: "account",
  settings: () => import("./DataSettings").then((m) => ({ general: [{ Section: m.AccountBlock }], data: [{ Section: m.DataSection }] })),
  faces: (frame) => {
    const { navigation, dialogs, runs } = frame;
    const account: AccountFace = {
      navigation,
      dialogs,
      runs,
      accounts: frame.accounts,
      signOut: () => navigation.signOut(),
      openSettings: (tab) => navigation.openSettings(tab),
      closeAccountMenu: () => dialogs.closeAccountMenu(),
    };
    return [give(AccountFaceBox, account)];
  },
};
