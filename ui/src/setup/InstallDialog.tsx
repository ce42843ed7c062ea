/**
 * "Instalar {agente}": installs one agent's program on request and shows
 * the installer's last lines. The native call is made once per opening;
 * only the events of this account and agent reach the dialog.
 */
import "./setup.css";
import { useEffect, useRef, useState } from "react";
import { agentEntry, agentName, type AgentId } from "../base/agentCatalog";
import { describeFailure } from "../base/errors";
import { useDialogPresence, type DialogPresence } from "../base/frameHost";
import type { Identity } from "../base/identity";
import { Modal } from "../base/Modal";
import type { AccountCalls } from "../ipc/accountCalls";
import type { InstallEvent } from "../ipc/readers";

export const INSTALL_LINES_KEPT = 14;

/** How each agent's program is installed on this system. */
const METHODS: Partial<Record<AgentId, string>> = {
  claude: "npm (paquete oficial de Anthropic)",
  codex: "npm (paquete oficial de OpenAI)",
  antigravity: "el instalador oficial de Google",
  ollama: "el instalador oficial de Ollama",
  qwen: "Node.js (npx)",
  deepagents: "Node.js (npx)",
  vibe: "la descarga oficial de Mistral (verificada)",
  opencode: "la descarga oficial de OpenCode (verificada)",
  muse: "la descarga oficial de Meta (verificada, unos 500 MB)",
};
const NO_METHOD = "Bloqueado hasta comprobar conexión, aislamiento y permisos con el CLI real.";

type Phase = "running" | "ok" | "failed";

export interface InstallDialogProps {
  calls: AccountCalls;
  agent: AgentId;
  identity: Identity;
  presence: DialogPresence;
  /** `signIn` is true from "Iniciar sesión" after a successful install. */
  onClose: (signIn: boolean) => void;
}

export function InstallDialog({ calls, agent, identity, presence, onClose }: InstallDialogProps) {
  const name = agentName(agent);
  const [phase, setPhase] = useState<Phase>("running");
  const [lines, setLines] = useState<string[]>([]);
  const [error, setError] = useState<string | null>(null);
  const called = useRef(false);

  useDialogPresence(presence);

  useEffect(() => {
    const mine = (p: InstallEvent) => p.agent === agent && calls.isCurrentIdentity(identity);
    const stops = [
      calls.listenForAccount("install-output", (p) => {
        if (mine(p) && typeof p.text === "string") {
          const text = p.text;
          setLines((kept) => [...kept, text].slice(-INSTALL_LINES_KEPT));
        }
      }),
      calls.listenForAccount("install-done", (p) => {
        if (mine(p)) setPhase(p.text === "ok" ? "ok" : "failed");
      }),
    ];
    if (!called.current) {
      called.current = true;
      calls
        .call("install_cli", { agent }, { identity })
        .catch((err: unknown) => {
          if (!calls.isCurrentIdentity(identity)) return;
          setError(describeFailure(err));
          setPhase("failed");
        });
    }
    return () => stops.forEach((stop) => stop());
  }, [calls, agent, identity]);

  const method = METHODS[agent];
  const title = `Instalar ${name}`;
  const close = (signIn: boolean) => {
    if (phase !== "running") onClose(signIn);
  };

  return (
    <Modal label={title} onClose={() => close(false)} className="install-dialog">
      <h2>{title}</h2>
      {phase === "running" ? (
        <p>
          {method ? `Instalando el CLI \`${agentEntry(agent).cli}\` con ${method}. Puede tardar un par de minutos.` : NO_METHOD}
        </p>
      ) : phase === "ok" ? (
        <p className="install-ok">✓ Listo. Ahora inicia sesión para usar {name}.</p>
      ) : (
        <p className="install-failed" role="alert">
          La instalación no terminó bien.
        </p>
      )}
      {error !== null ? <p className="error-text">{error}</p> : null}
      <pre className="install-log" aria-label="Salida del instalador">
        {lines.length > 0 ? lines.join("\n") : "Descargando…"}
      </pre>
      {phase === "failed" ? <p className="hint">Revisa tu conexión a internet.</p> : null}
      <p className="hint">Al instalarlo aceptas los términos de uso de cada proveedor.</p>
      <div className="dialog-buttons">
        {phase === "ok" ? (
          <button type="button" className="btn btn-primary" onClick={() => close(true)}>
            {agent === "ollama" ? "Cerrar" : "Iniciar sesión"}
          </button>
        ) : (
          <button type="button" className="btn" disabled={phase === "running"} onClick={() => close(false)}>
            Cerrar
          </button>
        )}
      </div>
    </Modal>
  );
}
