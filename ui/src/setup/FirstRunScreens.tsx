/**
 * The agents' part of an account's first run. These are stand-ins until the
 * agent installation screens arrive: they say what each step will do.
 */
import { AGENT_NAMES, type AgentId, type AgentInfo } from "../base/agentCatalog";
import { LocalModelsRow, type LocalModelsRowProps } from "./LocalModelsRow";

export type LocalModelsActions = Omit<LocalModelsRowProps, "info">;

export function AgentsPreparation(props: {
  agents: Partial<Record<AgentId, AgentInfo>>;
  settled: boolean;
  localModels?: LocalModelsActions;
}) {
  const installed = Object.values(props.agents).filter((a): a is AgentInfo => !!a && a.installed);
  return (
    <div className="placeholder">
      <p className="placeholder-tag">Próximamente</p>
      <p>
        Aquí Savrun buscará, instalará y conectará tus agentes (Claude Code, Codex, Antigravity y los demás), con el
        avance de cada uno.
      </p>
      <p className="gate-muted">
        {!props.settled
          ? "Buscando agentes instalados…"
          : installed.length > 0
            ? `Encontrados: ${installed.map((a) => AGENT_NAMES[a.id]).join(", ")}.`
            : "No se encontró ningún agente instalado todavía."}
      </p>
      {props.localModels ? <LocalModelsRow info={props.agents.ollama} {...props.localModels} /> : null}
    </div>
  );
}

export { ProfileChoice } from "./ProfileChoice";

export function AgentsReady(props: { pending: number }) {
  return (
    <div className="placeholder">
      <p className="placeholder-tag">Próximamente</p>
      <p>Aquí verás el estado final de cada agente: listo, por conectar o con algún problema.</p>
      {props.pending > 0 ? (
        <p className="gate-muted">
          {props.pending === 1 ? "1 agente sigue pendiente." : `${props.pending} agentes siguen pendientes.`}
        </p>
      ) : (
        <p className="gate-muted">Tus agentes están listos.</p>
      )}
    </div>
  );
}
