/** `DialogoEquipo`:
 * The four dialogs of the teams screen: importing a Dornell folder as a new
 * team or a new draft version, a version's stored contract as JSON,
 * activating (or reactivating) a version, and deleting a draft. Each closes
 * with Escape or its close button even while its work runs; the work goes
 * on, but its errors show only while the dialog is open.
 */
import { useEffect, useRef, useState, type ReactNode } from "react";
import "../teams.css";
import { ErrorLine } from "../../base/ErrorLine";
import type { Identity } from "../../base/identity";
import { Modal } from "../../base/Modal";
import { describeFailure, failure } from "../../base/errors";
import type { TeamData } from "../../data/teams";
import type { AccountCalls } from "../../ipc/accountCalls";
import { activarVersion, type PendingItem } from "../versions/activation";
import { AvisoPrompts, ListaPendientes } from "./TeamNotices";
import { shortDigest } from "../versions/teamExport";
import { importarCarpeta, type ImportResult } from "../versions/teamImport";
import { idDeEquipoValido, idDesdeNombre, nombreDeEquipoValido, type Team, type Version } from "../versions/versions";

export type Dialog = { kind: "import" } | { kind: "json" | "activate" | "delete"; v: Version };

export interface DialogProps {
  dialog: Dialog;
  close(): void;
  identity: Identity;
  /** The door: the Dornell folder's dialog and the account check. */
  calls: Pick<AccountCalls, "call" | "isCurrentIdentity">;
  db: Pick<TeamData, "create" | "addVersion" | "contract" | "configs" | "activate" | "deleteVersion">;
  teams: readonly Team[];
  reload(): Promise<void>;
  openTeam(team: Team): void;
}


/** A flag that turns false when the dialog goes away. */
function useOpen() {
  const open = useRef(true);
  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);
  return open;
}

function Frame(props: { title: string; desc: string; close(): void; children: ReactNode; footer: ReactNode }) {
  return (
    <Modal label={props.title} onClose={props.close} className="equipos-dialogo">
      <h2>{props.title}</h2>
      <p className="dialog-message">{props.desc}</p>
      {props.children}
      <div className="dialog-actions">{props.footer}</div>
    </Modal>
  );
}

export function DialogoEquipo(props: DialogProps) {
  switch (props.dialog.kind) {
    case "import":
      return <DialogImport {...props} />;
    case "json":
      return <ContractDialog {...props} v={props.dialog.v} />;
    case "activate":
      return <DialogActivate {...props} v={props.dialog.v} />;
    case "delete":
      return <DialogRemove {...props} v={props.dialog.v} />;
  }
}

function DialogImport({ close, identity, calls, db, teams, reload, openTeam }: DialogProps) {
  const open = useOpen();
  const [folder, setFolder] = useState<string | null>(null);
  const [result, setResult] = useState<ImportResult | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [choosing, setChoosing] = useState(false);
  const [saving, setSaving] = useState(false);
  const [name, setName] = useState("");
  const [id, setId] = useState("");

  const choose = async () => {
    setResult(null);
    setError(null);
    setChoosing(true);
    try {
      const picked = await calls.call("dornell_pick_folder", {}, { unbound: true });
      if (!open.current || !picked || !calls.isCurrentIdentity(identity)) return;
      setFolder(picked.name);
      const imported = await importarCarpeta(picked.files);
      if (!open.current) return;
      setResult(imported);
      if (imported.ok) {
        setName(imported.summary.projectName);
        const projectId = imported.summary.projectId;
        setId(idDeEquipoValido(projectId) ? projectId : idDesdeNombre(imported.summary.projectName));
      }
    } catch (err) {
      if (!open.current) return;
      setFolder(null);
      setError(describeFailure(err));
    } finally {
      if (open.current) setChoosing(false);
    }
  };

  const existing = teams.find((t) => t.dornell_id === id) ?? null;
  const validId = idDeEquipoValido(id);
  const canSave = result?.ok === true && validId && nombreDeEquipoValido(name) && !saving && !choosing;

  const save = async () => {
    if (!result?.ok || !canSave) return;
    setSaving(true);
    setError(null);
    try {
      const team = (existing ?? (await db.create(id, name.trim()))) as Team | null;
      if (!team || typeof team.id !== "string") throw failure("TEAM_NOT_CREATED", "No se pudo crear el equipo");
      // The backend stores the version as a draft with the next number; no run configurations are written.
      await db.addVersion(team.id, result.contract, result.digest);
      await reload();
      if (!calls.isCurrentIdentity(identity)) return;
      openTeam(team);
      if (open.current) close();
    } catch (err) {
      if (open.current) setError(describeFailure(err));
    } finally {
      if (open.current) setSaving(false);
    }
  };

  return (
    <Frame
      title="Importar carpeta dornell/"
      desc="Elige la carpeta dornell/ de un proyecto de Agent Dornell (la que tiene project.json) o la carpeta del repo que la contiene. Se valida antes de guardar nada."
      close={close}
      footer={
        <>
          <button type="button" className="btn" onClick={close}>
            Cancelar
          </button>
          <button type="button" className="btn btn-primary" disabled={!canSave} onClick={() => void save()}>
            {saving ? "Guardando…" : existing ? "Guardar como nueva versión" : "Guardar como borrador"}
          </button>
        </>
      }
    >
      <div className="equipos-fila">
        <button type="button" className="btn" disabled={choosing || saving} onClick={() => void choose()}>
          {folder !== null ? "Elegir otra carpeta" : "Elegir carpeta…"}
        </button>
        {folder !== null ? <span className="equipos-destino">{folder}</span> : null}
      </div>
      {result && !result.ok ? (
        <div role="alert" className="equipos-alerta">
          <strong>El proyecto no es válido</strong>
          <p>{result.message}</p>
          {result.where ? <p className="equipos-ubicacion">{result.where}</p> : null}
        </div>
      ) : null}
      {result?.ok ? (
        <div className="equipos-importado">
          <p className="equipos-listo">
            ✓ Contrato válido <span className="gate-muted">{`digest ${shortDigest(result.digest)}`}</span>
          </p>
          <p>{`${result.summary.agents.length} agentes · ${result.summary.flows.length} flujos`}</p>
          <AvisoPrompts total={result.prompts.total} rechazados={result.prompts.rechazados} />
          <label className="equipos-campo">
            Nombre
            <input className="settings-input" value={name} disabled={existing !== null} onChange={(e) => setName(e.target.value)} />
          </label>
          <label className="equipos-campo">
            Identificador
            <input
              className="settings-input"
              value={id}
              aria-invalid={validId ? undefined : true}
              aria-describedby="importar-id-ayuda"
              onChange={(e) => setId(e.target.value)}
            />
          </label>
          <p id="importar-id-ayuda" className={validId ? "gate-muted" : "card-error"}>
            {!validId
              ? "Minúsculas, números y guiones; empieza con letra."
              : existing
                ? "Ya existe un equipo con ese id: se agrega una versión nueva en borrador."
                : null}
          </p>
        </div>
      ) : null}
      <ErrorLine text={error} />
    </Frame>
  );
}

function ContractDialog({ close, db, v }: DialogProps & { v: Version }) {
  const open = useOpen();
  const [text, setText] = useState<{ ok: boolean; text: string } | null>(null);
  useEffect(() => {
    db.contract(v.id).then(
      (c) => open.current && setText({ ok: true, text: JSON.stringify(c, null, 2) }),
      (err) => open.current && setText({ ok: false, text: describeFailure(err) }),
    );
  }, [db, v.id, open]);
  return (
    <Frame
      title={`Contrato v${v.number}`}
      desc={`Digest ${v.digest ?? ""}`}
      close={close}
      footer={
        <button type="button" className="btn btn-primary" onClick={close}>
          Cerrar
        </button>
      }
    >
      {text === null ? <p className="gate-muted">Cargando…</p> : null}
      {text?.ok ? <pre className="equipos-json">{text.text}</pre> : null}
      {text && !text.ok ? (
        <p role="alert" className="card-error">
          {text.text}
        </p>
      ) : null}
    </Frame>
  );
}

function DialogActivate({ close, identity, calls, db, reload, v }: DialogProps & { v: Version }) {
  const open = useOpen();
  const [activating, setActivating] = useState(false);
  const [rejection, setRejection] = useState<{ pendientes: PendingItem[]; enginesNotice: string | null } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const activate = async () => {
    setActivating(true);
    setError(null);
    try {
      const result = await activarVersion(db, v);
      if (!calls.isCurrentIdentity(identity)) return;
      if (!result.ok) {
        if (open.current) setRejection({ pendientes: result.pendientes, enginesNotice: result.avisoMotores });
        return;
      }
      await reload();
      if (open.current) close();
    } catch (err) {
      if (open.current) setError(describeFailure(err));
    } finally {
      if (open.current) setActivating(false);
    }
  };
  return (
    <Frame
      title={`Activar v${v.number}`}
      desc="La versión vigente actual pasará a retirada. Es una sola operación: el equipo no queda sin vigente."
      close={close}
      footer={
        <>
          <button type="button" className="btn" onClick={close}>
            Cancelar
          </button>
          <button type="button" className="btn btn-primary" disabled={activating || rejection !== null} onClick={() => void activate()}>
            {activating ? "Activando…" : "Activar"}
          </button>
        </>
      }
    >
      {rejection ? (
        <div role="alert" className="equipos-alerta">
          <strong>{`No se puede activar v${v.number}:`}</strong>
          {rejection.pendientes.length > 0 ? <ListaPendientes pendientes={rejection.pendientes} /> : null}
          {rejection.enginesNotice !== null ? <p>{rejection.enginesNotice}</p> : null}
        </div>
      ) : null}
      <ErrorLine text={error} />
    </Frame>
  );
}

function DialogRemove({ close, identity, calls, db, reload, v }: DialogProps & { v: Version }) {
  const open = useOpen();
  const [removing, setRemoving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const remove = async () => {
    setRemoving(true);
    setError(null);
    try {
      await db.deleteVersion(v.id);
      if (!calls.isCurrentIdentity(identity)) return;
      await reload();
      if (open.current) close();
    } catch (err) {
      if (open.current) setError(describeFailure(err));
    } finally {
      if (open.current) setRemoving(false);
    }
  };
  return (
    <Frame
      title={`Eliminar el borrador v${v.number}`}
      desc="Solo se pueden eliminar borradores. Esta acción no se puede deshacer."
      close={close}
      footer={
        <>
          <button type="button" className="btn" onClick={close}>
            Cancelar
          </button>
          <button type="button" className="btn btn-danger" disabled={removing} onClick={() => void remove()}>
            {removing ? "Eliminando…" : "Eliminar"}
          </button>
        </>
      }
    >
      <ErrorLine text={error} />
    </Frame>
  );
}
