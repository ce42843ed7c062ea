/**
 * "Validación local": the three steps that put a candidate agent's program
 * through the local acceptance harness (prerequisites, a personal sign-in, a
 * test query). Only sanitized outcomes show, and every answer is checked
 * against the attempt, the agent and the account before it counts.
 */
import { useEffect, useRef, useState } from "react";
import type { AgentId } from "../base/agentCatalog";
import { describeFailure } from "../base/errors";
import type { Identity } from "../base/identity";
import type { AccountCalls } from "../ipc/accountCalls";
import {
  CONTRACT_TEXT,
  MISMATCH_TEXT,
  progressTexts,
  resultMessage,
} from "./acceptance";
import type { AcceptanceAction, AcceptanceProgress, AcceptanceStatus } from "../ipc/readers";
import "./agents.css";

export type AcceptanceCalls = Pick<AccountCalls, "call" | "forAccount" | "listenAcceptance">;

export interface AcceptancePanelProps {
  agent: AgentId;
  /** Detection found the agent's program. */
  installed: boolean;
  /** The account the panel works for; the owner remounts it for another account or generation. */
  identity: Identity | null;
  calls: AcceptanceCalls;
  newId?: () => string;
}

interface Operation {
  id: string;
  action: "status" | AcceptanceAction;
  started: boolean;
  stopping: boolean;
  unlisten: (() => void) | null;
}

export function AcceptancePanel({ agent, installed, identity, calls, newId = () => globalThis.crypto.randomUUID() }: AcceptancePanelProps) {
  const [status, setStatus] = useState<AcceptanceStatus | null>(null);
  const [current, setCurrent] = useState<Operation | null>(null);
  const [stopping, setStopping] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [progress, setProgress] = useState<AcceptanceProgress | null>(null);
  const [queryConfirmed, setQueryConfirmed] = useState(false);
  const [loginDone, setLoginDone] = useState(false);
  const op = useRef<Operation | null>(null);
  const installedNow = useRef(installed);
  installedNow.current = installed;
  const commands = useRef(calls.forAccount(identity)).current;

  const begin = (action: Operation["action"]): Operation => {
    const o: Operation = { id: newId(), action, started: false, stopping: false, unlisten: null };
    op.current = o;
    setCurrent(o);
    return o;
  };
  const live = (o: Operation) => op.current === o;
  const end = (o: Operation) => {
    o.unlisten?.();
    if (!live(o)) return;
    op.current = null;
    setCurrent(null);
    setStopping(false);
  };

  const review = async () => {
    if (op.current) return;
    const o = begin("status");
    setStatus(null);
    setMessage(null);
    setProgress(null);
    setQueryConfirmed(false);
    setLoginDone(false);
    try {
      const accepted = await commands.call("candidate_acceptance_status", { agent });
      if (!live(o)) return;
      if (accepted) setStatus(accepted);
      else setMessage(MISMATCH_TEXT);
    } catch (err) {
      if (live(o)) setMessage(describeFailure(err));
    } finally {
      end(o);
    }
  };

  const canStart = !current && installed && status?.available === true;

  const start = async (action: AcceptanceAction) => {
    if (op.current || !installedNow.current || status?.available !== true) return;
    const o = begin(action);
    if (action === "login") setLoginDone(false);
    setMessage(null);
    setProgress(null);
    if (identity) o.unlisten = calls.listenAcceptance(identity, agent, o.id, (payload) => live(o) && setProgress(payload));
    if (o.stopping || !installedNow.current) return end(o);
    o.started = true;
    try {
      const check = await commands.call("candidate_acceptance_start", { agent, acceptanceId: o.id, action });
      if (!live(o)) return;
      if (check.kind === "mismatch") setMessage(MISMATCH_TEXT);
      else if (check.kind === "contract") setMessage(CONTRACT_TEXT);
      else {
        setQueryConfirmed(action === "query" && check.success && !check.cancelled);
        if (action === "login") setLoginDone(check.success && !check.cancelled);
        setMessage(resultMessage(action, check.success, check.cancelled, check.detail ? describeFailure(check.detail) : ""));
      }
    } catch (err) {
      if (!live(o)) return;
      setMessage(describeFailure(err));
      setStatus(null);
      setLoginDone(false);
    } finally {
      end(o);
    }
  };

  const stop = async () => {
    const o = op.current;
    if (!o || o.action === "status" || o.stopping) return;
    o.stopping = true;
    setStopping(true);
    if (!o.started) {
      setMessage("Validación cancelada.");
      return end(o);
    }
    try {
      const asked = await commands.call("candidate_acceptance_cancel", { acceptanceId: o.id });
      if (!live(o)) return;
      setMessage(
        asked === true
          ? "Se pidió la cancelación. El lado nativo todavía tiene que confirmar el final."
          : "El lado nativo no encontró un intento activo. Se espera el resultado final.",
      );
    } catch (err) {
      if (!live(o)) return;
      o.stopping = false;
      setStopping(false);
      setMessage(`No se pudo solicitar la cancelación: ${describeFailure(err)}. El intento sigue pendiente; puedes volver a detenerlo.`);
    }
  };

  useEffect(() => {
    void review();
    return () => {
      // Leaving the panel abandons its attempt: the run it started is cancelled.
      const o = op.current;
      op.current = null;
      if (!o) return;
      o.unlisten?.();
      if (o.started) commands.call("candidate_acceptance_cancel", { acceptanceId: o.id }).catch(() => undefined);
    };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps -- one attempt per panel: started when it opens, cancelled when it leaves

  const reviewing = current?.action === "status";
  const running = current !== null && current.action !== "status";
  const row1 = reviewing
    ? "Revisando prerrequisitos…"
    : status?.available
      ? "Listos para la validación local."
      : status
        ? "Hay un bloqueo. Revisa el diagnóstico."
        : "Revisión pendiente.";
  const row2 = queryConfirmed
    ? "Conexión personal comprobada."
    : loginDone
      ? "Conexión personal completada. Ejecuta la consulta para comprobarla."
      : "Completa OAuth si aún no conectaste en esta sesión de Savrun.";
  const row3 = queryConfirmed ? "Respuesta no vacía y turno completo (end_turn)." : "Comprobación pendiente.";

  return (
    <section className="card acceptance-panel" aria-label="Validación local">
      <p className="card-title">Validación local</p>
      <p className="settings-row-description">Solo en desarrollo para macOS. El proveedor sigue restringido para trabajos y para el planificador.</p>
      <p className="settings-row-description">
        Necesita el CLI instalado y un aislamiento que el lado nativo haya comprobado. Revisar prerrequisitos no abre OAuth ni ejecuta
        ninguna consulta.
      </p>
      {!installed ? <p className="muted">Falta instalar el CLI por tu cuenta. Esta validación no lo instala automáticamente.</p> : null}
      <div className="acceptance-row" role="group" aria-label="1. Prerrequisitos">
        <span className="settings-row-label">1. Prerrequisitos</span>
        <span>{row1}</span>
        <button type="button" className="btn btn-small" disabled={current !== null} onClick={() => void review()}>
          Revisar prerrequisitos
        </button>
      </div>
      <div className="acceptance-row" role="group" aria-label="2. Conexión personal">
        <span className="settings-row-label">2. Conexión personal</span>
        <span>{row2}</span>
        <button type="button" className="btn btn-small" disabled={!canStart} onClick={() => void start("login")}>
          Iniciar conexión personal
        </button>
        <span className="settings-row-description">
          Cuando el lado nativo lo permite, se abre una consola donde completas OAuth tú mismo. No pegas códigos ni credenciales en
          Savrun. Límite: 10 minutos.
        </span>
      </div>
      <div className="acceptance-row" role="group" aria-label="3. Consulta de prueba">
        <span className="settings-row-label">3. Consulta de prueba</span>
        <span>{row3}</span>
        <button type="button" className="btn btn-small btn-primary" disabled={!canStart} onClick={() => void start("query")}>
          Ejecutar consulta temporal
        </button>
        <span className="settings-row-description">
          Usa la sesión de aceptación de esta generación y un proyecto ficticio, con prompt fijo por stdin, sin MCP. Puede consumir cuota
          del plan. Plazo: 90 segundos; 30 sin actividad.
        </span>
      </div>
      {running ? (
        <button type="button" className="btn btn-small" disabled={stopping} onClick={() => void stop()}>
          Detener validación
        </button>
      ) : null}
      <div aria-live="polite" className="acceptance-live">
        <p>{queryConfirmed ? "Autenticación comprobada para esta consulta." : "Autenticación pendiente de comprobar mediante la consulta."}</p>
        {queryConfirmed ? (
          <p>Resultado saneado: respuesta no vacía y end_turn confirmados. El contenido remoto y las credenciales no se muestran.</p>
        ) : null}
        {status?.reason ? <p>{describeFailure(status.reason)}</p> : null}
        {progress ? progressTexts(progress).map((t) => <p key={t}>{t}</p>) : null}
        {stopping ? <p>Esperando que termine la cancelación…</p> : null}
        {message ? <p role="status">{message}</p> : null}
      </div>
      <p className="settings-row-label">Pendientes de aceptación</p>
      <p className="settings-row-description">
        Confirmar suscripción, almacén efectivo y llavero, separación A/B/A entre cuentas reales, renovación, logout, permisos efectivos y
        cancelación de un turno real. Un handshake o un archivo de credenciales no completan la aceptación. La consulta exitosa mantiene
        restringidos los trabajos y el planificador.
      </p>
    </section>
  );
}
