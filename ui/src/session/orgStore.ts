/**
 * The one store of the user's organizations for the whole page: what they
 * are and share, the invitations addressed to the user, the last failure,
 * and the shared items the user has not seen yet ("fresh"). What was seen
 * is kept per user in the saved preferences, so it follows the user across
 * restarts of this machine.
 */
import { useSyncExternalStore } from "react";
import { describeFailure, IN_ORGANIZATION, failure } from "../base/errors";
import type { AccountCalls } from "../ipc/accountCalls";
import { createOrgCalls, type MyInvite, type OrgCalls, type OrgData, type OrgSummary, type SharedItem, type SharedKind } from "./orgData";

export interface OrgStoreState {
  userId: string | null;
  data: OrgData | null;
  invites: MyInvite[];
  error: string | null;
  fresh: SharedItem[];
}

export const SIGNED_OUT: OrgStoreState = { userId: null, data: null, invites: [], error: null, fresh: [] };

export const SEEN_KEY = "savrun.orgSeen.v2:";
export const OLD_SEEN_KEY = "savrun.orgSeen.v1:";
export const NOT_CONNECTED = "Las organizaciones aún no están disponibles.";

type SeenMap = Record<string, string | null>;

export const seenKey = (item: SharedItem) => (item.version ? `${item.id}@${item.version}` : item.id);

function localStore(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

function readSeen(storage: Storage | null, userId: string): SeenMap | null {
  try {
    const v2 = storage?.getItem(SEEN_KEY + userId) ?? null;
    if (v2 !== null) {
      const parsed: unknown = JSON.parse(v2);
      if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return null;
      const map: SeenMap = {};
      for (const [k, v] of Object.entries(parsed)) map[k] = typeof v === "string" ? v : null;
      return map;
    }
    const v1 = storage?.getItem(OLD_SEEN_KEY + userId) ?? null;
    if (v1 === null) return null;
    const ids: unknown = JSON.parse(v1);
    if (!Array.isArray(ids)) return null;
    return Object.fromEntries(ids.filter((x): x is string => typeof x === "string").map((id) => [id, null]));
  } catch {
    return null;
  }
}

function writeSeen(storage: Storage | null, userId: string, map: SeenMap): void {
  try {
    storage?.setItem(SEEN_KEY + userId, JSON.stringify(map));
  } catch {
    // What was seen is kept for this page only.
  }
}

/** The shared items the user has not seen in their current version; the first look on a machine sees them all. */
export function freshItems(userId: string, shared: SharedItem[], storage: Storage | null = localStore()): SharedItem[] {
  const map = readSeen(storage, userId);
  if (map === null) {
    writeSeen(storage, userId, Object.fromEntries(shared.map((i) => [i.id, i.version ?? null])));
    return [];
  }
  let upgraded = false;
  for (const item of shared) {
    if (item.version && item.id in map && map[item.id] === null) {
      map[item.id] = item.version;
      upgraded = true;
    }
  }
  if (upgraded) writeSeen(storage, userId, map);
  return shared.filter((i) => i.by !== userId && (!(i.id in map) || (i.version !== undefined && i.version !== map[i.id])));
}

export function markSeen(userId: string, shared: SharedItem[], kind?: SharedKind, storage: Storage | null = localStore()): void {
  const map = readSeen(storage, userId) ?? {};
  for (const item of shared) if (!kind || item.kind === kind) map[item.id] = item.version ?? null;
  writeSeen(storage, userId, map);
}

export function findOrg(state: OrgStoreState, orgId: string): OrgSummary | undefined {
  return state.data?.orgs.find((o) => o.id === orgId);
}

export class OrgStore {
  private state: OrgStoreState = SIGNED_OUT;
  private listeners = new Set<() => void>();
  private running: Promise<void> | null = null;
  private runningUser: string | null = null;
  private org: { door: AccountCalls; calls: OrgCalls } | null = null;
  /** Grows when the store changes hands (sign-out, another user): older loads are dropped. */
  private epoch = 0;

  constructor(private readonly storage: () => Storage | null = localStore) {}

  /** The account calls the store and the screens act through. */
  connect(calls: AccountCalls): void {
    this.org = { door: calls, calls: createOrgCalls(calls) };
  }

  /** The organization calls; fails before the frame connected the store. */
  get calls(): OrgCalls {
    return this.connected().calls;
  }

  private connected(): { door: AccountCalls; calls: OrgCalls } {
    if (!this.org) throw failure("ORGS_NOT_CONNECTED", NOT_CONNECTED);
    return this.org;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): OrgStoreState => this.state;

  private set(next: OrgStoreState): void {
    this.state = next;
    for (const l of [...this.listeners]) l();
  }

  /** Back to nothing loaded (tests, and a page that starts again). */
  reset(): void {
    this.epoch++;
    this.running = null;
    this.set(SIGNED_OUT);
  }

  refresh(userId: string | null): Promise<void> {
    if (userId === null) {
      this.epoch++;
      this.running = null;
      if (this.state !== SIGNED_OUT) this.set(SIGNED_OUT);
      return Promise.resolve();
    }
    if (this.running && this.runningUser === userId) return this.running;
    if (this.state.userId !== userId) this.epoch++;
    const run = this.load(userId, this.epoch).finally(() => {
      if (this.running === run) this.running = null;
    });
    this.running = run;
    this.runningUser = userId;
    return run;
  }

  private async load(userId: string, epoch: number): Promise<void> {
    try {
      const { door, calls } = this.connected();
      let inviteError: string | null = null;
      const [data, invites] = await Promise.all([
        calls.loadOrganizations(userId),
        calls.listMyInvites().catch((err: unknown) => {
          inviteError = describeFailure(err, IN_ORGANIZATION);
          return [] as MyInvite[];
        }),
      ]);
      const hadOrgs = (this.state.data?.orgs.length ?? 0) > 0;
      if (data.orgs.length > 0 || hadOrgs) {
        try {
          // Brings this account's copies of its organizations' skills up to date.
          await door.call("org_skills_sync", {});
        } catch {
          // The local copies are brought up to date at the next refresh.
        }
      }
      if (epoch !== this.epoch) return;
      this.set({ userId, data, invites, error: inviteError, fresh: freshItems(userId, data.shared, this.storage()) });
    } catch (err) {
      if (epoch !== this.epoch) return;
      const keep = this.state.userId === userId ? this.state : SIGNED_OUT;
      this.set({ ...keep, userId, error: describeFailure(err, IN_ORGANIZATION) });
    }
  }

  markFreshSeen(kind?: SharedKind): void {
    const { userId, data } = this.state;
    if (!userId || !data) return;
    markSeen(userId, data.shared, kind, this.storage());
    this.set({ ...this.state, fresh: kind ? this.state.fresh.filter((i) => i.kind !== kind) : [] });
  }
}

/** The page's store. */
export const organizations = new OrgStore();

export const refreshOrganizations = (userId: string | null) => organizations.refresh(userId);
export const markFreshSeen = (kind?: SharedKind) => organizations.markFreshSeen(kind);

export function useOrganizations(store: OrgStore = organizations): OrgStoreState {
  return useSyncExternalStore(store.subscribe, store.getSnapshot);
}
