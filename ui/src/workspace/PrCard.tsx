/**
 * The open project's pull-request control: the branch, an open pull
 * request, and one action (install gh, sign in, open it, create one behind
 * a confirmation).
 */
import { useEffect, useReducer, useState, useSyncExternalStore } from "react";
import { identityKey, type Identity } from "../base/identity";
import { Modal } from "../base/Modal";
import type { AccountCalls } from "../ipc/accountCalls";
import { openSecureUrl } from "../ipc/shell";
import { PR_TEXTS, PrCardModel, prAction, prNote, validatePrDraft, type PrDraft, type ProjectLeases } from "./pr";
import "./workspace.css";

export interface PrCardProps {
  identity: Identity;
  projectId: string;
  dir: string;
  calls: AccountCalls;
  leases: ProjectLeases;
  /** A run of this project is working. */
  busy: boolean;
  /** The title of the project's thread that works or waits meanwhile, when known. */
  waitingFor?: string | null;
  available: () => boolean;
  onLeasesChanged: () => void;
}

const IconBranch = () => (
  <svg width="12" height="12" viewBox="0 0 16 16" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="1.5">
    <circle cx="4" cy="3.5" r="1.5" />
    <circle cx="4" cy="12.5" r="1.5" />
    <circle cx="12" cy="5" r="1.5" />
    <path d="M4 5v6M12 6.5c0 3-8 2-8 4.5" />
  </svg>
);

/** While a run of the project works, the card does not ask git: it says what it waits for. */
export function prWaitingText(threadTitle: string | null): string {
  return threadTitle ? `PR: esperando a que termine «${threadTitle}».` : "PR: esperando a que termine la ejecución en curso.";
}

export function PrCard(p: PrCardProps) {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const [model] = useState(
    () =>
      new PrCardModel(
        {
          identity: p.identity,
          projectId: p.projectId,
          dir: p.dir,
          calls: p.calls.forAccount(p.identity),
          isCurrent: (identity) => p.calls.isCurrentIdentity(identity),
          leases: p.leases,
          available: () => p.available(),
          onLeasesChanged: () => {
            redraw();
            p.onLeasesChanged();
          },
        },
        p.busy,
      ),
  );
  const state = useSyncExternalStore(model.subscribe, model.getSnapshot);
  const [openFailed, setOpenFailed] = useState(false);
  const { calls, dir } = p;

  useEffect(() => {
    model.attach();
    const onFocus = () => void model.refresh();
    window.addEventListener("focus", onFocus);
    const stopRepo = calls.onRepositoryChange((changed) => {
      if (changed === dir) void model.refresh();
    });
    return () => {
      window.removeEventListener("focus", onFocus);
      stopRepo();
      model.dispose();
    };
  }, [model, calls, dir]);

  useEffect(() => model.setBusy(p.busy), [model, p.busy]);

  const { status, querying, creating, error, dialog } = state;
  const action = prAction(status);
  const note = querying ? null : prNote(status);
  const blocked = model.blocked();
  return (
    <div className="pr-card" aria-busy={querying || creating}>
      {querying ? <p className="muted">Consultando PR…</p> : null}
      {p.busy && !querying && !creating ? <p className="muted">{prWaitingText(p.waitingFor ?? null)}</p> : null}
      {!querying && status?.branch ? (
        <p className="pr-branch">
          <IconBranch /> <code>{status.branch}</code>
          {status.existing ? <span className="pill">PR #{status.existing.number} abierto</span> : null}
        </p>
      ) : null}
      {error && !dialog ? (
        <p className="card-error" role="alert">
          {error}
        </p>
      ) : null}
      {note ? <p className="muted">{note}</p> : null}
      {action === "install" ? (
        <p>
          GitHub CLI: <code>sudo apt install gh</code>
        </p>
      ) : null}
      {action === "login" ? (
        <p>
          GitHub: <code>gh auth login</code>
        </p>
      ) : null}
      {openFailed ? (
        <p className="card-error" role="alert">
          {PR_TEXTS.browserFailed}
        </p>
      ) : null}
      <div className="card-actions">
        {action === "link" && status?.existing ? (
          <button
            type="button"
            className="btn btn-small"
            onClick={() => {
              setOpenFailed(false);
              openSecureUrl(calls, status.existing!.url).catch(() => setOpenFailed(true));
            }}
          >
            Abrir PR
          </button>
        ) : null}
        {action === "create" ? (
          <button type="button" className="btn btn-small btn-primary" disabled={p.busy || creating || blocked} onClick={() => model.openDialog()}>
            Crear PR
          </button>
        ) : null}
        <button type="button" className="link-btn" disabled={querying || creating} onClick={() => void model.refresh()}>
          Actualizar
        </button>
      </div>
      {dialog ? (
        <PrCreateDialog
          value={dialog}
          creating={creating}
          blocked={blocked}
          error={error}
          onEdit={(patch) => model.editDialog(patch)}
          onCancel={() => model.cancelDialog()}
          onSubmit={() => void model.submit()}
        />
      ) : null}
    </div>
  );
}

export function PrCreateDialog(p: {
  value: PrDraft;
  creating: boolean;
  blocked: boolean;
  error: string | null;
  onEdit: (patch: Partial<Pick<PrDraft, "title" | "body" | "draft">>) => void;
  onCancel: () => void;
  onSubmit: () => void;
}) {
  const { value, creating } = p;
  const invalid = validatePrDraft(value);
  const waiting = p.blocked && !creating;
  return (
    <Modal label="Crear PR" className="pr-dialog" onClose={() => !creating && p.onCancel()}>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (!creating && !waiting && !invalid) p.onSubmit();
        }}
      >
        <p className="dialog-title">Crear PR</p>
        <p>
          Esto sube la rama <b>{value.branch}</b> a GitHub y abre un PR contra <b>{value.base}</b>
        </p>
        <label className="field">
          Título
          <input value={value.title} aria-invalid={invalid !== null} disabled={creating} onChange={(e) => p.onEdit({ title: e.target.value })} />
        </label>
        <label className="field">
          Cuerpo
          <textarea rows={8} value={value.body} disabled={creating} onChange={(e) => p.onEdit({ body: e.target.value })} />
        </label>
        <p>
          Base detectada: <b>{value.base}</b>
        </p>
        <label>
          <input type="checkbox" checked={value.draft} disabled={creating} onChange={(e) => p.onEdit({ draft: e.target.checked })} /> Borrador
        </label>
        {invalid ? <p className="muted">{invalid}</p> : null}
        {waiting ? <p className="muted">{PR_TEXTS.waitRun}</p> : null}
        {p.error ? (
          <p className="card-error" role="alert">
            {p.error}
          </p>
        ) : null}
        <p role="status" className="muted">
          {creating ? "Subiendo la rama y creando el PR…" : ""}
        </p>
        <div className="dialog-actions">
          <button type="button" className="btn" disabled={creating} onClick={p.onCancel}>
            Cancelar
          </button>
          <button type="submit" className="btn btn-primary" disabled={creating || waiting || invalid !== null}>
            {creating ? "Creando…" : p.error ? "Reintentar" : "Crear"}
          </button>
        </div>
      </form>
    </Modal>
  );
}

/** The card's key: a change of account, project or folder makes a fresh card. */
export const prCardKey = (identity: Identity, projectId: string, dir: string) => `${identityKey(identity)}|${projectId}|${dir}`;
