/** `DialogoExportar`:
 * The export dialog: one team version written back into a Dornell project
 * folder that the user chooses in a native dialog. The page only ever holds
 * the export session's token, never the destination's path. It shows what
 * will be created and replaced, writes, and reads the folder back to prove
 * that it yields the version's digest again.
 */
import { useEffect, useRef, useState } from "react";
import "../teams.css";
import { ErrorLine } from "../../base/ErrorLine";
import type { Identity } from "../../base/identity";
import { Modal } from "../../base/Modal";
import { describeFailure } from "../../base/errors";
import type { AccountCalls } from "../../ipc/accountCalls";
import type { ExportCheck, ExportProblem } from "../../ipc/readers/dornell";
import {
  ENGINES_FILE,
  enginesFile,
  filesToWrite,
  shortDigest,
  sourcesWithEngines,
  countLine,
  createdLine,
  planLines,
  shortList,
  currentReady,
  replacementsOrder,
  planOf,
  proyectoExportable,
  failureText,
  verifyRead,
  type Ready,
  type ExportableProject,
  type Verification,
} from "../versions/teamExport";

type Row = Record<string, unknown>;

/** What the dialog needs: the version's rows and the door to the export session's commands. */
export interface ExportOperations {
  contract(versionId: string): Promise<unknown>;
  configs(versionId: string): Promise<Row[]>;
  /** The door: the export session's commands (`dornell_export_*`, for no account) and the account check. */
  calls: Pick<AccountCalls, "call" | "isCurrentIdentity">;
}

export interface ExportProps {
  identity: Identity;
  version: { id: string; number: number; digest: string };
  close(): void;
  ops: ExportOperations;
}

interface Failure {
  problem: ExportProblem;
  token: string | null;
  written: number;
  total: number;
  destino: string;
}

interface Finished {
  destino: string;
  created: number;
  replaced: number;
  verificacion: Verification;
  motores: boolean;
  withEnginesFile: boolean;
}

type Load = { estado: "cargando" } | { estado: "listo"; exportable: ExportableProject; rows: Row[] } | { estado: "error" };


export function DialogoExportar({ identity, version, close, ops }: ExportProps) {
  const [load, setLoad] = useState<Load>({ estado: "cargando" });
  const [loadError, setLoadError] = useState<string | null>(null);
  const [engines, setEngines] = useState(false);
  const [listo, setReady] = useState<Ready | null>(null);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [finished, setFinished] = useState<Finished | null>(null);
  const [cmdError, setCmdError] = useState<string | null>(null);
  const [activity, setActivity] = useState<"revisando" | "escribiendo" | null>(null);
  const closed = useRef(false);
  const tokenNow = useRef<string | null>(null);
  const opsRef = useRef(ops);
  opsRef.current = ops;
  const folderButton = useRef<HTMLButtonElement>(null);
  const primaryButton = useRef<HTMLButtonElement>(null);
  const box = useRef<HTMLInputElement>(null);
  const [focus, setFocus] = useState<{ to: "folder" | "primary" | "box"; n: number } | null>(null);
  const focusTo = (to: "folder" | "primary" | "box") => setFocus((f) => ({ to, n: (f?.n ?? 0) + 1 }));

  const token = listo?.token ?? failure?.token ?? null;
  tokenNow.current = token;
  const alive = () => !closed.current && opsRef.current.calls.isCurrentIdentity(identity);

  const forget = (t: string | null) => {
    if (t !== null) void opsRef.current.calls.call("dornell_export_forget", { token: t }, { unbound: true }).catch(() => undefined);
  };

  useEffect(() => {
    let cancelled = false;
    Promise.all([opsRef.current.contract(version.id), opsRef.current.configs(version.id)])
      .then(async ([contract, rows]) => {
        const exportable = await proyectoExportable(contract, version.digest);
        if (cancelled || !alive()) return;
        setLoad({ estado: "listo", exportable, rows });
        focusTo(exportable.ok ? "folder" : "primary");
      })
      .catch((err) => {
        if (cancelled || !alive()) return;
        setLoad({ estado: "error" });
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

  const exportable = load.estado === "listo" && load.exportable.ok ? load.exportable : null;
  const noExportable = load.estado === "listo" && !load.exportable.ok;
  const rows = load.estado === "listo" ? load.rows : [];
  const enginesText = exportable ? enginesFile(exportable.proyecto, rows) : null;
  const enginesHasAlready = exportable ? sourcesWithEngines(exportable) : false;
  const filesWith = (include: boolean) => (exportable ? filesToWrite(exportable, include, enginesText) : []);
  const archivos = filesWith(engines);
  const paths = archivos.map((f) => f.path);
  const migrations = exportable ? exportable.proyecto.project.migration_paths : [];
  const current = currentReady(listo, paths);
  const plan = listo ? planOf(listo) : null;
  const offersRetry = failure !== null && failure.token !== null && failure.problem.kind !== "limits" && failure.problem.kind !== "path";
  const writing = activity === "escribiendo";

  const doClose = () => {
    if (writing) return;
    closed.current = true;
    forget(tokenNow.current);
    close();
  };

  /** A pick or check answer: kept only while the dialog is open for the same account. */
  const apply = (answer: ExportCheck | null, checkedPaths: string[]) => {
    if (closed.current) {
      if (answer) forget(answer.token);
      return;
    }
    if (!opsRef.current.calls.isCurrentIdentity(identity) || answer === null) return;
    if (answer.kind === "ready") {
      setReady({ token: answer.token, destino: answer.destino, existing: answer.existing, paths: checkedPaths });
      setFailure(null);
    } else {
      setReady(null);
      setFailure({ problem: answer.problem, token: answer.token, written: 0, total: checkedPaths.length, destino: listo?.destino ?? failure?.destino ?? "" });
    }
  };

  const check = async (run: () => Promise<ExportCheck | null>, checkedPaths: string[], after: "folder" | "box" | "primary", previous: string | null) => {
    setActivity("revisando");
    setCmdError(null);
    try {
      const answer = await run();
      if (answer && answer.kind === "failed" && answer.token === null && previous !== null && !closed.current) forget(previous);
      apply(answer, checkedPaths);
    } catch (err) {
      if (alive()) setCmdError(describeFailure(err));
    } finally {
      if (!closed.current) {
        setActivity(null);
        focusTo(after);
      }
    }
  };

  const choose = () => {
    if (!exportable || activity) return;
    const previous = tokenNow.current;
    setFinished(null);
    void check(() => opsRef.current.calls.call("dornell_export_pick", { paths, migrations }, { unbound: true }), paths, "folder", previous);
  };

  const retry = () => {
    if (!failure?.token || activity) return;
    const t = failure.token;
    void check(() => opsRef.current.calls.call("dornell_export_check", { token: t, paths, migrations }, { unbound: true }), paths, "primary", t);
  };

  const changeEngines = (value: boolean) => {
    setEngines(value);
    const t = tokenNow.current;
    if (t === null) return;
    const next = filesWith(value).map((f) => f.path);
    void check(() => opsRef.current.calls.call("dornell_export_check", { token: t, paths: next, migrations }, { unbound: true }), next, "box", t);
  };

  const write = async () => {
    if (!listo || !current || activity || !plan) return;
    const ready = listo;
    const files = archivos;
    setActivity("escribiendo");
    setCmdError(null);
    setFailure(null);
    try {
      const answer = await opsRef.current.calls.call("dornell_export_write", { token: ready.token, files, replace: plan.reemplazos }, { unbound: true });
      if (closed.current) {
        forget(ready.token);
        return;
      }
      if (!opsRef.current.calls.isCurrentIdentity(identity)) return;
      if (answer.kind === "changed") {
        setReady({ ...ready, existing: answer.existing });
        setActivity(null);
        focusTo("folder");
        return;
      }
      if (answer.kind === "failed") {
        setReady(null);
        setFailure({
          problem: answer.problem,
          token: answer.problem.kind === "gone" ? null : ready.token,
          written: answer.written,
          total: files.length,
          destino: ready.destino,
        });
      } else {
        const verification = await verifyRead(answer.readBack, version.digest, files);
        if (closed.current || !opsRef.current.calls.isCurrentIdentity(identity)) return;
        setFinished({
          destino: ready.destino,
          created: answer.created,
          replaced: answer.replaced,
          verificacion: verification,
          motores: engines,
          withEnginesFile: files.some((f) => f.path === ENGINES_FILE),
        });
      }
    } catch (err) {
      if (!alive()) return;
      setCmdError(describeFailure(err));
    }
    setActivity(null);
    focusTo("primary");
  };

  // The primary button, by the first matching rule.
  let primary: { text: string; disabled: boolean; run: () => void };
  let secondary: string | null;
  if (writing) {
    primary = { text: "Exportando…", disabled: true, run: () => undefined };
    secondary = "Cancelar";
  } else if (finished !== null || noExportable) {
    primary = { text: "Cerrar", disabled: false, run: doClose };
    secondary = null;
  } else if (offersRetry) {
    primary = { text: "Reintentar", disabled: activity !== null, run: retry };
    secondary = "Cerrar";
  } else {
    primary = {
      text: plan && plan.reemplazos.length > 0 ? "Reemplazar y exportar" : "Exportar",
      disabled: !current || activity !== null,
      run: () => void write(),
    };
    secondary = "Cancelar";
  }

  const enginesHelp = enginesHasAlready
    ? "Este proyecto ya usa savrun-motores.json, así que los motores no se pueden exportar aparte."
    : engines && enginesText === null
      ? "Esta versión no tiene motores configurados: no se escribirá savrun-motores.json."
      : "Motor, modelo, esfuerzo, terminal, respaldo y nombres de variables de cada agente, nunca sus valores. Dornell no lo lee y el digest no cambia.";
  const visibleTarget = listo?.destino ?? (offersRetry ? failure!.destino : null);
  const n = version.number;

  return (
    <Modal label={`Exportar v${n} a dornell/`} onClose={doClose} className="equipos-dialogo">
      <h2>{`Exportar v${n} a dornell/`}</h2>
      <p className="dialog-message">
        Elige la carpeta del repo o su carpeta dornell/. Si la que eliges no tiene project.json ni se llama dornell, se escribe en su subcarpeta dornell/.
      </p>
      <ErrorLine text={loadError} />
      {load.estado === "cargando" ? <p className="gate-muted">Cargando…</p> : null}
      {noExportable ? (
        <div role="alert" className="equipos-alerta">
          <strong>{`No se puede exportar la v${n}`}</strong>
          <p>
            Su contrato está incompleto o cambió desde que se importó, así que no se escribió nada. Importa otra vez la carpeta original para crear una
            versión nueva.
          </p>
        </div>
      ) : null}
      {finished === null && !noExportable ? (
        <>
          <p>Se escriben el contrato y los prompts tal como se importaron, sin motores ni secretos. Los demás archivos de la carpeta no se tocan.</p>
          <label className="equipos-casilla">
            <input
              ref={box}
              type="checkbox"
              checked={engines}
              disabled={!exportable || activity !== null || enginesHasAlready}
              onChange={(e) => changeEngines(e.target.checked)}
              aria-describedby="exportar-motores-ayuda"
            />
            Incluir los motores en savrun-motores.json
          </label>
          <p id="exportar-motores-ayuda" className="gate-muted">
            {enginesHelp}
          </p>
          <div className="equipos-fila">
            <button ref={folderButton} type="button" className="btn" disabled={!exportable || activity !== null} onClick={choose}>
              {listo || failure ? "Elegir otra carpeta" : "Elegir carpeta…"}
            </button>
            {visibleTarget !== null ? <span className="equipos-destino">{visibleTarget}</span> : null}
          </div>
        </>
      ) : null}
      {listo && plan && finished === null ? <ExportPlan ready={listo} plan={plan} /> : null}
      {failure ? <FailureBox failure={failure} /> : null}
      <ErrorLine text={cmdError} />
      {finished && exportable ? <FinishedBox finished={finished} numero={n} digest={version.digest} sinPrompt={exportable.sinPrompt} total={exportable.proyecto.agents.length} /> : null}
      <div className="dialog-actions">
        {secondary !== null ? (
          <button type="button" className="btn" disabled={writing} onClick={doClose}>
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

function ExportPlan({ ready: listo, plan }: { ready: Ready; plan: { reemplazos: string[]; crear: number } }) {
  if (plan.reemplazos.length === 0) return <p role="status">{createdLine(plan.crear)}</p>;
  const [first, second] = planLines(plan.crear, plan.reemplazos.length);
  return (
    <div className="equipos-nota" role="note">
      <p>{`${listo.destino} ${first}`}</p>
      <ul>
        {shortList(replacementsOrder(plan.reemplazos), "archivos").map((p) => (
          <li key={p}>{p}</li>
        ))}
      </ul>
      <p>{second}</p>
      <p>Si la carpeta está en git, revisa el cambio con git diff.</p>
    </div>
  );
}

function FailureBox({ failure }: { failure: Failure }) {
  const { titulo: title, texto: text } = failureText(failure.problem, failure.written, failure.total);
  return (
    <div role="alert" className="equipos-alerta">
      {title !== null ? <strong>{title}</strong> : null}
      <p>{text}</p>
    </div>
  );
}

function FinishedBox({ finished, numero: number, digest, sinPrompt: withoutPrompt, total }: { finished: Finished; numero: number; digest: string; sinPrompt: string[]; total: number }) {
  const v = finished.verificacion;
  const o = finished.created + finished.replaced;
  const different = `La carpeta no quedó igual a la v${number}`;
  switch (v.estado) {
    case "distinto":
      return (
        <div role="alert" className="equipos-alerta">
          <strong>{different}</strong>
          <p>{`Se escribieron ${o} archivos, pero al leerlos de vuelta el digest es ${shortDigest(v.leido)} y el de la versión es ${shortDigest(digest)}. Revisa la carpeta antes de usarla; si está en git, git diff muestra qué cambió.`}</p>
        </div>
      );
    case "prompts":
      return (
        <div role="alert" className="equipos-alerta">
          <strong>{different}</strong>
          <p>Estos prompt.md no son los de esta versión:</p>
          <ul>
            {shortList(v.rutas, "archivos").map((p) => (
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
          <strong>{different}</strong>
          <p>{`Se escribieron ${o} archivos, pero al leerlos de vuelta el proyecto no es válido: ${v.message}`}</p>
          {v.where ? <p className="equipos-ubicacion">{v.where}</p> : null}
        </div>
      );
    case "coincide": {
      const engines = !finished.motores
        ? "Sin motores."
        : finished.withEnginesFile
          ? "Con savrun-motores.json, sin valores de variables."
          : "Sin savrun-motores.json: esta versión no tiene motores configurados.";
      return (
        <div className="equipos-terminado">
          <p role="status">{`✓ Exportado a ${finished.destino}`}</p>
          <p>{countLine(finished.created, finished.replaced)}</p>
          {withoutPrompt.length === 0 ? (
            <p>Cada agente lleva su prompt.md.</p>
          ) : (
            <div className="equipos-nota" role="note">
              <p>
                {withoutPrompt.length === 1 ? `1 de ${total} agentes salió sin prompt.md:` : `${withoutPrompt.length} de ${total} agentes salieron sin prompt.md:`}
              </p>
              <ul>
                {shortList(withoutPrompt, "agentes").map((a) => (
                  <li key={a}>{a}</li>
                ))}
              </ul>
            </div>
          )}
          <p>{engines}</p>
          <p>{`Al leerla de vuelta da el digest de la v${number}: ${shortDigest(v.digest)}`}</p>
        </div>
      );
    }
  }
}
