/**
 * Where the account's data live and how to change it: the hosted backend
 * ("Nube de Savrun") or a local one ("Supabase local"). A choice is saved
 * for the next start, so every change ends in the offer to restart. The
 * local backend's own panel (install, start, manage) sits above the manual
 * connection.
 */
import { useEffect, useRef, useState, type ChangeEvent, type ReactNode } from "react";
import { describeFailure } from "../base/errors";
import { useFrameHost } from "../base/frameHost";
import { translate } from "../base/i18n";
import { forgetOrigin } from "./accounts";
import { LocalBackendPanel } from "./LocalBackendPanel";
import { SAVED_LOCAL } from "./localBackend";
import type { EventDoor } from "../ipc/accountCalls";
import { restartApp } from "../ipc/shell";
import { isLocalEitherSide, restartQuestion, selectBackend, type BackendSide, type BackendStatus } from "./backendChoice";

const BACK_TO_CLOUD = "Listo. Reinicia Savrun para volver a la nube. Tus datos locales se quedan guardados.";

const MANUAL_HELP =
  "Para un Supabase de este mismo equipo que ya tengas (por ejemplo, el de supabase start). Solo se aceptan direcciones locales (127.0.0.1, localhost o ::1). Aplica antes el esquema (db/schema.sql); la llave es la «Publishable key» de supabase status, nunca la secreta.";
/** The commands, names and path of the help that read as code. */
const MANUAL_HELP_CODE = ["supabase start", "db/schema.sql", "supabase status"];

/** The text with each of `spans` drawn as code. */
function withCode(text: string, spans: readonly string[]): ReactNode[] {
  const escaped = spans.map((span) => span.replace(/[.*+?^$()|[\]{}\\/]/g, "\\$&"));
  return text.split(new RegExp(`(${escaped.join("|")})`)).map((part, i) => (spans.includes(part) ? <code key={i}>{part}</code> : part));
}

type Action = "test" | "save" | "back" | null;
type Message = { ok: boolean; text: string } | null;

/**
 * The local data were erased while the local backend was in force: its
 * remembered accounts go, the hosted backend is saved and the application
 * restarts at once (there is nothing left to ask about).
 */
export async function afterLocalDataErased(calls: EventDoor): Promise<void> {
  forgetOrigin("local");
  await selectBackend(calls, "cloud", null, null);
  await restartApp(calls);
}

/** `startOnLocal`: opened to set up the local backend, so "Supabase local" is chosen at first. */
export function BackendChooser({ busy, calls, startOnLocal = false }: { busy: boolean; calls: EventDoor; startOnLocal?: boolean }) {
  const host = useFrameHost();
  const [status, setStatus] = useState<BackendStatus | null>(null);
  const [choice, setChoice] = useState<BackendSide>(startOnLocal ? "local" : "cloud");
  const [panelRestart, setPanelRestart] = useState(false);
  const [manualOpen, setManualOpen] = useState(false);
  const [address, setAddress] = useState("");
  const [key, setKey] = useState("");
  const [message, setMessage] = useState<Message>(null);
  const [action, setAction] = useState<Action>(null);
  const [testOk, setTestOk] = useState(false);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const adopt = (next: BackendStatus, first: boolean) => {
    setStatus(next);
    if (first) {
      setChoice((c) => (c === "cloud" && isLocalEitherSide(next) ? "local" : c));
      setAddress((a) => (a === "" ? (next.savedUrl ?? next.defaultUrl) : a));
    }
  };

  useEffect(() => {
    calls.call("backend_status", {}, { unbound: true }).then(
      (s) => mounted.current && adopt(s, true),
      (err) => mounted.current && setMessage({ ok: false, text: describeFailure(err) }),
    );
    // Read once, when the chooser appears.
  }, [calls]);

  const reload = async () => {
    try {
      const next = await calls.call("backend_status", {}, { unbound: true });
      if (mounted.current) setStatus(next);
    } catch (err) {
      if (mounted.current) setMessage({ ok: false, text: describeFailure(err) });
    }
  };

  const run = async (kind: Exclude<Action, null>, work: () => Promise<void>) => {
    if (action) return;
    setAction(kind);
    try {
      await work();
    } catch (err) {
      if (mounted.current) setMessage({ ok: false, text: describeFailure(err) });
    } finally {
      if (mounted.current) setAction(null);
    }
  };

  const askRestart = async (target: BackendSide) => {
    if (!(await host.confirmAction(restartQuestion(target, busy)))) return;
    try {
      await restartApp(calls);
    } catch (err) {
      if (mounted.current) setMessage({ ok: false, text: describeFailure(err) });
    }
  };

  if (!status) {
    return message ? (
      <p className="card-error" role="alert">
        {message.text}
      </p>
    ) : null;
  }

  const edited = (set: (v: string) => void) => (e: ChangeEvent<HTMLInputElement>) => {
    set(e.currentTarget.value);
    setMessage(null);
    setTestOk(false);
  };
  const typedKey = key.trim() !== "";
  const canTest = address.trim() !== "" && typedKey && action === null;
  const canSave = action === null && address.trim() !== "" && (typedKey || status.hasKey) && (!typedKey || testOk);
  const connected = message?.ok === true && testOk;

  const test = () =>
    run("test", async () => {
      const answer = await calls.call("backend_test", { url: address, publishableKey: key }, { unbound: true });
      if (!mounted.current) return;
      setMessage({ ok: answer.ok, text: answer.ok ? answer.message : describeFailure(answer.message) });
      setTestOk(answer.ok);
    });
  const save = () =>
    run("save", async () => {
      const next = await selectBackend(calls, "local", address, key);
      if (!mounted.current) return;
      setStatus(next);
      setKey("");
      setMessage({ ok: true, text: next.restartNeeded ? SAVED_LOCAL : "Guardado." });
    });
  const backToCloud = () =>
    run("back", async () => {
      const next = await selectBackend(calls, "cloud", null, null);
      if (!mounted.current) return;
      setStatus(next);
      setMessage({ ok: true, text: BACK_TO_CLOUD });
    });

  const activeLocal = status.active === "local";
  const now = activeLocal
    ? `Ahora: Supabase local (${status.activeHost ?? "este equipo"})`
    : status.hostedConfigured
      ? "Ahora: la nube de Savrun, con tu cuenta."
      : "Ahora: ninguno. Esta versión de Savrun no trae una nube configurada: elige «Supabase local», o compila Savrun con la dirección y la llave publicable de tu proyecto (lo explica el README).";
  return (
    <div className="backend-chooser">
      <div className="settings-row">
        <div>
          <span className="settings-row-label">Dónde viven tus datos</span>
          <p className="settings-row-description">
            {now}{" "}
            Cambiar de origen requiere reiniciar Savrun.
          </p>
        </div>
        <select
          aria-label="Dónde viven tus datos"
          value={choice}
          onChange={(e) => {
            setChoice(e.currentTarget.value === "local" ? "local" : "cloud");
            setMessage(null);
          }}
        >
          <option value="cloud">{status.hostedConfigured ? "Nube de Savrun" : "Nube de Savrun (no configurada en esta versión)"}</option>
          <option value="local">Supabase local</option>
        </select>
      </div>

      {choice === "cloud" && isLocalEitherSide(status) ? (
        <section className="card backend-card" aria-label="Volver a la nube">
          <h3 className="card-title">{activeLocal ? "Estás usando el Supabase local" : "Tienes guardado el Supabase local"}</h3>
          <p className="muted">Tus datos de la nube no se tocaron. Para volver a ellos, vuelve a la nube de Savrun y reinicia.</p>
          <div className="row-actions">
            <button type="button" className="btn" disabled={action !== null} onClick={() => void backToCloud()}>
              Volver a la nube de Savrun
            </button>
          </div>
        </section>
      ) : null}

      {choice === "local" ? (
        <>
          <LocalBackendPanel
            busy={busy}
            backend={status}
            calls={calls}
            onChanged={() => void reload()}
            onDeleted={() => void afterLocalDataErased(calls).catch((err) => mounted.current && setMessage({ ok: false, text: describeFailure(err) }))}
            onRestart={() => void askRestart("local")}
            onRestartShown={setPanelRestart}
          />
          <button
            type="button"
            className="link-btn"
            aria-expanded={manualOpen}
            onClick={() => setManualOpen((o) => !o)}
          >
            Ya tengo uno: conectar manualmente
          </button>
          {manualOpen ? (
            <div className="backend-manual">
              <p className="settings-note">{withCode(MANUAL_HELP, MANUAL_HELP_CODE)}</p>
              <label className="field">
                <span className="field-label">Dirección</span>
                <input type="text" value={address} placeholder={status.defaultUrl} spellCheck={false} onChange={edited(setAddress)} />
              </label>
              <label className="field">
                <span className="field-label">
                  Llave publicable{status.hasKey ? " (ya hay una guardada; escribe otra solo para cambiarla)" : ""}
                </span>
                <input type="text" value={key} placeholder="sb_publishable_…" autoComplete="off" spellCheck={false} onChange={edited(setKey)} />
              </label>
              <div className="row-actions">
                <button type="button" className="btn" disabled={!canTest} onClick={() => void test()}>
                  {action === "test" ? "Probando…" : "Probar conexión"}
                </button>
                <button type="button" className="btn btn-primary" disabled={!canSave} onClick={() => void save()}>
                  {action === "save" ? translate("common.guardando") : translate("common.guardar")}
                </button>
                {connected ? <span className="ok-text">Conexión correcta</span> : null}
              </div>
            </div>
          ) : null}
        </>
      ) : null}

      {message && !(connected && manualOpen && choice === "local") ? (
        <p className={message.ok ? "muted" : "card-error"} role={message.ok ? "status" : "alert"}>
          {message.text}
        </p>
      ) : null}
      {/* The local panel's own restart offer is the only one while it shows. */}
      {status.restartNeeded && !(choice === "local" && panelRestart) ? (
        <div className="note backend-restart">
          <span>Hay un cambio guardado que se aplica al reiniciar Savrun.</span>{" "}
          <button type="button" className="btn btn-small" onClick={() => void askRestart(status.saved)}>
            Reiniciar ahora
          </button>
        </div>
      ) : null}
      {status.problem ? (
        <p className="card-error" role="alert">
          {describeFailure(status.problem)}
        </p>
      ) : null}
    </div>
  );
}
