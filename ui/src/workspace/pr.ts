/**
 * The pull-request card's rules and its controller: what to offer for the
 * open project's branch (install gh, sign in, open the pull request, create
 * one), and a creation that re-reads the status under a project lease so no
 * agent run and no second creation overlap it.
 */
import { describeFailure } from "../base/errors";
import type { Identity } from "../base/identity";
import { StateStore } from "../base/stateStore";
import type { AccountDoor } from "../ipc/accountCalls";
import { PR_URL_INVALID, type ExistingPr, type PrStatus } from "../ipc/readers/workspace";

export { readPrStatus, type PrStatus } from "../ipc/readers/workspace";

export const QUERY_TIMEOUT_MS = 45_000;

export const PR_TEXTS = {
  queryFailed: "No se pudo consultar el PR (si tarda, revisa que git y gh respondan en la Terminal).",
  titleInvalid: "Escribe un título de hasta 200 caracteres, sin controles ni saltos.",
  bodyInvalid: "El cuerpo admite hasta 60000 caracteres y no puede contener NUL.",
  baseInvalid: "La base detectada no es válida.",
  busyElsewhere: "Espera a que termine la operación en curso.",
  waitRun: "Espera a que termine la ejecución en curso.",
  notOurs: "La operación dejó de pertenecer a esta vista o cuenta.",
  branchMoved: "La rama o la base cambió. Cancela y vuelve a abrir la confirmación.",
  noLongerCreatable: "La rama ya no cumple las condiciones para crear un PR.",
  badUrl: PR_URL_INVALID,
  browserFailed: "No se pudo abrir el navegador. Vuelve a pulsar el botón.",
} as const;

export interface PrDraft {
  branch: string;
  base: string;
  title: string;
  body: string;
  draft: boolean;
}

export type PrAction = "none" | "install" | "login" | "link" | "create";

/** The branch may become a pull request: on GitHub, off the base, with commits of its own. */
const creatable = (s: PrStatus) => s.github && !!s.branch && !!s.base && !s.onBase && s.branch !== s.base;

export function prAction(status: PrStatus | null): PrAction {
  if (!status) return "none";
  if (status.gh === "ausente") return "install";
  if (status.gh === "sin-sesion") return "login";
  if (status.github && status.existing) return "link";
  if (creatable(status) && status.ahead !== null && status.ahead > 0) return "create";
  return "none";
}

export function prNote(status: PrStatus | null): string | null {
  if (!status || prAction(status) !== "none") return null;
  if (status.gh !== "listo" || status.existing || !creatable(status) || status.ahead !== 0) return null;
  return `Sin cambios para un PR: «${status.branch}» no tiene commits por delante de ${status.base}.`;
}

const CONTROL = /[\u0000-\u001f\u007f-\u009f\u2028\u2029]/;

/** The native side's checks of a creation, said for the dialog; null when it passes. */
export function validatePrDraft(v: Pick<PrDraft, "title" | "body" | "base">): string | null {
  const title = v.title.trim();
  if (title === "" || Array.from(title).length > 200 || CONTROL.test(title)) return PR_TEXTS.titleInvalid;
  if (Array.from(v.body).length > 60_000 || v.body.includes("\0")) return PR_TEXTS.bodyInvalid;
  if (v.base === "" || v.base.startsWith("+") || v.base.startsWith("-") || /[\u0000-\u001f\u007f-\u009f]/.test(v.base)) return PR_TEXTS.baseInvalid;
  return null;
}

/** Fails with "timeout" when the promise has not settled after ms milliseconds. */
export function withTimeout<T>(promise: Promise<T>, ms: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject("timeout"), ms);
    promise.then(
      (v) => {
        clearTimeout(timer);
        resolve(v);
      },
      (e) => {
        clearTimeout(timer);
        reject(e);
      },
    );
  });
}

// ---- the controller --------------------------------------------------------------

/** The run-lease registry as the card uses it: one project-wide lease while it creates. */
export interface ProjectLeases<L = unknown> {
  /** Null when a run or another lease holds the project, or the registry is full. */
  acquire(identity: Identity, projectId: string): L | null;
  /** Still registered and not cancelled. */
  holds(lease: L): boolean;
  release(lease: L): void;
  /** Any lease (a run's or another) is held in the project. */
  heldIn(projectId: string): boolean;
}

/** The door bound to the card's account: `git_info`, `pr_status`, `pr_create`. */
export type PrCalls = Pick<AccountDoor, "call">;

export interface PrCardDeps {
  identity: Identity;
  projectId: string;
  dir: string;
  calls: PrCalls;
  isCurrent: (identity: Identity) => boolean;
  leases: ProjectLeases;
  /** No other exclusive operation of the window is in progress (a project's set-up …). */
  available: () => boolean;
  onLeasesChanged: () => void;
  timeoutMs?: number;
}

export interface PrCardState {
  status: PrStatus | null;
  querying: boolean;
  creating: boolean;
  error: string | null;
  dialog: PrDraft | null;
}

export class PrCardModel extends StateStore<PrCardState> {
  private request = 0;
  private mounted = false;
  private inProgress = false;
  private busy = false;

  constructor(
    private readonly deps: PrCardDeps,
    busy = false,
  ) {
    super({ status: null, querying: false, creating: false, error: null, dialog: null });
    this.busy = busy;
  }

  /** The card is shown: it reads the status. */
  attach(): void {
    this.mounted = true;
    void this.refresh();
  }

  /** The card was removed: no answer writes any more. */
  dispose(): void {
    this.mounted = false;
    this.request += 1;
  }

  private current(n: number): boolean {
    return this.mounted && n === this.request && this.deps.isCurrent(this.deps.identity);
  }

  /** A run of the project started or ended; the card reads again. */
  setBusy(busy: boolean): void {
    if (busy === this.busy) return;
    this.busy = busy;
    void this.refresh();
  }

  get isBusy(): boolean {
    return this.busy;
  }

  /** Nothing would stop a creation now (a run, a lease in the project, another operation). */
  blocked(): boolean {
    return this.busy || this.deps.leases.heldIn(this.deps.projectId) || !this.deps.available();
  }

  async refresh(): Promise<void> {
    if (this.inProgress) return;
    const n = ++this.request;
    this.set({ error: null });
    if (this.busy) {
      // A run may be changing the repository: no query until it ends.
      this.set({ querying: false });
      return;
    }
    this.set({ status: null, querying: true });
    const { calls, dir } = this.deps;
    const timeout = this.deps.timeoutMs ?? QUERY_TIMEOUT_MS;
    try {
      const info = await withTimeout(calls.call("git_info", { dir }), timeout);
      if (!this.current(n)) return;
      if (info?.repo === true) {
        const answer = await withTimeout(calls.call("pr_status", { dir }), timeout);
        if (!this.current(n)) return;
        this.set({ status: answer });
      }
    } catch {
      if (this.current(n)) this.set({ error: PR_TEXTS.queryFailed });
    } finally {
      if (n === this.request && this.mounted) this.set({ querying: false });
    }
  }

  openDialog(): void {
    const s = this.state.status;
    if (!s || prAction(s) !== "create" || this.state.creating || this.blocked()) return;
    this.set({
      dialog: { branch: s.branch ?? "", base: s.base ?? "", title: s.suggestedTitle, body: s.suggestedBody, draft: false },
      error: null,
    });
  }

  editDialog(patch: Partial<Pick<PrDraft, "title" | "body" | "draft">>): void {
    if (this.state.dialog && !this.state.creating) this.set({ dialog: { ...this.state.dialog, ...patch } });
  }

  cancelDialog(): void {
    if (this.state.creating) return;
    this.set({ dialog: null, error: null });
    void this.refresh();
  }

  async submit(): Promise<void> {
    const dialog = this.state.dialog;
    if (!dialog || this.inProgress) return;
    this.inProgress = true;
    const n = ++this.request;
    this.set({ querying: false, creating: true, error: null });
    const { identity, projectId, dir, calls, leases } = this.deps;
    let lease: unknown = null;
    try {
      const invalid = validatePrDraft(dialog);
      if (invalid) throw invalid;
      if (!this.current(n) || !this.deps.available()) throw PR_TEXTS.busyElsewhere;
      lease = leases.acquire(identity, projectId);
      if (lease === null) throw PR_TEXTS.waitRun;
      this.deps.onLeasesChanged();
      const held = lease;
      const guard = () => {
        if (!this.current(n) || !leases.holds(held)) throw PR_TEXTS.notOurs;
      };
      const again = await calls.call("pr_status", { dir });
      guard();
      if (!again || again.branch !== dialog.branch || again.base !== dialog.base) throw PR_TEXTS.branchMoved;
      let created: ExistingPr;
      if (again.existing) created = again.existing;
      else {
        if (prAction(again) !== "create") throw PR_TEXTS.noLongerCreatable;
        created = await calls.call("pr_create", { dir, title: dialog.title, body: dialog.body, base: dialog.base, draft: dialog.draft });
        guard();
      }
      this.releaseLease(lease);
      lease = null;
      if (this.current(n)) {
        this.set({
          status: {
            gh: "listo",
            github: true,
            branch: dialog.branch,
            base: dialog.base,
            onBase: false,
            ahead: null,
            existing: created,
            suggestedTitle: dialog.title,
            suggestedBody: dialog.body,
          },
          dialog: null,
        });
      }
    } catch (err) {
      if (lease !== null) this.releaseLease(lease);
      lease = null;
      if (this.mounted) this.set({ error: describeFailure(err) });
    } finally {
      this.inProgress = false;
      if (n === this.request && this.mounted) this.set({ creating: false });
    }
  }

  private releaseLease(lease: unknown): void {
    const still = this.deps.leases.holds(lease);
    this.deps.leases.release(lease);
    if (still) this.deps.onLeasesChanged();
  }
}
