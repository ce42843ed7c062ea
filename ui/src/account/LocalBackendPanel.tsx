/**
 * The local backend on this machine: the Docker guide, the set-up with its
 * five steps and log, the running backend's card (switch, stop, schema,
 * accounts and passwords) and the deletion of its data. Shown by the
 * backend chooser when "Supabase local" is picked.
 * One concept, kept whole: one panel over one state of the backend's
 * actions and its polling.
 */
import { useCallback, useEffect, useRef, useState } from "react";
import { describeFailure } from "../base/errors";
import { formatDateTime, plural } from "../base/format";
import { translate } from "../base/i18n";
import { useFrameHost } from "../base/frameHost";
import type { BackendStatus } from "./backendChoice";
import {
  DOCKER_GUIDES,
  type GuideSystem,
  STATUS_LABELS,
  STEPS,
  anyStepShown,
  applyStepEvent,
  explainFailure,
  passwordFits,
  pendingSteps,
  progressLine,
  SAVED_LOCAL,
  type LocalSbEvent,
  type LocalSbStatus,
  type LocalUser,
  type StepState,
  type Steps,
} from "./localBackend";
import type { EventDoor } from "../ipc/accountCalls";

const LOG_LINES = 200;
const POLL_MS = 5000;

type Action = "use" | "stop" | "schema" | "reset" | null;
type Failure = { step: string; message: string } | null;
type Message = { ok: boolean; text: string } | null;

export interface LocalBackendPanelProps {
  busy: boolean;
  backend: BackendStatus;
  /** The door: the local backend's commands (for no account) and its set-up's "local-sb" events. */
  calls: EventDoor;
  /** The chooser reads its backend status again. */
  onChanged: () => void;
  /** The local data were deleted while the local backend is in force. */
  onDeleted: () => void;
  /** Asks, then restarts into the saved local backend. */
  onRestart: () => void;
  /** Whether the panel shows its own "Reiniciar ahora", so that the chooser does not show a second one. */
  onRestartShown?: (shown: boolean) => void;
}

const clock = () => new Date().toLocaleTimeString("es-MX", { hour: "2-digit", minute: "2-digit", second: "2-digit", hour12: false });

function lastAccess(date: string | null): string {
  if (!date) return "sin accesos";
  const when = new Date(date);
  if (Number.isNaN(when.getTime())) return "sin accesos";
  return `último acceso ${formatDateTime(when)}`;
}

const count = (n: number, one: string, many: string) => `${n} ${plural(n, one, many)}`;

function StepRow({ label, state, explanationTitle }: { label: string; state: StepState; explanationTitle: string | null }) {
  const icon = { done: "✓", running: "⟳", waiting: "⏱", error: "✕", pending: "" }[state.status];
  const detail = state.status === "pending" ? "" : state.status === "error" ? (explanationTitle ?? "") : state.detail;
  const statusLabel =
    state.status === "running" && state.pct !== null ? `En curso · ${state.pct}%` : STATUS_LABELS[state.status];
  return (
    <li className={`local-step local-step-${state.status}`}>
      <span className="local-step-icon" aria-hidden="true">
        {icon}
      </span>{" "}
      <span className={state.status === "pending" ? "local-step-label muted" : "local-step-label"}>{label}</span>{" "}
      <span className="local-step-status">{statusLabel}</span>{" "}
      {detail ? <span className="local-step-detail muted">{detail}</span> : null}
      {state.status === "running" && state.pct !== null ? (
        <progress className="local-step-bar" max={100} value={state.pct} aria-label={label} />
      ) : null}
    </li>
  );
}

export function LocalBackendPanel({ busy, backend, calls, onChanged, onDeleted, onRestart, onRestartShown }: LocalBackendPanelProps) {
  const host = useFrameHost();
  const [status, setStatus] = useState<LocalSbStatus | null>(null);
  const [steps, setSteps] = useState<Steps>(pendingSteps);
  const [inProgress, setInProgress] = useState(false);
  const [failure, setFailure] = useState<Failure>(null);
  const [log, setLog] = useState<string[]>([]);
  const [guide, setGuide] = useState<GuideSystem>("windows");
  const [savedNow, setSavedNow] = useState(false);
  const [action, setAction] = useState<Action>(null);
  const [users, setUsers] = useState<LocalUser[] | null>(null);
  const [readingUsers, setReadingUsers] = useState(false);
  const [resetFor, setResetFor] = useState<string | null>(null);
  const [password, setPassword] = useState("");
  const [shown, setShown] = useState(false);
  const [result, setResult] = useState<Message>(null);
  const [changing, setChanging] = useState(false);
  const [detailsOpen, setDetailsOpen] = useState(false);
  const [accountsOpen, setAccountsOpen] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [copied, setCopied] = useState(false);
  const mounted = useRef(true);
  // The chooser hands a new callback on each of its draws; the event listener stays.
  const onChangedRef = useRef(onChanged);
  onChangedRef.current = onChanged;

  const reload = useCallback(async () => {
    try {
      const next = await calls.call("local_sb_status", {}, { unbound: true });
      if (!mounted.current) return;
      setStatus(next);
      if (next.platform === "macos") setGuide((g) => (g === "windows" ? "macos" : g));
      // Linux has its own guide, and no choice of another system's.
      if (next.platform === "linux") setGuide("linux");
    } catch (err) {
      if (mounted.current) setFailure({ step: "install", message: describeFailure(err) });
    }
  }, [calls]);

  const onEvent = useCallback(
    (event: LocalSbEvent) => {
      if (!mounted.current) return;
      if (event.step === "all") {
        setInProgress(false);
        void reload().then(() => {
          if (!mounted.current || event.status !== "finished") return;
          setSteps(pendingSteps());
          setFailure(null);
          onChangedRef.current();
        });
        return;
      }
      setSteps((s) => applyStepEvent(s, event));
      if (event.status === "running" && event.detail !== "")
        setLog((l) => [...l, `[${clock()}] ${event.detail}`].slice(-LOG_LINES));
      if (event.status === "error") {
        setFailure({ step: event.step, message: describeFailure(event.detail) });
        setInProgress(false);
        void reload();
      } else if (event.status === "waiting") {
        setInProgress(false);
        void reload();
      }
    },
    [reload],
  );

  useEffect(() => {
    mounted.current = true;
    const unlisten = calls.listen("local-sb", onEvent);
    void reload();
    return () => {
      mounted.current = false;
      unlisten();
    };
  }, [calls, onEvent, reload]);

  // While Docker is not running and nothing is under way, look again now and then.
  const dockerDown = status !== null && status.docker.state !== "running" && status.docker.state !== "old";
  useEffect(() => {
    if (!dockerDown || inProgress) return;
    const timer = setInterval(() => void reload(), POLL_MS);
    return () => clearInterval(timer);
  }, [dockerDown, inProgress, reload]);

  const startSetup = async () => {
    setFailure(null);
    setLog([]);
    setSteps(pendingSteps());
    setInProgress(true);
    setSavedNow(false);
    try {
      await calls.call("local_sb_setup", {}, { unbound: true });
    } catch (err) {
      if (!mounted.current) return;
      setFailure({ step: "install", message: describeFailure(err) });
      setInProgress(false);
    }
  };

  const act = async (kind: Exclude<Action, null>, work: () => Promise<unknown>) => {
    if (action) return;
    setAction(kind);
    setFailure(null);
    try {
      await work();
    } catch (err) {
      if (mounted.current) setFailure({ step: "supabase", message: describeFailure(err) });
    }
    if (!mounted.current) return;
    setAction(null);
    await reload();
    onChanged();
  };

  const use = () =>
    act("use", async () => {
      await calls.call("local_sb_use", {}, { unbound: true });
      if (mounted.current) setSavedNow(true);
    });
  const stop = () => act("stop", () => calls.call("local_sb_stop", {}, { unbound: true }));
  const updateSchema = () => act("schema", () => calls.call("local_sb_update_schema", {}, { unbound: true }));
  const reset = () =>
    act("reset", async () => {
      setConfirmDelete(false);
      await calls.call("local_sb_reset", {}, { unbound: true });
      if (!mounted.current) return;
      setSteps(pendingSteps());
      setFailure(null);
      if (backend.active === "local") onDeleted();
    });

  const readUsers = async () => {
    setReadingUsers(true);
    try {
      const list = await calls.call("local_sb_users", {}, { unbound: true });
      if (mounted.current) setUsers(list);
    } catch (err) {
      if (mounted.current) {
        setUsers([]);
        setResult({ ok: false, text: describeFailure(err) });
      }
    } finally {
      if (mounted.current) setReadingUsers(false);
    }
  };

  const toggleAccounts = () => {
    const open = !accountsOpen;
    setAccountsOpen(open);
    if (open) {
      setResult(null);
      void readUsers();
    }
  };

  const changePassword = async (email: string) => {
    setChanging(true);
    try {
      await calls.call("local_sb_set_password", { email, password }, { unbound: true });
      if (!mounted.current) return;
      setResult({ ok: true, text: `Listo: ${email} ya puede entrar con la nueva contraseña. Se cerraron sus sesiones abiertas.` });
      setResetFor(null);
      setPassword("");
      setShown(false);
      void readUsers();
    } catch (err) {
      if (mounted.current) setResult({ ok: false, text: describeFailure(err) });
    } finally {
      if (mounted.current) setChanging(false);
    }
  };

  const copyAddress = (port: number) => {
    void navigator.clipboard?.writeText(`http://127.0.0.1:${port}`).catch(() => undefined);
    setCopied(true);
    setTimeout(() => mounted.current && setCopied(false), 1500);
  };

  // The running backend's card shows the panel's own restart offer.
  const restartShown =
    !!status &&
    status.supported &&
    status.running &&
    !(inProgress || failure !== null || anyStepShown(steps)) &&
    (savedNow || (backend.saved === "local" && backend.restartNeeded));
  const restartShownRef = useRef(onRestartShown);
  restartShownRef.current = onRestartShown;
  useEffect(() => restartShownRef.current?.(restartShown), [restartShown]);
  useEffect(() => () => restartShownRef.current?.(false), []);

  if (!status) {
    return (
      <section className="card backend-card local-panel" aria-label="Supabase local en este equipo">
        <p className="muted">Revisando Docker…</p>
        {failure ? (
          <p className="card-error" role="alert">
            {failure.message}
          </p>
        ) : null}
      </section>
    );
  }
  if (!status.supported) {
    return (
      <section className="card backend-card local-panel" aria-label="Supabase local en este equipo">
        <h3 className="card-title">Este sistema no está soportado</h3>
        <p className="muted">Crear el Supabase local desde Savrun funciona en Windows y macOS.</p>
      </section>
    );
  }

  const dockerMissing = status.docker.state === "missing";
  const dockerOld = status.docker.state === "old";
  const stepsShown = anyStepShown(steps);
  const installWaiting = steps.install.status === "waiting" && !inProgress;
  const progressShown = inProgress || failure !== null || stepsShown;
  const linux = status.platform === "linux";
  const explanation = failure ? explainFailure(failure.step, failure.message, linux) : null;
  const guideText = DOCKER_GUIDES[guide];
  const inUse = backend.saved === "local" && backend.active === "local" && !backend.restartNeeded;

  return (
    <section className="card backend-card local-panel" aria-label="Supabase local en este equipo">
      {dockerMissing && !inProgress && !stepsShown ? (
        <div className="local-card">
          <h3 className="card-title">{linux ? "Falta Docker" : "Falta Docker Desktop"}</h3>
          <p className="muted">
            Supabase local funciona sobre Docker. Instálalo con la guía de abajo; después Savrun hace todo lo demás solo.
          </p>
          <div className="row-actions">
            <button type="button" className="btn btn-primary" onClick={() => host.openExternal(status.installUrl)}>
              {guideText.button}
            </button>
            <button type="button" className="btn" onClick={() => void reload()}>
              Ya lo hice, revisar de nuevo
            </button>
          </div>
        </div>
      ) : null}

      {(dockerMissing || installWaiting) && !inProgress ? (
        <div className="local-card local-guide">
          {linux ? null : (
            <div className="row-actions">
              <span>Ver instrucciones para</span>
              <button type="button" className="btn btn-small" aria-pressed={guide === "windows"} onClick={() => setGuide("windows")}>
                Windows
              </button>
              <button type="button" className="btn btn-small" aria-pressed={guide === "macos"} onClick={() => setGuide("macos")}>
                macOS
              </button>
            </div>
          )}
          <h4>{guideText.title}</h4>
          <ol>
            {guideText.steps.map((s) => (
              <li key={s}>{s}</li>
            ))}
          </ol>
          <p className="muted">{guideText.requirements}</p>
          {installWaiting ? (
            <div className="row-actions">
              <button type="button" className="btn btn-primary" onClick={() => void startSetup()}>
                Ya lo hice, continuar
              </button>
            </div>
          ) : null}
        </div>
      ) : null}

      {!dockerMissing && !progressShown && !status.running ? (
        <div className="local-card">
          <h3 className="card-title">{status.configured ? "Iniciar mi Supabase local" : "Crear mi Supabase local"}</h3>
          <p className="muted">
            {status.configured
              ? "Tu Supabase local está detenido. Savrun lo inicia (y abre Docker si está apagado)."
              : "Instala y deja listo un Supabase en este equipo. No toca tu cuenta de Savrun."}
            {dockerOld
              ? ` Tu Docker (${status.docker.version ?? "?"}) es antiguo: actualízalo a la versión ${status.docker.min} o más nueva.`
              : ""}
          </p>
          {!status.configured ? (
            <ul className="local-notes">
              <li>≈ 4 GB de disco</li>
              <li>8 GB de RAM</li>
              <li>Primera vez: 5 a 15 min</li>
            </ul>
          ) : null}
          <div className="row-actions">
            <button type="button" className="btn btn-primary" disabled={busy || dockerOld} onClick={() => void startSetup()}>
              {status.configured ? "Iniciar mi local" : "Crear mi local"}
            </button>
          </div>
        </div>
      ) : null}

      {progressShown ? (
        <div className="local-card local-progress">
          <h3 className="card-title">Creando tu Supabase local</h3>
          <p className="muted">{progressLine(steps, failure !== null)}</p>
          <ol className="local-steps">
            {STEPS.map((s) => (
              <StepRow
                key={s.id}
                label={s.label}
                state={steps[s.id]}
                explanationTitle={failure && failure.step === s.id ? (explanation?.title ?? null) : null}
              />
            ))}
          </ol>
          {inProgress ? (
            <>
              <button type="button" className="link-btn" aria-expanded={detailsOpen} onClick={() => setDetailsOpen((o) => !o)}>
                Ver detalles técnicos
              </button>
              {detailsOpen ? <pre className="local-log">{log.length ? log.join("\n") : "Sin registro todavía."}</pre> : null}
              <p className="muted">Puedes seguir usando Savrun mientras termina.</p>
              <div className="row-actions">
                <button type="button" className="btn" onClick={() => void calls.call("local_sb_cancel", {}, { unbound: true }).catch(() => undefined)}>
                  {translate("common.cancelar")}
                </button>
              </div>
            </>
          ) : null}
          {failure && explanation ? (
            <div className="local-failure" role="alert">
              <strong>{explanation.title}</strong>
              <p>{explanation.cause}</p>
              <p>{explanation.fix}</p>
              <div className="row-actions">
                <button type="button" className="btn btn-primary" disabled={busy} onClick={() => void startSetup()}>
                  Reintentar este paso
                </button>
                <button type="button" className="link-btn" aria-expanded={detailsOpen} onClick={() => setDetailsOpen((o) => !o)}>
                  Ver detalles
                </button>
              </div>
              {detailsOpen ? <pre className="local-log">{[...log, failure.message].join("\n")}</pre> : null}
            </div>
          ) : null}
        </div>
      ) : null}

      {status.running && !progressShown ? (
        <div className="local-card local-ready">
          <h3 className="card-title">
            Supabase local listo <span className="ok-text">En ejecución</span>
          </h3>
          <dl className="local-facts">
            <dt>Dirección</dt>
            <dd>
              127.0.0.1:{status.apiPort}{" "}
              <button type="button" className="btn btn-small" onClick={() => copyAddress(status.apiPort)}>
                {copied ? "Copiado" : "Copiar"}
              </button>
            </dd>
            <dt>Estado</dt>
            <dd>En ejecución, solo en este equipo</dd>
            <dt>Esquema</dt>
            <dd>
              {status.schemaCurrent === false ? (
                <>
                  de una versión anterior <span className="muted">Hay una versión nueva del esquema</span>
                </>
              ) : (
                "al día"
              )}
            </dd>
          </dl>
          <div className="row-actions">
            <button type="button" className="btn btn-primary" disabled={inUse || busy || action !== null} onClick={() => void use()}>
              {inUse ? "En uso" : "Usar este Supabase"}
            </button>
            <button type="button" className="btn" disabled={action !== null} onClick={() => void stop()}>
              {action === "stop" ? "Deteniendo…" : translate("common.detener")}
            </button>
            {status.schemaCurrent === false ? (
              <button type="button" className="btn" disabled={action !== null} onClick={() => void updateSchema()}>
                {action === "schema" ? "Actualizando…" : "Actualizar esquema"}
              </button>
            ) : null}
          </div>
          <button type="button" className="link-btn" aria-expanded={accountsOpen} onClick={toggleAccounts}>
            Cuentas y contraseñas
          </button>
          {accountsOpen ? (
            <div className="local-accounts">
              <p className="muted">
                Cuentas de este Supabase local. Si olvidaste una contraseña, restablécela aquí (no se manda ningún correo).
              </p>
              {readingUsers ? <p className="muted">Leyendo cuentas…</p> : null}
              {!readingUsers && users && users.length === 0 && !result ? (
                <p className="muted">Todavía no hay cuentas: reinicia Savrun y crea una con correo y contraseña.</p>
              ) : null}
              <ul>
                {(users ?? []).map((u) => (
                  <li key={u.email} className="local-account">
                    <span>{u.email}</span>{" "}
                    <span className="muted">
                      {count(u.projects, "proyecto", "proyectos")} · {count(u.threads, "hilo", "hilos")} · {lastAccess(u.lastSignIn)}
                    </span>{" "}
                    <button
                      type="button"
                      className="btn btn-small"
                      onClick={() => {
                        setResetFor(u.email);
                        setPassword("");
                        setShown(false);
                        setResult(null);
                      }}
                    >
                      Restablecer contraseña
                    </button>
                    {resetFor === u.email ? (
                      <form
                        className="local-password"
                        onSubmit={(e) => {
                          e.preventDefault();
                          if (!changing && passwordFits(password)) void changePassword(u.email);
                        }}
                      >
                        <label className="field">
                          <span className="field-label">Nueva contraseña (8 a 72 caracteres)</span>
                          <input
                            type={shown ? "text" : "password"}
                            autoComplete="new-password"
                            value={password}
                            onChange={(e) => setPassword(e.currentTarget.value)}
                          />
                        </label>
                        <div className="row-actions">
                          <button type="submit" className="btn btn-primary" disabled={changing || !passwordFits(password)}>
                            {changing ? "Cambiando…" : "Cambiar contraseña"}
                          </button>
                          <button type="button" className="btn btn-small" onClick={() => setShown((s) => !s)}>
                            {shown ? translate("common.ocultar") : translate("common.mostrar")}
                          </button>
                          <button type="button" className="btn btn-small" onClick={() => setResetFor(null)}>
                            {translate("common.cancelar")}
                          </button>
                        </div>
                      </form>
                    ) : null}
                  </li>
                ))}
              </ul>
              {result ? (
                <p className={result.ok ? "muted" : "card-error"} role={result.ok ? "status" : "alert"}>
                  {result.text}
                </p>
              ) : null}
            </div>
          ) : null}
          {restartShown ? (
            <div className="note backend-restart">
              <span>{SAVED_LOCAL}</span>{" "}
              <button type="button" className="btn btn-small" onClick={onRestart}>
                Reiniciar ahora
              </button>
            </div>
          ) : null}
        </div>
      ) : null}

      {status.configured && !status.running && status.docker.state === "running" && !inProgress ? (
        <p className="muted">Estado: detenido. Inicia el Supabase para poder usarlo.</p>
      ) : null}

      {status.configured && status.hasData !== false && !inProgress ? (
        <div className="local-danger">
          <h4>Zona de peligro</h4>
          <p className="muted">
            <strong>Borrar datos locales</strong> Elimina la base de datos de este equipo. Tu cuenta de Savrun no se toca.
          </p>
          <button
            type="button"
            className="btn btn-danger"
            disabled={action !== null || status.docker.state !== "running"}
            onClick={() => setConfirmDelete(true)}
          >
            Borrar datos locales
          </button>
          {confirmDelete ? (
            <div className="local-confirm" role="alertdialog" aria-label="¿Borrar los datos locales?">
              <strong>¿Borrar los datos locales?</strong>
              <p> Se pierden los proyectos, hilos y memoria que guardaste en este Supabase. No se puede deshacer.</p>
              <div className="row-actions">
                <button type="button" className="btn" onClick={() => setConfirmDelete(false)}>
                  {translate("common.cancelar")}
                </button>
                <button type="button" className="btn btn-danger" onClick={() => void reset()}>
                  Sí, borrar
                </button>
              </div>
            </div>
          ) : null}
        </div>
      ) : null}
    </section>
  );
}
