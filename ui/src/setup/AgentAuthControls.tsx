/**
 * One agent's status line and sign-in controls, for the agents screen and
 * the settings' list: the signed-out banner, the "Sesión" row and its
 * buttons (connect, reconnect, disconnect, and for Antigravity the
 * take-over and adoption). A failed action leaves its text as the agent's
 * note until the agent's detection or sign-in answer changes.
 */
import "./setup.css";
import { useEffect, useState } from "react";
import { agentName, type AgentId } from "../base/agentCatalog";
import type { ConfirmOptions } from "../base/confirm";
import { describeFailure } from "../base/errors";
import { signInErrorText } from "../base/signInAccess";
import { accessRecord, agentStatusLine, isAcpAdapter, type StatusFacts, type StatusLine } from "../base/agentStatus";

/** What the controls ask of the frame's sign-in flows; each answers the failure text, or null. */
export interface AuthActions {
  connect(agent: AgentId): Promise<string | null>;
  takeOver(): Promise<string | null>;
  adopt(): Promise<string | null>;
  logout(agent: AgentId): Promise<string | null>;
  confirmAction(options: ConfirmOptions): Promise<boolean>;
  /** A sign-out already runs for this agent. */
  busy(agent: AgentId): "logout" | "takeOver" | "adopt" | null;
}

export interface AgentAuthControlsProps {
  agent: AgentId;
  facts: Omit<StatusFacts, "agent">;
  actions: AuthActions;
  /** Candidate agents have no "Sesión" row. */
  candidate?: boolean;
  /** Adopting the session already on this machine is offered. */
  adoptOffered?: boolean;
}

export const LOGOUT_AGY_DETAIL =
  " Se eliminará la credencial local de Antigravity en este equipo. Otras instancias de agy pueden requerir reconexión; esto no garantiza revocar el token en Google.";

export function AgentStatusText({ line }: { line: StatusLine }) {
  return (
    <span className={`agent-status tone-${line.tone}`} data-tone={line.tone}>
      {line.status}
    </span>
  );
}

function sessionText(agent: AgentId, facts: AgentAuthControlsProps["facts"], line: StatusLine): string {
  const auth = facts.auth;
  if (isAcpAdapter(agent) && line.loggedOut) return "Falta tu API key: agrégala abajo en «API propia».";
  if (line.checkingSession) return "Revisando sesión…";
  if (line.unconfirmed) {
    const detail = typeof auth?.detail === "string" && auth.detail !== "" ? `: ${describeFailure(auth.detail)}` : "";
    return `Sesión sin confirmar${detail}`;
  }
  const method = typeof auth?.method === "string" && auth.method !== "" ? auth.method : null;
  const plan = typeof auth?.plan === "string" && auth.plan !== "" ? auth.plan : null;
  if (method || plan) return [method, plan].filter(Boolean).join(" · ");
  return facts.info?.version ? String(facts.info.version) : "CLI instalado";
}

export function AgentAuthControls({ agent, facts, actions, candidate = false, adoptOffered = true }: AgentAuthControlsProps) {
  const line = agentStatusLine({ agent, ...facts });
  const name = agentName(agent);
  const caps = facts.info?.capabilities ?? {};
  const installed = facts.info?.installed === true;
  const [note, setNote] = useState<string | null>(null);
  const [running, setRunning] = useState<"connect" | "takeOver" | "adopt" | "logout" | null>(null);

  // A note belongs to the state it was about.
  useEffect(() => setNote(null), [facts.info, facts.auth]);

  const run = async (what: NonNullable<typeof running>, action: () => Promise<string | null>) => {
    setRunning(what);
    try {
      const failed = await action();
      setNote(failed);
    } finally {
      setRunning(null);
    }
  };

  const access = accessRecord(facts.auth);
  const blockedText = line.blocked
    ? facts.info && facts.info.enabled !== true
      ? (facts.info.unavailableReason ?? "Acceso restringido")
      : access
        ? signInErrorText(access)
        : "Comprobando acceso…"
    : null;

  const plainAgent = agent !== "ollama" && !isAcpAdapter(agent);
  const banner = facts.enabled && installed && plainAgent && (line.loggedOut || line.paidApi);
  const sessionRow = installed && !banner && !candidate;
  const takeOverBusy = running === "takeOver" || actions.busy(agent) === "takeOver";
  const loggingOut = running === "logout" || actions.busy(agent) === "logout";
  const canLogin = caps.login === true;
  const common = canLogin && installed && !line.checkingSession && !line.takeOverAvailable && plainAgent;
  const showConnect = common && (line.blocked || line.loggedOut || line.paidApi || line.unconfirmed);
  const showSignedIn = caps.logout === true && installed && !line.checkingSession && !line.takeOverAvailable && plainAgent && !showConnect;

  const connectButton = (title?: string) => (
    <button
      type="button"
      className="btn"
      disabled={line.blocked || !canLogin || running !== null}
      title={title}
      onClick={() => void run("connect", () => actions.connect(agent))}
    >
      Conectar
    </button>
  );

  const askLogout = async () => {
    const ok = await actions.confirmAction({
      title: `¿Desconectar ${name}?`,
      message: `Tendrás que iniciar sesión otra vez (puede ser con otra cuenta).${agent === "antigravity" ? LOGOUT_AGY_DETAIL : ""}`,
      danger: true,
      confirmLabel: "Desconectar",
    });
    if (ok) await run("logout", () => actions.logout(agent));
  };

  return (
    <div className="agent-auth" data-agent={agent}>
      <p className="agent-auth-status">
        <AgentStatusText line={line} />
      </p>
      {banner ? (
        <div className="agent-auth-banner" role="status">
          <strong>{line.paidApi ? `${name} quedó con API key` : `Sin sesión de ${name}`}</strong>
          <p>
            {line.paidApi
              ? "Está conectado con API key (cobra por uso): vuelve a iniciar sesión con tu suscripción"
              : "Inicia sesión para usarlo. Tus hilos no se pierden."}
          </p>
          {connectButton()}
        </div>
      ) : null}
      {blockedText !== null && !sessionRow ? <p className="agent-auth-blocked error-text">{blockedText}</p> : null}
      {sessionRow ? (
        <div className="agent-auth-session">
          <span className="agent-auth-label">Sesión</span>
          <span className={note ? "agent-auth-note error-text" : "agent-auth-text"}>
            {blockedText ?? note ?? sessionText(agent, facts, line)}
          </span>
          <span className="agent-auth-buttons">
            {line.takeOverAvailable ? (
              <>
                <button
                  type="button"
                  className="btn"
                  title="Cierra la sesión de Google de Antigravity de este equipo y te deja conectar la tuya"
                  disabled={takeOverBusy || running !== null}
                  onClick={() => void run("takeOver", () => actions.takeOver())}
                >
                  {takeOverBusy ? "Cambiando…" : "Conectar la mía"}
                </button>
                {line.unclaimed && adoptOffered ? (
                  <button
                    type="button"
                    className="btn"
                    title="Si ya tenías Antigravity conectado en este equipo, esa sesión pasa a ser de tu cuenta de Savrun"
                    disabled={running !== null}
                    onClick={() => void run("adopt", () => actions.adopt())}
                  >
                    Usar esta sesión
                  </button>
                ) : null}
                <button
                  type="button"
                  className="btn btn-danger"
                  disabled={running !== null}
                  onClick={() => void run("takeOver", () => actions.takeOver())}
                >
                  Desconectar y conectar la mía
                </button>
              </>
            ) : null}
            {showConnect
              ? connectButton(
                  line.paidApi
                    ? "Está conectado con API key (cobra por uso): vuelve a iniciar sesión con tu suscripción"
                    : "Abre el inicio de sesión del CLI",
                )
              : null}
            {showSignedIn ? (
              <>
                {!line.blocked && canLogin ? (
                  <button
                    type="button"
                    className="btn"
                    disabled={running !== null}
                    onClick={() => void run("connect", () => actions.connect(agent))}
                  >
                    Reconectar
                  </button>
                ) : null}
                <button
                  type="button"
                  className="btn btn-danger"
                  disabled={line.blocked || loggingOut || facts.working || running !== null}
                  onClick={() => void askLogout()}
                >
                  {loggingOut ? "Desconectando…" : "Desconectar"}
                </button>
              </>
            ) : null}
          </span>
        </div>
      ) : null}
    </div>
  );
}
