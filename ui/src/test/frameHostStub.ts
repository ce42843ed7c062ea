/** A frame host for screens drawn alone in tests: every question answered yes, actions run as they are. */
import type { FrameHost } from "../base/frameHost";
import type { Identity } from "../base/identity";

export function stubFrameHost(identity: () => Identity | null, overrides: Partial<FrameHost> = {}): FrameHost {
  return {
    currentIdentity: identity,
    confirmAction: async () => true,
    openExternal: () => undefined,
    showError: () => undefined,
    showInfo: () => undefined,
    showUndo: () => undefined,
    guardAction: async (action) => action(),
    ...overrides,
  };
}
