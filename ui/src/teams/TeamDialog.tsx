/** `DialogoEquipo`:
 * The four dialogs of the teams screen: importing a Dornell folder as a new
 * team or a new draft version, a version's stored contract as JSON,
 * activating (or reactivating) a version, and deleting a draft. Each closes
 * with Escape or its close button even while its work runs; the work goes
 * on, but its errors show only while the dialog is open.
 */
import { useEffect, useRef, useState, type ReactNode } from "react";
import "./teams.css";
import { ErrorLine } from "../base/ErrorLine";
import type { Identity } from "../base/identity";
import { Modal } from "../base/Modal";
import { describeFailure, failure } from "../base/errors";
import type { TeamData } from "../data/teams";
import type { PickedProject } from "../ipc/readers/dornell";
import { activarVersion, type Pendiente } from "./activation";
import { AvisoPrompts, ListaPendientes } from "./TeamNotices";
import { digestCorto } from "./teamExport";
import { importarCarpeta, type ResultadoImportacion } from "./teamImport";
import { idDeEquipoValido, idDesdeNombre, nombreDeEquipoValido, type Equipo, type Version } from "./versions";

export type Dialogo = { kind: "import" } | { kind: "json" | "activate" | "delete"; v: Version };

export interface PropsDeDialogo {
  dialog: Dialogo;
  close(): void;
  identity: Identity;
  isCurrentIdentity(identity: Identity | null): boolean;
  db: Pick<TeamData, "create" | "addVersion" | "contract" | "configs" | "activate" | "deleteVersion">;
  teams: readonly Equipo[];
  reload(): Promise<void>;
  openTeam(team: Equipo): void;
  pickFolder(): Promise<PickedProject | null>;
}


/** A flag that turns false when the dialog goes away. */
function useAbierto() {
  const open = useRef(true);
  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);
  return open;
}

function Marco(props: { title: string; desc: string; close(): void; children: ReactNode; footer: ReactNode }) {
  return (
    <Modal label={props.title} onClose={props.close} className="equipos-dialogo">
      <h2>{props.title}</h2>
      <p className="dialog-message">{props.desc}</p>
      {props.children}
      <div className="dialog-actions">{props.footer}</div>
    </Modal>
  );
}

export function DialogoEquipo(props: PropsDeDialogo) {
  switch (props.dialog.kind) {
    case "import":
      return <DialogoImportar {...props} />;
    case "json":
      return <DialogoContrato {...props} v={props.dialog.v} />;
    case "activate":
      return <DialogoActivar {...props} v={props.dialog.v} />;
    case "delete":
      return <DialogoEliminar {...props} v={props.dialog.v} />;
  }
}

function DialogoImportar({ close, identity, isCurrentIdentity, db, teams, reload, openTeam, pickFolder }: PropsDeDialogo) {
  const open = useAbierto();
  const [carpeta, setCarpeta] = useState<string | null>(null);
  const [resultado, setResultado] = useState<ResultadoImportacion | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [eligiendo, setEligiendo] = useState(false);
  const [guardando, setGuardando] = useState(false);
  const [nombre, setNombre] = useState("");
  const [id, setId] = useState("");

  const elegir = async () => {
    setResultado(null);
    setError(null);
    setEligiendo(true);
    try {
      const picked = await pickFolder();
      if (!open.current || !picked || !isCurrentIdentity(identity)) return;
      setCarpeta(picked.name);
      const imported = await importarCarpeta(picked.files);
      if (!open.current) return;
      setResultado(imported);
      if (imported.ok) {
        setNombre(imported.summary.projectName);
        const projectId = imported.summary.projectId;
        setId(idDeEquipoValido(projectId) ? projectId : idDesdeNombre(imported.summary.projectName));
      }
    } catch (err) {
      if (!open.current) return;
      setCarpeta(null);
      setError(describeFailure(err));
    } finally {
      if (open.current) setEligiendo(false);
    }
  };

  const existente = teams.find((t) => t.dornell_id === id) ?? null;
  const idValido = idDeEquipoValido(id);
  const puedeGuardar = resultado?.ok === true && idValido && nombreDeEquipoValido(nombre) && !guardando && !eligiendo;

  const guardar = async () => {
    if (!resultado?.ok || !puedeGuardar) return;
    setGuardando(true);
    setError(null);
    try {
      const team = (existente ?? (await db.create(id, nombre.trim()))) as Equipo | null;
      if (!team || typeof team.id !== "string") throw failure("TEAM_NOT_CREATED", "No se pudo crear el equipo");
      // The backend stores the version as a draft with the next number; no run configurations are written.
      await db.addVersion(team.id, resultado.contract, resultado.digest);
      await reload();
      if (!isCurrentIdentity(identity)) return;
      openTeam(team);
      if (open.current) close();
    } catch (err) {
      if (open.current) setError(describeFailure(err));
    } finally {
      if (open.current) setGuardando(false);
    }
  };

  return (
    <Marco
      title="Importar carpeta dornell/"
      desc="Elige la carpeta dornell/ de un proyecto de Agent Dornell (la que tiene project.json) o la carpeta del repo que la contiene. Se valida antes de guardar nada."
      close={close}
      footer={
        <>
          <button type="button" className="btn" onClick={close}>
            Cancelar
          </button>
          <button type="button" className="btn btn-primary" disabled={!puedeGuardar} onClick={() => void guardar()}>
            {guardando ? "Guardando…" : existente ? "Guardar como nueva versión" : "Guardar como borrador"}
          </button>
        </>
      }
    >
      <div className="equipos-fila">
        <button type="button" className="btn" disabled={eligiendo || guardando} onClick={() => void elegir()}>
          {carpeta !== null ? "Elegir otra carpeta" : "Elegir carpeta…"}
        </button>
        {carpeta !== null ? <span className="equipos-destino">{carpeta}</span> : null}
      </div>
      {resultado && !resultado.ok ? (
        <div role="alert" className="equipos-alerta">
          <strong>El proyecto no es válido</strong>
          <p>{resultado.message}</p>
          {resultado.where ? <p className="equipos-ubicacion">{resultado.where}</p> : null}
        </div>
      ) : null}
      {resultado?.ok ? (
        <div className="equipos-importado">
          <p className="equipos-listo">
            ✓ Contrato válido <span className="gate-muted">{`digest ${digestCorto(resultado.digest)}`}</span>
          </p>
          <p>{`${resultado.summary.agents.length} agentes · ${resultado.summary.flows.length} flujos`}</p>
          <AvisoPrompts total={resultado.prompts.total} rechazados={resultado.prompts.rechazados} />
          <label className="equipos-campo">
            Nombre
            <input className="settings-input" value={nombre} disabled={existente !== null} onChange={(e) => setNombre(e.target.value)} />
          </label>
          <label className="equipos-campo">
            Identificador
            <input
              className="settings-input"
              value={id}
              aria-invalid={idValido ? undefined : true}
              aria-describedby="importar-id-ayuda"
              onChange={(e) => setId(e.target.value)}
            />
          </label>
          <p id="importar-id-ayuda" className={idValido ? "gate-muted" : "card-error"}>
            {!idValido
              ? "Minúsculas, números y guiones; empieza con letra."
              : existente
                ? "Ya existe un equipo con ese id: se agrega una versión nueva en borrador."
                : null}
          </p>
        </div>
      ) : null}
      <ErrorLine text={error} />
    </Marco>
  );
}

function DialogoContrato({ close, db, v }: PropsDeDialogo & { v: Version }) {
  const open = useAbierto();
  const [texto, setTexto] = useState<{ ok: boolean; text: string } | null>(null);
  useEffect(() => {
    db.contract(v.id).then(
      (c) => open.current && setTexto({ ok: true, text: JSON.stringify(c, null, 2) }),
      (err) => open.current && setTexto({ ok: false, text: describeFailure(err) }),
    );
  }, [db, v.id, open]);
  return (
    <Marco
      title={`Contrato v${v.number}`}
      desc={`Digest ${v.digest ?? ""}`}
      close={close}
      footer={
        <button type="button" className="btn btn-primary" onClick={close}>
          Cerrar
        </button>
      }
    >
      {texto === null ? <p className="gate-muted">Cargando…</p> : null}
      {texto?.ok ? <pre className="equipos-json">{texto.text}</pre> : null}
      {texto && !texto.ok ? (
        <p role="alert" className="card-error">
          {texto.text}
        </p>
      ) : null}
    </Marco>
  );
}

function DialogoActivar({ close, identity, isCurrentIdentity, db, reload, v }: PropsDeDialogo & { v: Version }) {
  const open = useAbierto();
  const [activando, setActivando] = useState(false);
  const [rechazo, setRechazo] = useState<{ pendientes: Pendiente[]; avisoMotores: string | null } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const activar = async () => {
    setActivando(true);
    setError(null);
    try {
      const result = await activarVersion(db, v);
      if (!isCurrentIdentity(identity)) return;
      if (!result.ok) {
        if (open.current) setRechazo({ pendientes: result.pendientes, avisoMotores: result.avisoMotores });
        return;
      }
      await reload();
      if (open.current) close();
    } catch (err) {
      if (open.current) setError(describeFailure(err));
    } finally {
      if (open.current) setActivando(false);
    }
  };
  return (
    <Marco
      title={`Activar v${v.number}`}
      desc="La versión vigente actual pasará a retirada. Es una sola operación: el equipo no queda sin vigente."
      close={close}
      footer={
        <>
          <button type="button" className="btn" onClick={close}>
            Cancelar
          </button>
          <button type="button" className="btn btn-primary" disabled={activando || rechazo !== null} onClick={() => void activar()}>
            {activando ? "Activando…" : "Activar"}
          </button>
        </>
      }
    >
      {rechazo ? (
        <div role="alert" className="equipos-alerta">
          <strong>{`No se puede activar v${v.number}:`}</strong>
          {rechazo.pendientes.length > 0 ? <ListaPendientes pendientes={rechazo.pendientes} /> : null}
          {rechazo.avisoMotores !== null ? <p>{rechazo.avisoMotores}</p> : null}
        </div>
      ) : null}
      <ErrorLine text={error} />
    </Marco>
  );
}

function DialogoEliminar({ close, identity, isCurrentIdentity, db, reload, v }: PropsDeDialogo & { v: Version }) {
  const open = useAbierto();
  const [eliminando, setEliminando] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const eliminar = async () => {
    setEliminando(true);
    setError(null);
    try {
      await db.deleteVersion(v.id);
      if (!isCurrentIdentity(identity)) return;
      await reload();
      if (open.current) close();
    } catch (err) {
      if (open.current) setError(describeFailure(err));
    } finally {
      if (open.current) setEliminando(false);
    }
  };
  return (
    <Marco
      title={`Eliminar el borrador v${v.number}`}
      desc="Solo se pueden eliminar borradores. Esta acción no se puede deshacer."
      close={close}
      footer={
        <>
          <button type="button" className="btn" onClick={close}>
            Cancelar
          </button>
          <button type="button" className="btn btn-danger" disabled={eliminando} onClick={() => void eliminar()}>
            {eliminando ? "Eliminando…" : "Eliminar"}
          </button>
        </>
      }
    >
      <ErrorLine text={error} />
    </Marco>
  );
}
