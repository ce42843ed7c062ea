/**
 * The settings sections the account feature fills: the block "Cuenta" at
 * the top of "General", and "Datos" (where the account's data live, the
 * storage check and the backend chooser).
 */
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { AccountSettings } from "./AccountSettings";
import { BackendChooser } from "./BackendChooser";
import { describeFailure } from "../base/errors";
import { useReadable } from "../base/frameHost";
import { useSession } from "../session/session";
import { AccountFaceBox } from "./accountFace";
import type { DbStatus } from "../session/startGate";

export function AccountBlock() {
  const frame = AccountFaceBox.use();
  const { gate: startGate } = useSession();
  const account = useSyncExternalStore(startGate.subscribe, startGate.getSnapshot).account;
  if (!account?.user) return null;
  return <AccountSettings status={account} calls={startGate.calls} onSignOut={() => void frame.signOut()} />;
}

export function DataSection() {
  const frame = AccountFaceBox.use();
  const session = useSession();
  const state = { ...useReadable(frame.runs), ...useReadable(frame.dialogs) };
  const gate = useSyncExternalStore(session.gate.subscribe, session.gate.getSnapshot);
  const [check, setCheck] = useState<DbStatus | null>(gate.db);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // "Probar" asks the backend again here, so the settings stay on screen while it answers.
  const retest = async () => {
    setCheck(null);
    const configured = gate.account?.configured ?? false;
    let next: DbStatus;
    try {
      const answer = await session.gate.calls.call("db_status", {}, { unbound: true });
      next = { ...answer, configured: answer.configured ?? configured };
    } catch (err) {
      next = { configured, host: null, error: typeof err === "string" ? err : describeFailure(err) };
    }
    if (mounted.current) setCheck(next);
  };

  const busy = state.liveRuns.length > 0 || state.projectSetupOpen;
  return (
    <section className="settings-block data-section">
      <p className="settings-note">
        Hilos, memoria, decisiones y uso se guardan en tu cuenta de Savrun, fuera de cualquier proveedor de IA.
      </p>
      <div className="settings-row">
        <div>
          <span className="settings-row-label">Almacenamiento de tu cuenta</span>
          <p className="settings-row-description">{check ? "Solo tú ves lo tuyo" : "Sin configurar"}</p>
        </div>
        <div className="row-actions">
          <span className={check ? (check.error ? "danger-text" : "ok-text") : "muted"}>
            {check ? (check.error ? "Con problemas" : "Conectado") : "Comprobando…"}
          </span>
          <button type="button" className="btn btn-small" disabled={check === null} onClick={() => void retest()}>
            Probar
          </button>
        </div>
      </div>
      {check?.error ? <p className="card-error">{describeFailure(check.error)}</p> : null}
      <BackendChooser busy={busy} calls={session.gate.calls} />
    </section>
  );
}
