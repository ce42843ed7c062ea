/** `DialogoExportar`:
 * The export dialog: one team version written back into a Dornell project
 * folder that the user chooses in a native dialog. The page only ever holds
 * the export session's token, never the destination's path. It shows what
 * will be created and replaced, writes, and reads the folder back to prove
 * that it yields the version's digest again.
 */
import { useEffect, useRef, useState } from "react";
import "./teams.css";
import { ErrorLine } from "../base/ErrorLine";
import type { Identity } from "../base/identity";
import { Modal } from "../base/Modal";
import { describeFailure } from "../base/errors";
import type { ExportCheck, ExportFile, ExportProblem, ExportWrite } from "../ipc/readers/dornell";
import {
  ARCHIVO_MOTORES,
  archivoDeMotores,
  archivosAEscribir,
  digestCorto,
  fuentesConMotores,
  lineaDeConteo,
  lineaDeCreados,
  lineasDelPlan,
  listaCorta,
  listoVigente,
  ordenDeReemplazos,
  planDe,
  proyectoExportable,
  textoDeFalla,
  verificarLectura,
  type Listo,
  type ProyectoExportable,
  type Verificacion,
} from "./teamExport";

type Fila = Record<string, unknown>;

/** What the dialog needs: the version's rows and the export session's commands. */
export interface OperacionesDeExportacion {
  isCurrentIdentity(identity: Identity | null): boolean;
  contract(versionId: string): Promise<unknown>;
  configs(versionId: string): Promise<Fila[]>;
  /** `migrations`: the contract's migration files, which may have any name. */
  pick(paths: string[], migrations: string[]): Promise<ExportCheck | null>;
  check(token: string, paths: string[], migrations: string[]): Promise<ExportCheck>;
  write(token: string, files: ExportFile[], replace: string[]): Promise<ExportWrite>;
  forget(token: string): Promise<void>;
}

export interface PropsDeExportar {
  identity: Identity;
  version: { id: string; number: number; digest: string };
  close(): void;
  ops: OperacionesDeExportacion;
}

interface Falla {
  problem: ExportProblem;
  token: string | null;
  written: number;
  total: number;
  destino: string;
}

interface Terminado {
  destino: string;
  created: number;
  replaced: number;
  verificacion: Verificacion;
  motores: boolean;
  conArchivoDeMotores: boolean;
}

type Carga = { estado: "cargando" } | { estado: "listo"; exportable: ProyectoExportable; rows: Fila[] } | { estado: "error" };


export function DialogoExportar({ identity, version, close, ops }: PropsDeExportar) {
  const [carga, setCarga] = useState<Carga>({ estado: "cargando" });
  const [loadError, setLoadError] = useState<string | null>(null);
  const [motores, setMotores] = useState(false);
  const [listo, setListo] = useState<Listo | null>(null);
  const [falla, setFalla] = useState<Falla | null>(null);
  const [terminado, setTerminado] = useState<Terminado | null>(null);
  const [cmdError, setCmdError] = useState<string | null>(null);
  const [actividad, setActividad] = useState<"revisando" | "escribiendo" | null>(null);
  const closed = useRef(false);
  const tokenNow = useRef<string | null>(null);
  const opsRef = useRef(ops);
  opsRef.current = ops;
  const folderButton = useRef<HTMLButtonElement>(null);
  const primaryButton = useRef<HTMLButtonElement>(null);
  const box = useRef<HTMLInputElement>(null);
  const [focus, setFocus] = useState<{ to: "folder" | "primary" | "box"; n: number } | null>(null);
  const focusTo = (to: "folder" | "primary" | "box") => setFocus((f) => ({ to, n: (f?.n ?? 0) + 1 }));

  const token = listo?.token ?? falla?.token ?? null;
  tokenNow.current = token;
  const alive = () => !closed.current && opsRef.current.isCurrentIdentity(identity);

  const forget = (t: string | null) => {
    if (t !== null) void opsRef.current.forget(t).catch(() => undefined);
  };

  useEffect(() => {
    let cancelled = false;
    Promise.all([opsRef.current.contract(version.id), opsRef.current.configs(version.id)])
      .then(async ([contract, rows]) => {
        const exportable = await proyectoExportable(contract, version.digest);
        if (cancelled || !alive()) return;
        setCarga({ estado: "listo", exportable, rows });
        focusTo(exportable.ok ? "folder" : "primary");
      })
      .catch((err) => {
        if (cancelled || !alive()) return;
        setCarga({ estado: "error" });
        setLoadError(describeFailure(err));
      });
    return () => {
      cancelled = true;
    };
    // Read once per opening.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [version.id, version.digest]);

  // Unmounting without a close forgets the session too.
  useEffect(
    () => () => {
      closed.current = true;
      forget(tokenNow.current);
    },
    [],
  );

  useEffect(() => {
    if (!focus) return;
    const el = focus.to === "folder" ? folderButton.current : focus.to === "primary" ? primaryButton.current : box.current;
    el?.focus();
  }, [focus]);

  const exportable = carga.estado === "listo" && carga.exportable.ok ? carga.exportable : null;
  const noExportable = carga.estado === "listo" && !carga.exportable.ok;
  const rows = carga.estado === "listo" ? carga.rows : [];
  const textoMotores = exportable ? archivoDeMotores(exportable.proyecto, rows) : null;
  const yaTieneMotores = exportable ? fuentesConMotores(exportable) : false;
  const archivosCon = (incluir: boolean) => (exportable ? archivosAEscribir(exportable, incluir, textoMotores) : []);
  const archivos = archivosCon(motores);
  const paths = archivos.map((f) => f.path);
  const migraciones = exportable ? exportable.proyecto.project.migration_paths : [];
  const vigente = listoVigente(listo, paths);
  const plan = listo ? planDe(listo) : null;
  const ofreceReintentar = falla !== null && falla.token !== null && falla.problem.kind !== "limits" && falla.problem.kind !== "path";
  const escribiendo = actividad === "escribiendo";

  const doClose = () => {
    if (escribiendo) return;
    closed.current = true;
    forget(tokenNow.current);
    close();
  };

  /** A pick or check answer: kept only while the dialog is open for the same account. */
  const aplicar = (answer: ExportCheck | null, checkedPaths: string[]) => {
    if (closed.current) {
      if (answer) forget(answer.token);
      return;
    }
    if (!opsRef.current.isCurrentIdentity(identity) || answer === null) return;
    if (answer.kind === "ready") {
      setListo({ token: answer.token, destino: answer.destino, existing: answer.existing, paths: checkedPaths });
      setFalla(null);
    } else {
      setListo(null);
      setFalla({ problem: answer.problem, token: answer.token, written: 0, total: checkedPaths.length, destino: listo?.destino ?? falla?.destino ?? "" });
    }
  };

  const revisar = async (run: () => Promise<ExportCheck | null>, checkedPaths: string[], after: "folder" | "box" | "primary", previous: string | null) => {
    setActividad("revisando");
    setCmdError(null);
    try {
      const answer = await run();
      if (answer && answer.kind === "failed" && answer.token === null && previous !== null && !closed.current) forget(previous);
      aplicar(answer, checkedPaths);
    } catch (err) {
      if (alive()) setCmdError(describeFailure(err));
    } finally {
      if (!closed.current) {
        setActividad(null);
        focusTo(after);
      }
    }
  };

  const elegir = () => {
    if (!exportable || actividad) return;
    const previous = tokenNow.current;
    setTerminado(null);
    void revisar(() => opsRef.current.pick(paths, migraciones), paths, "folder", previous);
  };

  const reintentar = () => {
    if (!falla?.token || actividad) return;
    const t = falla.token;
    void revisar(() => opsRef.current.check(t, paths, migraciones), paths, "primary", t);
  };

  const cambiarMotores = (value: boolean) => {
    setMotores(value);
    const t = tokenNow.current;
    if (t === null) return;
    const next = archivosCon(value).map((f) => f.path);
    void revisar(() => opsRef.current.check(t, next, migraciones), next, "box", t);
  };

  const escribir = async () => {
    if (!listo || !vigente || actividad || !plan) return;
    const ready = listo;
    const files = archivos;
    setActividad("escribiendo");
    setCmdError(null);
    setFalla(null);
    try {
      const answer = await opsRef.current.write(ready.token, files, plan.reemplazos);
      if (closed.current) {
        forget(ready.token);
        return;
      }
      if (!opsRef.current.isCurrentIdentity(identity)) return;
      if (answer.kind === "changed") {
        setListo({ ...ready, existing: answer.existing });
        setActividad(null);
        focusTo("folder");
        return;
      }
      if (answer.kind === "failed") {
        setListo(null);
        setFalla({
          problem: answer.problem,
          token: answer.problem.kind === "gone" ? null : ready.token,
          written: answer.written,
          total: files.length,
          destino: ready.destino,
        });
      } else {
        const verificacion = await verificarLectura(answer.readBack, version.digest, files);
        if (closed.current || !opsRef.current.isCurrentIdentity(identity)) return;
        setTerminado({
          destino: ready.destino,
          created: answer.created,
          replaced: answer.replaced,
          verificacion,
          motores,
          conArchivoDeMotores: files.some((f) => f.path === ARCHIVO_MOTORES),
        });
      }
    } catch (err) {
      if (!alive()) return;
      setCmdError(describeFailure(err));
    }
    setActividad(null);
    focusTo("primary");
  };

  // The primary button, by the first matching rule.
  let primary: { text: string; disabled: boolean; run: () => void };
  let secondary: string | null;
  if (escribiendo) {
    primary = { text: "Exportando…", disabled: true, run: () => undefined };
    secondary = "Cancelar";
  } else if (terminado !== null || noExportable) {
    primary = { text: "Cerrar", disabled: false, run: doClose };
    secondary = null;
  } else if (ofreceReintentar) {
    primary = { text: "Reintentar", disabled: actividad !== null, run: reintentar };
    secondary = "Cerrar";
  } else {
    primary = {
      text: plan && plan.reemplazos.length > 0 ? "Reemplazar y exportar" : "Exportar",
      disabled: !vigente || actividad !== null,
      run: () => void escribir(),
    };
    secondary = "Cancelar";
  }

  const ayudaMotores = yaTieneMotores
    ? "Este proyecto ya usa savrun-motores.json, así que los motores no se pueden exportar aparte."
    : motores && textoMotores === null
      ? "Esta versión no tiene motores configurados: no se escribirá savrun-motores.json."
      : "Motor, modelo, esfuerzo, terminal, respaldo y nombres de variables de cada agente, nunca sus valores. Dornell no lo lee y el digest no cambia.";
  const destinoVisible = listo?.destino ?? (ofreceReintentar ? falla!.destino : null);
  const n = version.number;

  return (
    <Modal label={`Exportar v${n} a dornell/`} onClose={doClose} className="equipos-dialogo">
      <h2>{`Exportar v${n} a dornell/`}</h2>
      <p className="dialog-message">
        Elige la carpeta del repo o su carpeta dornell/. Si la que eliges no tiene project.json ni se llama dornell, se escribe en su subcarpeta dornell/.
      </p>
      <ErrorLine text={loadError} />
      {carga.estado === "cargando" ? <p className="gate-muted">Cargando…</p> : null}
      {noExportable ? (
        <div role="alert" className="equipos-alerta">
          <strong>{`No se puede exportar la v${n}`}</strong>
          <p>
            Su contrato está incompleto o cambió desde que se importó, así que no se escribió nada. Importa otra vez la carpeta original para crear una
            versión nueva.
          </p>
        </div>
      ) : null}
      {terminado === null && !noExportable ? (
        <>
          <p>Se escriben el contrato y los prompts tal como se importaron, sin motores ni secretos. Los demás archivos de la carpeta no se tocan.</p>
          <label className="equipos-casilla">
            <input
              ref={box}
              type="checkbox"
              checked={motores}
              disabled={!exportable || actividad !== null || yaTieneMotores}
              onChange={(e) => cambiarMotores(e.target.checked)}
              aria-describedby="exportar-motores-ayuda"
            />
            Incluir los motores en savrun-motores.json
          </label>
          <p id="exportar-motores-ayuda" className="gate-muted">
            {ayudaMotores}
          </p>
          <div className="equipos-fila">
            <button ref={folderButton} type="button" className="btn" disabled={!exportable || actividad !== null} onClick={elegir}>
              {listo || falla ? "Elegir otra carpeta" : "Elegir carpeta…"}
            </button>
            {destinoVisible !== null ? <span className="equipos-destino">{destinoVisible}</span> : null}
          </div>
        </>
      ) : null}
      {listo && plan && terminado === null ? <PlanDeExportacion listo={listo} plan={plan} /> : null}
      {falla ? <CajaDeFalla falla={falla} /> : null}
      <ErrorLine text={cmdError} />
      {terminado && exportable ? <CajaTerminada terminado={terminado} numero={n} digest={version.digest} sinPrompt={exportable.sinPrompt} total={exportable.proyecto.agents.length} /> : null}
      <div className="dialog-actions">
        {secondary !== null ? (
          <button type="button" className="btn" disabled={escribiendo} onClick={doClose}>
            {secondary}
          </button>
        ) : null}
        <button ref={primaryButton} type="button" className="btn btn-primary" disabled={primary.disabled} onClick={primary.run}>
          {primary.text}
        </button>
      </div>
    </Modal>
  );
}

function PlanDeExportacion({ listo, plan }: { listo: Listo; plan: { reemplazos: string[]; crear: number } }) {
  if (plan.reemplazos.length === 0) return <p role="status">{lineaDeCreados(plan.crear)}</p>;
  const [first, second] = lineasDelPlan(plan.crear, plan.reemplazos.length);
  return (
    <div className="equipos-nota" role="note">
      <p>{`${listo.destino} ${first}`}</p>
      <ul>
        {listaCorta(ordenDeReemplazos(plan.reemplazos), "archivos").map((p) => (
          <li key={p}>{p}</li>
        ))}
      </ul>
      <p>{second}</p>
      <p>Si la carpeta está en git, revisa el cambio con git diff.</p>
    </div>
  );
}

function CajaDeFalla({ falla }: { falla: Falla }) {
  const { titulo, texto } = textoDeFalla(falla.problem, falla.written, falla.total);
  return (
    <div role="alert" className="equipos-alerta">
      {titulo !== null ? <strong>{titulo}</strong> : null}
      <p>{texto}</p>
    </div>
  );
}

function CajaTerminada({ terminado, numero, digest, sinPrompt, total }: { terminado: Terminado; numero: number; digest: string; sinPrompt: string[]; total: number }) {
  const v = terminado.verificacion;
  const o = terminado.created + terminado.replaced;
  const distinta = `La carpeta no quedó igual a la v${numero}`;
  switch (v.estado) {
    case "distinto":
      return (
        <div role="alert" className="equipos-alerta">
          <strong>{distinta}</strong>
          <p>{`Se escribieron ${o} archivos, pero al leerlos de vuelta el digest es ${digestCorto(v.leido)} y el de la versión es ${digestCorto(digest)}. Revisa la carpeta antes de usarla; si está en git, git diff muestra qué cambió.`}</p>
        </div>
      );
    case "prompts":
      return (
        <div role="alert" className="equipos-alerta">
          <strong>{distinta}</strong>
          <p>Estos prompt.md no son los de esta versión:</p>
          <ul>
            {listaCorta(v.rutas, "archivos").map((p) => (
              <li key={p}>{p}</li>
            ))}
          </ul>
          <p>Bórralos o cámbialos y exporta otra vez.</p>
        </div>
      );
    case "sin_leer":
      return (
        <p role="alert" className="equipos-alerta">
          {`${o === 1 ? "Se escribió 1 archivo" : `Se escribieron ${o} archivos`}, pero no se pudo leer la carpeta de vuelta para comprobarla: ${v.error}`}
        </p>
      );
    case "invalido":
      return (
        <div role="alert" className="equipos-alerta">
          <strong>{distinta}</strong>
          <p>{`Se escribieron ${o} archivos, pero al leerlos de vuelta el proyecto no es válido: ${v.message}`}</p>
          {v.where ? <p className="equipos-ubicacion">{v.where}</p> : null}
        </div>
      );
    case "coincide": {
      const motores = !terminado.motores
        ? "Sin motores."
        : terminado.conArchivoDeMotores
          ? "Con savrun-motores.json, sin valores de variables."
          : "Sin savrun-motores.json: esta versión no tiene motores configurados.";
      return (
        <div className="equipos-terminado">
          <p role="status">{`✓ Exportado a ${terminado.destino}`}</p>
          <p>{lineaDeConteo(terminado.created, terminado.replaced)}</p>
          {sinPrompt.length === 0 ? (
            <p>Cada agente lleva su prompt.md.</p>
          ) : (
            <div className="equipos-nota" role="note">
              <p>
                {sinPrompt.length === 1 ? `1 de ${total} agentes salió sin prompt.md:` : `${sinPrompt.length} de ${total} agentes salieron sin prompt.md:`}
              </p>
              <ul>
                {listaCorta(sinPrompt, "agentes").map((a) => (
                  <li key={a}>{a}</li>
                ))}
              </ul>
            </div>
          )}
          <p>{motores}</p>
          <p>{`Al leerla de vuelta da el digest de la v${numero}: ${digestCorto(v.digest)}`}</p>
        </div>
      );
    }
  }
}
