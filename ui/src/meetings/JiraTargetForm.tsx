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
import { leerLista, validarDestino, type DestinoJira } from "./jira";

export interface EntradaJira {
  id: string;
  name: string;
  key: string;
  url: string;
  subtask: boolean;
}

const texto = (v: unknown): string => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");

/** A list answer's entries; those without id or name are dropped. */
export function entradasJira(respuesta: unknown): EntradaJira[] {
  return leerLista(respuesta)
    .map((x) => ({ id: texto(x.id), name: texto(x.name) || texto(x.key), key: texto(x.key), url: texto(x.url), subtask: x.subtask === true }))
    .filter((e) => e.id !== "" && e.name !== "");
}

export function DestinoJiraForm(props: {
  calls: AccountCalls;
  identity: Identity;
  conectado: boolean;
  actual: DestinoJira | null;
  guardar: (d: DestinoJira) => void;
}) {
  const { calls, identity } = props;
  const [sitios, setSitios] = useState<EntradaJira[] | null>(null);
  const [proyectos, setProyectos] = useState<EntradaJira[]>([]);
  const [tipos, setTipos] = useState<EntradaJira[]>([]);
  const [sitio, setSitio] = useState(props.actual?.cloudId ?? "");
  const [proyecto, setProyecto] = useState(props.actual?.projectKey ?? "");
  const [tipo, setTipo] = useState(props.actual?.issueType ?? "");
  const [tablero, setTablero] = useState(props.actual?.boardUrl ?? "");
  const [consultando, setConsultando] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const pedido = useRef(0);

  if (!props.conectado) {
    return (
      <div className="juntas-destino">
        <h4>Destino de Jira para este proyecto</h4>
        <p className="juntas-nota">Conecta Jira en Ajustes → Conectores para cargar tus destinos.</p>
      </div>
    );
  }

  /** Asks Jira; an answer after a newer request or another account is dropped. */
  const consultar = async (request: JiraRequest, poner: (e: EntradaJira[]) => void) => {
    const n = ++pedido.current;
    setConsultando(true);
    setError(null);
    try {
      const r = await calls.call("jira_call", { request }, { identity });
      if (n !== pedido.current || !calls.isCurrentIdentity(identity)) return;
      poner(entradasJira(r));
    } catch (err) {
      if (n === pedido.current && calls.isCurrentIdentity(identity)) setError(describeFailure(err));
    } finally {
      if (n === pedido.current) setConsultando(false);
    }
  };

  const elegirSitio = (id: string) => {
    setSitio(id);
    setProyecto("");
    setTipo("");
    setProyectos([]);
    setTipos([]);
    if (id) void consultar({ operation: "projects", cloudId: id }, setProyectos);
  };
  const elegirProyecto = (key: string) => {
    setProyecto(key);
    setTipo("");
    setTipos([]);
    if (key) void consultar({ operation: "types", cloudId: sitio, projectKey: key }, (t) => setTipos(t.filter((x) => !x.subtask)));
  };
  const guardarDestino = () => {
    setError(null);
    try {
      const site = sitios?.find((s) => s.id === sitio);
      props.guardar(validarDestino({ cloudId: sitio, siteUrl: site?.url ?? props.actual?.siteUrl, projectKey: proyecto, issueType: tipo, boardUrl: tablero }));
    } catch (err) {
      setError(describeFailure(err));
    }
  };

  return (
    <div className="juntas-destino">
      <h4>Destino de Jira para este proyecto</h4>
      <button type="button" disabled={consultando} onClick={() => void consultar({ operation: "sites" }, setSitios)}>
        {consultando ? "Consultando Jira…" : "Cargar mis sitios de Jira"}
      </button>
      {sitios ? (
        <label>
          Sitio
          <select value={sitio} onChange={(e) => elegirSitio(e.target.value)}>
            <option value="">Selecciona un sitio</option>
            {sitios.map((s) => (
              <option key={s.id} value={s.id}>{s.name}</option>
            ))}
          </select>
        </label>
      ) : null}
      {proyectos.length > 0 ? (
        <label>
          Proyecto
          <select value={proyecto} onChange={(e) => elegirProyecto(e.target.value)}>
            <option value="">Selecciona un proyecto</option>
            {proyectos.map((p) => (
              <option key={p.id} value={p.key}>{`${p.key} · ${p.name}`}</option>
            ))}
          </select>
        </label>
      ) : null}
      {tipos.length > 0 ? (
        <label>
          Tipo de ticket
          <select value={tipo} onChange={(e) => setTipo(e.target.value)}>
            <option value="">Selecciona el tipo</option>
            {tipos.map((t) => (
              <option key={t.id} value={t.name}>{t.name}</option>
            ))}
          </select>
        </label>
      ) : null}
      <label>
        URL del tablero
        <input
          value={tablero}
          placeholder="https://tu-equipo.atlassian.net/jira/software/projects/PROY/boards/123"
          onChange={(e) => setTablero(e.target.value)}
        />
      </label>
      <p className="juntas-nota">
        Se crean tickets nuevos en el proyecto de ese tablero, con el estado inicial de su flujo. Los tickets ya vinculados conservan su destino al actualizar.
      </p>
      <button type="button" className="primary" onClick={guardarDestino}>Guardar destino</button>
      {error ? <p className="juntas-error">{error}</p> : null}
    </div>
  );
}
