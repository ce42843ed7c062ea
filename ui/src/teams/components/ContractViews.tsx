/** The stored contract as the detail's tabs show it: its summary, and its flows with their schemas. */
import { agentEntry } from "../../base/agentCatalog";
import { isPlainObject } from "../../base/values";
import { isTeamEngine } from "../../orchestration/teamModels";
import { engineDisplayName, type AgentConfig } from "../versions/config";
import { listaOVacia, rolesDelFlujo } from "../versions/versions";

export const texto = (v: unknown): string => (typeof v === "string" ? v : v === null || v === undefined ? "" : String(v));

export function Summary({ contract, configs }: { contract: unknown; configs: readonly AgentConfig[] }) {
  const c = isPlainObject(contract) ? contract : {};
  const agents = listaOVacia(c.agents).filter(isPlainObject);
  if (agents.length === 0) return <p>Este equipo aún no tiene agentes.</p>;
  const roles = rolesDelFlujo(contract);
  const byId = (id: string) => agents.find((a) => a.id === id);
  const card = (id: string, role: string) => {
    const agent = byId(id);
    if (!agent) return null;
    const engine = configs.find((x) => x.agent_id === id)?.engine ?? null;
    const color = engine && isTeamEngine(engine) ? agentEntry(engine).color : "#8a8a8a";
    return (
      <div key={`${role}-${id}`} className="equipos-mapa-agente" aria-label={role}>
        <strong>{texto(agent.name)}</strong>
        <span className="gate-muted">
          <span className="equipos-punto" style={{ background: color }} aria-hidden="true" /> {engine ? engineDisplayName(engine) : "Sin motor"}
        </span>
        <p>{texto(agent.mission)}</p>
        <p className="gate-muted">{listaOVacia(agent.capabilities).map(texto).join(", ")}</p>
      </div>
    );
  };
  return (
    <div className="equipos-mapa" role="group" aria-label="Mapa del equipo">
      {roles.director !== null ? <div className="equipos-mapa-director">{card(roles.director, "Director")}</div> : null}
      {roles.workers.length > 0 ? (
        <>
          <div className="equipos-mapa-linea" aria-hidden="true" />
          <div className="equipos-mapa-workers" style={{ gridTemplateColumns: `repeat(${roles.workers.length}, minmax(200px, 1fr))` }}>
            {roles.workers.map((id) => card(id, "Worker"))}
          </div>
        </>
      ) : null}
      {roles.qa.length + roles.fuera.length > 0 ? (
        <aside className="equipos-mapa-aparte">
          {roles.qa.map((id) => card(id, "QA"))}
          {roles.fuera.map((id) => card(id, "Fuera del flujo"))}
        </aside>
      ) : null}
    </div>
  );
}

const TYPES: Record<string, string> = { string: "texto", integer: "número entero", boolean: "sí / no" };

function Schema({ titulo: title, schema }: { titulo: string; schema: unknown }) {
  const s = isPlainObject(schema) ? schema : {};
  const props = isPlainObject(s.properties) ? s.properties : {};
  const required = listaOVacia(s.required);
  return (
    <div className="equipos-esquema">
      <h5>{title}</h5>
      <ul>
        {Object.entries(props).map(([name, prop]) => {
          const pr = isPlainObject(prop) ? prop : {};
          const type = texto(pr.type);
          const constraint =
            typeof pr.maxLength === "number"
              ? `máx. ${pr.maxLength} caracteres`
              : typeof pr.minimum === "number" && typeof pr.maximum === "number"
                ? `${pr.minimum} a ${pr.maximum}`
                : null;
          return (
            <li key={name}>
              <code>{name}</code> {TYPES[type] ?? type}
              {constraint ? ` · ${constraint}` : ""} · {required.includes(name) ? "Obligatorio" : "Opcional"}
            </li>
          );
        })}
      </ul>
    </div>
  );
}

export function Flows(props: { contract: unknown; configs: readonly AgentConfig[]; view: "Esquema" | "JSON"; setView(v: "Esquema" | "JSON"): void }) {
  const c = isPlainObject(props.contract) ? props.contract : {};
  const agents = listaOVacia(c.agents).filter(isPlainObject);
  const name = (id: unknown) => texto(agents.find((a) => a.id === id)?.name) || texto(id);
  return (
    <div className="equipos-flujos">
      <p className="gate-muted">Solo lectura en esta versión</p>
      <div className="segmented" role="group" aria-label="Vista de los flujos">
        {(["Esquema", "JSON"] as const).map((v) => (
          <button key={v} type="button" className="segmented-item" aria-pressed={props.view === v} onClick={() => props.setView(v)}>
            {v}
          </button>
        ))}
      </div>
      {listaOVacia(c.workflows)
        .filter(isPlainObject)
        .map((flow) => (
          <article key={texto(flow.id)} className="equipos-flujo" aria-label={texto(flow.id)}>
            <h4>{`${texto(flow.id)} v${texto(flow.version)}`}</h4>
            <p>{`Director: ${name(flow.director)}`}</p>
            {isPlainObject(flow.qa) ? <p>{`QA: ${name(flow.qa.agent)}`}</p> : null}
            {listaOVacia(flow.workers)
              .filter(isPlainObject)
              .map((w) => {
                const engine = props.configs.find((x) => x.agent_id === w.agent)?.engine;
                const color = engine && isTeamEngine(engine) ? agentEntry(engine).color : "#8a8a8a";
                return (
                  <div key={texto(w.id)} className="equipos-worker">
                    <p>
                      <span className="equipos-punto" style={{ background: color }} aria-hidden="true" /> {name(w.agent)}
                    </p>
                    {props.view === "Esquema" ? (
                      <>
                        <Schema titulo="Entrada" schema={w.input} />
                        <Schema titulo="Salida" schema={w.output} />
                      </>
                    ) : (
                      <pre className="equipos-json">{JSON.stringify({ input: w.input, output: w.output }, null, 2)}</pre>
                    )}
                  </div>
                );
              })}
          </article>
        ))}
    </div>
  );
}
