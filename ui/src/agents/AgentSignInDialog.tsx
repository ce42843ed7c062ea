/**
 * "Conectar {agente}": signs an agent's program in to the user's own
 * account of that service. Shows the link, a device code or the field for
 * the browser's code, the server download of Antigravity's ACP sign-in and,
 * for the agents whose link expires, the time left. Closing cancels the
 * running sign-in natively and never signs anything out.
 */
import { useEffect, useRef, useState, type ReactNode } from "react";
import { agentName, type AgentId } from "../base/agentCatalog";
import { useDialogPresence, type DialogPresence } from "../base/frameHost";
import type { Identity } from "../base/identity";
import { Modal } from "../base/Modal";
import type { AccountCalls } from "../ipc/accountCalls";
import { initialAttempt, LoginController, type LoginAttemptState, type LoginProgress } from "./signIn";

export const DEADLINE_MS = 600_000;
const CLOCK_MS = 1000;
const COPIED_MS = 1500;
const MB = 1_048_576;
export const EXPIRED_TEXT = "El enlace venció después de 10 minutos. No se desconectó nada: puedes intentarlo otra vez.";

const ACCOUNT_WORDING: Partial<Record<AgentId, string>> = {
  claude: "tu cuenta de Claude (suscripción)",
  codex: "tu cuenta de ChatGPT",
  antigravity: "tu cuenta de Google",
  muse: "tu cuenta de Meta",
  kimi: "tu cuenta de Kimi Code Membership",
  grok: "tu cuenta de X Premium o SuperGrok",
};
const DEADLINE_AGENTS: readonly AgentId[] = ["antigravity", "kimi", "grok"];
const DEVICE_AUTH_AGENTS: readonly AgentId[] = ["kimi", "grok"];

export interface AgentSignInDialogProps {
  calls: AccountCalls;
  agent: AgentId;
  identity: Identity;
  /** Opens a sign-in link in the system's browser. */
  openLink: (url: string) => void;
  /** Marked open for as long as the dialog is shown. */
  presence: DialogPresence;
  /** Told once, whether the agent ended signed in. */
  onClose: (connected: boolean) => void;
}

/** Antigravity's ACP server: whether it is on, and how many whole megabytes it still has to download. */
type AcpFacts = { on: boolean; downloadMb: number };

async function readAcpFacts(calls: AccountCalls, identity: Identity): Promise<AcpFacts> {
  try {
    const acp = await calls.call("agy_acp_status", {}, { identity });
    return { on: acp.on, downloadMb: Math.round(acp.downloadBytes / MB) };
  } catch {
    return { on: false, downloadMb: 0 };
  }
}

const clockText = (ms: number) => {
  const secs = Math.ceil(ms / 1000);
  return `${Math.floor(secs / 60)}:${String(secs % 60).padStart(2, "0")}`;
};

function DownloadView({ progress, now }: { progress: LoginProgress; now: number }) {
  let body;
  if (progress.stage === "download") {
    const elapsed = now - progress.startedAt;
    const percent = Math.floor((progress.done / progress.total) * 100);
    const left =
      elapsed >= 2000 && progress.done > 0
        ? Math.ceil((progress.total - progress.done) / (progress.done / (elapsed / 1000)))
        : null;
    body = (
      <>
        <p>Descargando el servidor oficial</p>
        <p>{percent}%</p>
        <progress max={progress.total} value={progress.done} aria-label="Descarga del servidor" />
        <p>
          {Math.floor(progress.done / MB)} de {Math.round(progress.total / MB)} MB
          {left !== null ? ` · quedan ~${left} s` : ""}
        </p>
      </>
    );
  } else if (progress.stage === "verify") {
    body = (
      <p>
        <span className="spinner" aria-hidden="true" /> Verificando la descarga…
      </p>
    );
  } else {
    body = <p>Instalando el servidor…</p>;
  }
  return (
    <div className="signin-download">
      {body}
      <p className="hint">Si cierras esta ventana, la descarga se cancela.</p>
    </div>
  );
}

export function AgentSignInDialog(props: AgentSignInDialogProps) {
  const { calls, agent, identity, presence } = props;
  const name = agentName(agent);
  const account = ACCOUNT_WORDING[agent] ?? "tu cuenta";
  const [acp, setAcp] = useState<AcpFacts | null>(agent === "antigravity" ? null : { on: false, downloadMb: 0 });
  const [accepted, setAccepted] = useState(false);
  const [warned, setWarned] = useState(false);
  const [state, setState] = useState<LoginAttemptState>(initialAttempt());
  const [code, setCode] = useState("");
  const [copied, setCopied] = useState(false);
  const [now, setNow] = useState(() => Date.now());
  const controller = useRef<LoginController | null>(null);
  const closed = useRef(false);
  const onCloseRef = useRef(props.onClose);
  onCloseRef.current = props.onClose;

  const finish = (connected: boolean) => {
    if (closed.current) return;
    closed.current = true;
    controller.current?.dispose();
    onCloseRef.current(connected);
  };

  useDialogPresence(presence);

  useEffect(() => {
    if (agent !== "antigravity") return;
    let live = true;
    void readAcpFacts(calls, identity).then((facts) => live && setAcp(facts));
    return () => {
      live = false;
    };
  }, [calls, identity, agent]);

  const warning = acp?.on === true && !warned;
  const ready = acp !== null && !warning;

  useEffect(() => {
    if (!ready) return;
    const c = new LoginController(calls, agent, identity, setState, (ok) => finish(ok));
    controller.current = c;
    setState(c.snapshot);
    return () => {
      c.dispose();
      if (controller.current === c) controller.current = null;
    };
    // finish reads refs only, so it need not restart the controller
  }, [ready, calls, agent, identity]);

  const hasDeadline = DEADLINE_AGENTS.includes(agent) && state.waitingSince !== null;
  // The ACP start answers at once and installs its server afterwards, so the
  // download shows until the link arrives, not only while the start is pending.
  const downloading =
    state.progress !== null &&
    state.progress.stage !== "done" &&
    (state.phase === "starting" || state.phase === "waiting") &&
    state.url === null &&
    state.deviceCode === null;
  const ticking = (hasDeadline && state.phase !== "ok") || downloading;
  useEffect(() => {
    if (!ticking) return;
    setNow(Date.now());
    const t = setInterval(() => setNow(Date.now()), CLOCK_MS);
    return () => clearInterval(t);
  }, [ticking]);

  const remaining = hasDeadline ? state.waitingSince! + DEADLINE_MS - now : null;
  const expired = remaining !== null && remaining <= 0 && state.phase !== "ok" && state.phase !== "blocked";
  const failedView = state.phase === "failed" || expired;
  const c = controller.current;

  const send = async () => {
    if (c && (await c.sendCode(code))) setCode("");
  };
  const copy = () => {
    if (!state.url) return;
    void navigator.clipboard?.writeText(state.url).catch(() => undefined);
    setCopied(true);
    setTimeout(() => setCopied(false), COPIED_MS);
  };

  const label = `Conectar ${name}`;
  const modal = (children: ReactNode) => (
    <Modal label={label} onClose={() => finish(state.phase === "ok")} className="signin-dialog">
      <h2>{label}</h2>
      {children}
    </Modal>
  );

  if (state.phase === "blocked") {
    return modal(
      <>
        <p role="alert">{state.error}</p>
        <div className="dialog-buttons">
          <button onClick={() => finish(false)}>Cerrar</button>
        </div>
      </>,
    );
  }

  const step = warning || downloading ? 0 : state.phase === "ok" ? 2 : 1;
  const steps = (
    <ol className="signin-steps">
      {["Preparar", "Iniciar sesión", "Listo"].map((s, i) => (
        <li key={s} aria-current={i === step ? "step" : undefined}>
          {s}
        </li>
      ))}
    </ol>
  );
  const footer = <p className="hint">Cerrar esta ventana no desconecta nada.</p>;

  if (acp === null) return modal(<p>Preparando el inicio de sesión…</p>);

  if (warning) {
    return modal(
      <>
        {steps}
        <h3>Conexión experimental</h3>
        <p>Los términos de Google prohíben usar herramientas de terceros con tu sesión. Si decides continuar, es bajo tu responsabilidad.</p>
        <label>
          <input type="checkbox" checked={accepted} onChange={(e) => setAccepted(e.target.checked)} /> Entiendo y quiero continuar
        </label>
        {acp.downloadMb > 0 ? (
          <p>
            Primero se descarga el servidor oficial de Google (unos {acp.downloadMb} MB). Solo pasa la primera vez y puedes cancelarlo.
          </p>
        ) : null}
        {footer}
        <div className="dialog-buttons">
          <button onClick={() => finish(false)}>Cancelar</button>
          <button disabled={!accepted} onClick={() => setWarned(true)}>
            Continuar
          </button>
        </div>
      </>,
    );
  }

  if (state.phase === "ok") {
    return modal(
      <>
        {steps}
        <h3>{name} conectado</h3>
        <p>Ya puedes usarlo en tus proyectos.</p>
        <p>Puedes desconectarlo cuando quieras desde Agentes.</p>
        {footer}
        <div className="dialog-buttons">
          <button onClick={() => finish(true)}>Listo</button>
        </div>
      </>,
    );
  }

  const deviceAuth = DEVICE_AUTH_AGENTS.includes(agent);
  const details = (
    <details>
      <summary>Detalles técnicos</summary>
      <pre>{state.lines.join("\n")}</pre>
      {state.phase !== "checking" && !failedView ? <button onClick={() => void c?.check()}>Ya inicié sesión</button> : null}
      {!state.terminal && !deviceAuth ? (
        <button onClick={() => void c?.begin(true)}>Abrir terminal de respaldo</button>
      ) : null}
    </details>
  );

  if (failedView) {
    return modal(
      <>
        {steps}
        <div role="alert">
          <strong>No pudimos conectar</strong>
          <p>{expired ? EXPIRED_TEXT : (state.error ?? "Aún no hay sesión.")}</p>
        </div>
        {details}
        {footer}
        <div className="dialog-buttons">
          <button onClick={() => finish(false)}>Cerrar</button>
          <button onClick={() => void c?.begin(state.terminal)}>Reintentar</button>
        </div>
      </>,
    );
  }

  let waitingBody;
  if (state.deviceCode !== null) {
    waitingBody = (
      <>
        <p>Tu código de un solo uso:</p>
        <p>Abre el enlace, escribe el código y entra con {account}.</p>
        <p className="signin-device-code" aria-label="Código de un solo uso">
          {state.deviceCode}
        </p>
        <button disabled={!state.url} onClick={() => state.url && props.openLink(state.url)}>
          Abrir el enlace
        </button>
      </>
    );
  } else if (deviceAuth) {
    waitingBody = (
      <>
        <h3>{state.url ? "Autoriza la conexión en el navegador" : "Preparando el enlace y el código de autorización…"}</h3>
        <p>
          {agent === "kimi"
            ? "Kimi Login prepara un enlace y un código para conectar tu cuenta de Kimi Code Membership."
            : "Grok Device Auth prepara un enlace y un código. Abre el enlace para conectar tu cuenta de X Premium o SuperGrok."}
        </p>
      </>
    );
  } else {
    waitingBody = state.url ? (
      <>
        <h3>Se abrió tu navegador</h3>
        <p>Inicia sesión con {account} y vuelve aquí. Savrun lo detecta solo.</p>
      </>
    ) : (
      <>
        <h3>Abriendo tu navegador…</h3>
        <p>En unos segundos se abrirá una pestaña para iniciar sesión con {account}.</p>
      </>
    );
  }

  const codeEntry = !deviceAuth && state.deviceCode === null && !state.terminal && !(agent === "antigravity" && acp.on);

  return modal(
    <>
      {steps}
      {downloading ? (
        <DownloadView progress={state.progress!} now={now} />
      ) : (
        <>
          {waitingBody}
          {state.url ? (
            <p className="signin-url">
              <code>{state.url}</code> <button onClick={copy}>{copied ? "Copiado" : "Copiar"}</button>
            </p>
          ) : null}
          {codeEntry ? (
            <div className="signin-code">
              <h3>Pega el código del navegador</h3>
              <p>Después de iniciar sesión, la página te muestra un código. Cópialo y pégalo aquí.</p>
              <label>
                Código{" "}
                <input
                  value={code}
                  placeholder="código de autorización"
                  onChange={(e) => setCode(e.target.value)}
                  onKeyDown={(e) => {
                    if (e.key === "Enter") void send();
                  }}
                />
              </label>
              <button onClick={() => void send()}>Conectar</button>
            </div>
          ) : null}
          {state.terminal ? <p>Termina el inicio de sesión en la terminal que abriste; el código se escribe allí.</p> : null}
        </>
      )}
      {state.error ? <p role="alert">{state.error}</p> : null}
      <p className="signin-waiting">
        <span className="spinner" aria-hidden="true" />{" "}
        {state.phase === "checking"
          ? "Comprobando la sesión…"
          : state.url || state.deviceCode
            ? "Esperando que termines en el navegador…"
            : "Preparando el inicio de sesión…"}
        {remaining !== null ? (
          <span className="signin-clock" title="Plazo restante">
            {" "}
            {clockText(Math.max(0, remaining))}
          </span>
        ) : null}
      </p>
      {details}
      {footer}
      <div className="dialog-buttons">
        <button onClick={() => finish(false)}>Cancelar</button>
        {state.url && state.deviceCode === null ? <button onClick={() => props.openLink(state.url!)}>Abrir de nuevo</button> : null}
      </div>
    </>,
  );
}
