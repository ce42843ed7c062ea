/**
 * "Destino de Jira para este proyecto": the site, project and issue type
 * chosen from what the connector lists, and the board's address; saved as
 * the project's target once it passes the target check.
 */
import { useRef, useState } from "react";
import { describeFailure } from "../base/errors";
import type { Identity } from "../base/identity";
import type { AccountCalls } from "../ipc/accountCalls";
import type { JiraRequest } from "../ipc/commands";
import { readList, validarDestino, type DestinoJira } from "./jira";

export interface EntryJira {
  id: string;
  name: string;
  key: string;
  url: string;
  subtask: boolean;
}

const texto = (v: unknown): string => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");

/** A list answer's entries; those without id or name are dropped. */
export function entriesJira(answer: unknown): EntryJira[] {
  return readList(answer)
    .map((x) => ({ id: texto(x.id), name: texto(x.name) || texto(x.key), key: texto(x.key), url: texto(x.url), subtask: x.subtask === true }))
    .filter((e) => e.id !== "" && e.name !== "");
}

export function JiraTargetForm(props: {
  calls: AccountCalls;
  identity: Identity;
  connected: boolean;
  actual: DestinoJira | null;
  save: (d: DestinoJira) => void;
}) {
  const { calls, identity } = props;
  const [sites, setSites] = useState<EntryJira[] | null>(null);
  const [projects, setProjects] = useState<EntryJira[]>([]);
  const [types, setTypes] = useState<EntryJira[]>([]);
  const [sitio, setSite] = useState(props.actual?.cloudId ?? "");
  const [project, setProject] = useState(props.actual?.projectKey ?? "");
  const [type, setType] = useState(props.actual?.issueType ?? "");
  const [board, setBoard] = useState(props.actual?.boardUrl ?? "");
  const [querying, setQuerying] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const pedido = useRef(0);

  if (!props.connected) {
    return (
      <div className="juntas-destino">
        <h4>Destino de Jira para este proyecto</h4>
        <p className="juntas-nota">Conecta Jira en Ajustes → Conectores para cargar tus destinos.</p>
      </div>
    );
  }

  /** Asks Jira; an answer after a newer request or another account is dropped. */
  const query = async (request: JiraRequest, set: (e: EntryJira[]) => void) => {
    const n = ++pedido.current;
    setQuerying(true);
    setError(null);
    try {
      const r = await calls.call("jira_call", { request }, { identity });
      if (n !== pedido.current || !calls.isCurrentIdentity(identity)) return;
      set(entriesJira(r));
    } catch (err) {
      if (n === pedido.current && calls.isCurrentIdentity(identity)) setError(describeFailure(err));
    } finally {
      if (n === pedido.current) setQuerying(false);
    }
  };

  const chooseSite = (id: string) => {
    setSite(id);
    setProject("");
    setType("");
    setProjects([]);
    setTypes([]);
    if (id) void query({ operation: "projects", cloudId: id }, setProjects);
  };
  const chooseProject = (key: string) => {
    setProject(key);
    setType("");
    setTypes([]);
    if (key) void query({ operation: "types", cloudId: sitio, projectKey: key }, (t) => setTypes(t.filter((x) => !x.subtask)));
  };
  const saveTarget = () => {
    setError(null);
    try {
      const site = sites?.find((s) => s.id === sitio);
      props.save(validarDestino({ cloudId: sitio, siteUrl: site?.url ?? props.actual?.siteUrl, projectKey: project, issueType: type, boardUrl: board }));
    } catch (err) {
      setError(describeFailure(err));
    }
  };

  return (
    <div className="juntas-destino">
      <h4>Destino de Jira para este proyecto</h4>
      <button type="button" className="btn btn-small" disabled={querying} onClick={() => void query({ operation: "sites" }, setSites)}>
        {querying ? "Consultando Jira…" : "Cargar mis sitios de Jira"}
      </button>
      {sites ? (
        <label>
          Sitio
          <select className="settings-input" value={sitio} onChange={(e) => chooseSite(e.target.value)}>
            <option value="">Selecciona un sitio</option>
            {sites.map((s) => (
              <option key={s.id} value={s.id}>{s.name}</option>
            ))}
          </select>
        </label>
      ) : null}
      {projects.length > 0 ? (
        <label>
          Proyecto
          <select className="settings-input" value={project} onChange={(e) => chooseProject(e.target.value)}>
            <option value="">Selecciona un proyecto</option>
            {projects.map((p) => (
              <option key={p.id} value={p.key}>{`${p.key} · ${p.name}`}</option>
            ))}
          </select>
        </label>
      ) : null}
      {types.length > 0 ? (
        <label>
          Tipo de ticket
          <select className="settings-input" value={type} onChange={(e) => setType(e.target.value)}>
            <option value="">Selecciona el tipo</option>
            {types.map((t) => (
              <option key={t.id} value={t.name}>{t.name}</option>
            ))}
          </select>
        </label>
      ) : null}
      <label>
        URL del tablero
        <input
          className="settings-input"
          value={board}
          placeholder="https://tu-equipo.atlassian.net/jira/software/projects/PROY/boards/123"
          onChange={(e) => setBoard(e.target.value)}
        />
      </label>
      <p className="juntas-nota">
        Se crean tickets nuevos en el proyecto de ese tablero, con el estado inicial de su flujo. Los tickets ya vinculados conservan su destino al actualizar.
      </p>
      <button type="button" className="btn btn-small btn-primary" onClick={saveTarget}>Guardar destino</button>
      {error ? <p className="juntas-error">{error}</p> : null}
    </div>
  );
}
