/**
 * "Agregar agente": choosing an agent, the account its session belongs to,
 * then installing its program and connecting it. The install runs natively
 * and goes on when the dialog closes.
 */
import { useEffect, useRef, useState } from "react";
import { Modal } from "../base/Modal";
import { SearchField } from "../base/SearchField";
import { availabilityText, type AgentId, type AgentInfo } from "../base/agentCatalog";
import { describeFailure } from "../base/errors";
import type { AccountCalls } from "../ipc/accountCalls";
import {
  ADD_ENTRIES,
  COPILOT,
  SIGN_IN_METHODS,
  addEntry,
  entryPill,
  entryRefusal,
  hasSignIn,
  isAdapter,
  isKnownEntry,
  runsOnNpx,
  searchEntries,
  type AddEntry,
} from "./addAgent";
import { NODE_DOWNLOAD_URL } from "./agentsScreen";
import "./agents.css";

export type InstallCalls = Pick<AccountCalls, "call" | "forAccount" | "listenForAccount">;

export interface AddAgentDialogProps {
  agents: Partial<Record<AgentId, AgentInfo>>;
  email: string | null;
  removed: readonly AgentId[];
  added: readonly AgentId[];
  calls: InstallCalls;
  openExternal: (url: string) => void;
  onConnect: (agent: AgentId) => void;
  onOpen: (agent: AgentId) => void;
  onRestore: (agent: AgentId) => void;
  onRefresh: () => void;
  onClose: () => void;
  /** Opens straight on the install step of this agent. */
  installing?: AgentId;
}

type Step = 1 | 2 | 3;

const INSTALL_LOG_LINES = 40;

export function AddAgentDialog(p: AddAgentDialogProps) {
  const [step, setStep] = useState<Step>(p.installing ? 3 : 1);
  const [chosen, setChosen] = useState<AgentId | null>(p.installing ?? null);
  return (
    <Modal label="Agregar agente" onClose={p.onClose} className="add-agent">
      <h2 className="dialog-title">Agregar agente</h2>
      <ol className="steps" aria-label="Pasos">
        {["Agente", "Cuenta", "Instalar"].map((name, i) => (
          <li key={name} aria-current={step === i + 1 ? "step" : undefined}>
            {name}
          </li>
        ))}
      </ol>
      {step === 1 ? <ChooseStep {...p} chosen={chosen} onChoose={setChosen} onNext={() => setStep(2)} /> : null}
      {step === 2 && chosen ? <AccountStep {...p} agent={chosen} onBack={() => setStep(1)} onInstall={() => setStep(3)} /> : null}
      {step === 3 && chosen ? <InstallStep {...p} agent={chosen} /> : null}
    </Modal>
  );
}

function ChooseStep(p: AddAgentDialogProps & { chosen: AgentId | null; onChoose: (a: AgentId) => void; onNext: () => void }) {
  const [query, setQuery] = useState("");
  const found = searchEntries(ADD_ENTRIES, query);
  const copilot = searchEntries([{ id: "claude", name: COPILOT.name, description: COPILOT.description }], query).length > 0;
  const known = (e: AddEntry) => isKnownEntry(e.id, p.agents[e.id], p.removed.includes(e.id), p.added.includes(e.id));
  const usable = (id: AgentId) => p.agents[id] !== undefined && entryRefusal(id, p.agents[id]) === null;
  const row = (e: AddEntry) => {
    const info = p.agents[e.id];
    const refusal = entryRefusal(e.id, info);
    const pill = refusal ?? entryPill(e.id, info, p.removed.includes(e.id), known(e));
    return (
      <label key={e.id} className="add-entry" title={refusal ?? undefined}>
        <input
          type="radio"
          name="add-agent"
          checked={p.chosen === e.id}
          disabled={!usable(e.id)}
          onChange={() => p.onChoose(e.id)}
        />
        <span className="add-entry-name">{e.name}</span>
        <span className="settings-row-description">{e.description}</span>
        <span className={`pill${refusal ? " pill-danger" : ""}`}>{pill}</span>
      </label>
    );
  };
  const knownRows = found.filter(known);
  const registryRows = found.filter((e) => !known(e));
  return (
    <>
      <SearchField label="Buscar agente" value={query} onChange={setQuery} />
      <div role="radiogroup" aria-label="Agentes">
        {knownRows.length > 0 ? (
          <div role="group" aria-label="Que Savrun ya sabe manejar">
            <p className="settings-group-title">Que Savrun ya sabe manejar</p>
            {knownRows.map(row)}
          </div>
        ) : null}
        {registryRows.length > 0 ? (
          <div role="group" aria-label="Registro de agentes compatibles (ACP)">
            <p className="settings-group-title">Registro de agentes compatibles (ACP)</p>
            {registryRows.map(row)}
          </div>
        ) : null}
        {copilot ? (
          <label className="add-entry" title={COPILOT.tooltip}>
            <input type="radio" name="add-agent" disabled />
            <span className="add-entry-name">{COPILOT.name}</span>
            <span className="settings-row-description">{COPILOT.description}</span>
            <span className="pill">{COPILOT.pill}</span>
          </label>
        ) : null}
        {found.length === 0 && !copilot ? <p className="muted">{`Sin resultados para «${query}»`}</p> : null}
      </div>
      <div className="dialog-actions">
        <button type="button" className="btn" onClick={p.onClose}>
          Cancelar
        </button>
        <button type="button" className="btn btn-primary" disabled={!p.chosen || !usable(p.chosen)} onClick={p.onNext}>
          Siguiente
        </button>
      </div>
    </>
  );
}

function AccountStep(p: AddAgentDialogProps & { agent: AgentId; onBack: () => void; onInstall: () => void }) {
  const { agent } = p;
  const agente = addEntry(agent).name;
  const info = p.agents[agent];
  const installed = info?.installed === true;
  const method = SIGN_IN_METHODS[agent];
  const badge = p.email ? p.email.slice(0, 2).toUpperCase() : "T";
  const note = isAdapter(agent)
    ? `${agente} no tiene suscripción: funciona con tu propia API key y se cobra por consumo en tu cuenta del proveedor.`
    : !method
      ? `${agente} corre en tu equipo y no necesita cuenta.`
      : "Savrun nunca pide claves de API: la sesión la guarda el propio servicio.";
  const label = isAdapter(agent)
    ? installed
      ? "Poner mi API key"
      : runsOnNpx(agent)
        ? "Descargar Node.js"
        : "Descargar e instalar"
    : installed
      ? method
        ? `Conectar ${agente}`
        : "Listo"
      : method
        ? "Instalar y conectar"
        : `Instalar ${agente}`;
  const go = () => {
    p.onRestore(agent);
    if (isAdapter(agent) && installed) {
      p.onOpen(agent);
      return p.onClose();
    }
    if (runsOnNpx(agent) && !installed) return p.openExternal(NODE_DOWNLOAD_URL);
    if (installed) {
      if (method && availabilityText(info, "login") === null) p.onConnect(agent);
      return p.onClose();
    }
    p.onInstall();
  };
  return (
    <>
      <p className="settings-row-label">¿De quién es esta sesión?</p>
      <div className="add-account">
        <span className="badge" aria-hidden="true">
          {badge}
        </span>
        <span>{p.email ?? "Tu cuenta"}</span>
        <span className="muted">tu cuenta de Savrun</span>
        <span className="pill">Siempre tú</span>
      </div>
      {method ? (
        <>
          <p className="settings-row-label">{`¿Cómo inicia sesión ${agente}?`}</p>
          <p>{method.title}</p>
          <p className="settings-row-description">{method.help}</p>
        </>
      ) : null}
      <p className="muted">{note}</p>
      <div className="dialog-actions">
        <button type="button" className="btn" onClick={p.onBack}>
          Atrás
        </button>
        <button type="button" className="btn btn-primary" onClick={go}>
          {label}
        </button>
      </div>
    </>
  );
}

type InstallState = { kind: "running" } | { kind: "ok" } | { kind: "failed"; error: string | null } | { kind: "refused"; text: string };

function InstallStep(p: AddAgentDialogProps & { agent: AgentId }) {
  const { agent } = p;
  const agente = addEntry(agent).name;
  const info = p.agents[agent];
  const [state, setState] = useState<InstallState>({ kind: "running" });
  const [lines, setLines] = useState<string[]>([]);
  const [attempt, setAttempt] = useState(0);
  const open = useRef(true);
  const refresh = useRef(p.onRefresh);
  refresh.current = p.onRefresh;
  useEffect(() => () => void (open.current = false), []);

  useEffect(() => {
    const refusal = availabilityText(info, "install");
    if (refusal !== null) {
      setState({ kind: "refused", text: refusal });
      return;
    }
    setState({ kind: "running" });
    setLines([]);
    let settled = false;
    const stops = [
      p.calls.listenForAccount("install-output", (payload) => {
        if (payload.agent !== agent || typeof payload.text !== "string") return;
        const text = payload.text;
        setLines((l) => [...l, text].slice(-INSTALL_LOG_LINES));
      }),
      p.calls.listenForAccount("install-done", (payload) => {
        if (payload.agent !== agent || settled) return;
        settled = true;
        setState(payload.text === "ok" ? { kind: "ok" } : { kind: "failed", error: null });
        refresh.current();
      }),
    ];
    p.calls
      .call("install_cli", { agent })
      .catch((err) => {
        if (settled || !open.current) return;
        settled = true;
        setState({ kind: "failed", error: describeFailure(err) });
      });
    return () => stops.forEach((s) => s());
  }, [attempt]); // eslint-disable-line react-hooks/exhaustive-deps -- one install per attempt

  const method = hasSignIn(agent);
  const running = state.kind === "running";
  const status =
    state.kind === "running"
      ? "Instalando…"
      : state.kind === "ok"
        ? "Instalado"
        : state.kind === "failed"
          ? "La instalación no terminó bien."
          : "Acceso restringido";
  const canInstall = availabilityText(info, "install") === null;
  const finish = () => {
    if (isAdapter(agent)) p.onOpen(agent);
    else if (method) p.onConnect(agent);
    p.onClose();
  };
  return (
    <>
      <div className="card install-card" aria-label={`Instalación de ${agente}`}>
        <p className="card-title">
          {agente} <span className="muted">{status}</span>
        </p>
        {running ? <span className="busy-bar" role="progressbar" aria-label="Instalando" /> : null}
        {state.kind === "refused" ? (
          <p role="alert" className="card-error">
            {state.text}
          </p>
        ) : null}
        {state.kind === "ok" ? (
          <>
            <p>Todo listo.</p>
            <p className="muted">
              {!method && !isAdapter(agent) ? "Puedes usarlo con los modelos que tengas instalados, sin iniciar sesión." : "Falta conectar tu cuenta."}
            </p>
          </>
        ) : null}
        {state.kind === "failed" ? (
          <div role="alert" className="card-error">
            <p className="card-title">No pudimos conectar</p>
            <p>{state.error ?? "Revisa el registro de instalación."}</p>
          </div>
        ) : null}
        {state.kind !== "refused" ? (
          <details open={state.kind === "failed"}>
            <summary>Registro de instalación</summary>
            <pre className="install-log">{lines.length > 0 ? lines.join("\n") : "Descargando…"}</pre>
          </details>
        ) : null}
        {state.kind === "ok" && (method || isAdapter(agent)) ? <p className="muted">Ahora no: queda instalado, sin conectar.</p> : null}
      </div>
      <p className="muted">
        {running ? "La instalación sigue aunque cierres esta ventana." : "Puedes cancelar en cualquier momento; no queda nada a medias."}
      </p>
      <div className="dialog-actions">
        {state.kind === "ok" ? (
          <>
            <button type="button" className="btn" onClick={p.onClose}>
              Ahora no
            </button>
            <button
              type="button"
              className="btn btn-primary"
              disabled={!isAdapter(agent) && method && availabilityText(info, "login") !== null}
              onClick={finish}
            >
              {isAdapter(agent) ? "Poner mi API key" : method ? `Conectar ${agente}` : "Listo"}
            </button>
          </>
        ) : (
          <>
            <button type="button" className="btn" onClick={p.onClose}>
              Cerrar
            </button>
            {state.kind === "failed" && canInstall ? (
              <button type="button" className="btn btn-primary" onClick={() => setAttempt((n) => n + 1)}>
                Reintentar
              </button>
            ) : null}
          </>
        )}
      </div>
    </>
  );
}
