/**
 * The "Pendientes" tab of a finished meeting: the pending items as cards
 * that can be obtained, edited, analysed against the project's code and
 * sent to the project's Jira board. Every text is shown as text.
 */
import { useEffect, useState, useSyncExternalStore } from "react";
import { agentName, type AgentId } from "../base/agentCatalog";
import { describeFailure } from "../base/errors";
import { plural } from "../base/format";
import { useFrameHost } from "../base/frameHost";
import type { Identity } from "../base/identity";
import { isPlainObject } from "../base/values";
import { createDataLayer } from "../data/dataLayer";
import type { AnfitrionDeJuntas } from "./hostTypes";
import { enviarTarjeta, JIRA_SIN_CONECTAR, NoEnviado } from "./jiraDelivery";
import { maxCharsDe, type JuntaAbierta } from "./meetingStates";
import { editarTarjeta, type AnfitrionPendientes, type PendientesJunta } from "./pendingItemsState";
import { datosDeJunta } from "./savedThread";
import { validarDestino, type DestinoJira } from "./jira";
import { DestinoJiraForm } from "./JiraTargetForm";
import { useAgente } from "./MeetingPanels";
import { basadoEn, huella, SIN_ESPECIFICAR, type TarjetaPendiente } from "./pendingItems";

/** The pending items' host for one account: the meeting's thread, its record, its runs and Jira. */
export function anfitrionPendientes(host: AnfitrionDeJuntas, identity: Identity, junta: JuntaAbierta): AnfitrionPendientes {
  const db = createDataLayer(host.calls, identity);
  return {
    identity,
    vigente: () => host.calls.isCurrentIdentity(identity),
    proyecto: { id: junta.proyectoId, name: junta.proyectoNombre, brief: host.corridas?.proyecto(junta.proyectoId)?.brief ?? "" },
    clave: junta.clave,
    titulo: junta.titulo,
    maxChars: maxCharsDe(host),
    datos: datosDeJunta(host.calls, identity, db),
    getPending: (id) => db.messages.juntaPending(id),
    writePending: (id, hilo, lista, revision) => db.messages.writeJuntaPending(id, hilo, lista, revision),
    corridas: host,
    board: (card, target, description, retry) =>
      host.jira?.conectado()
        ? enviarTarjeta((r) => host.calls.call("jira_call", { request: r }, { identity }), card, target, description, retry)
        : Promise.reject(new NoEnviado(JIRA_SIN_CONECTAR)),
  };
}

/** The project's saved target when it still passes the check. */
function destinoDe(host: AnfitrionDeJuntas, projectId: string): DestinoJira | null {
  try {
    const d = host.jira?.destino(projectId);
    return d ? validarDestino(d) : null;
  } catch {
    return null;
  }
}

const sitioDe = (target: unknown): string | null =>
  isPlainObject(target) && typeof target.siteUrl === "string" ? target.siteUrl : null;

function Editor(props: { card: TarjetaPendiente; guardar: (c: Parameters<typeof editarTarjeta>[1]) => Promise<void>; cerrar: () => void }) {
  const c = props.card;
  const [campos, setCampos] = useState({
    title: c.title,
    summary: c.summary,
    responsible: c.responsible === SIN_ESPECIFICAR ? "" : c.responsible,
    due: c.due === SIN_ESPECIFICAR ? "" : c.due,
    details: c.details,
  });
  const [error, setError] = useState<string | null>(null);
  const campo = (k: keyof typeof campos) => ({
    value: campos[k],
    onChange: (e: { target: { value: string } }) => setCampos({ ...campos, [k]: e.target.value }),
  });
  const guardar = async () => {
    try {
      editarTarjeta(c, campos);
      await props.guardar(campos);
      props.cerrar();
    } catch (err) {
      setError(describeFailure(err));
    }
  };
  return (
    <form className="juntas-editor" onSubmit={(e) => (e.preventDefault(), void guardar())}>
      <label>Título<input maxLength={140} required {...campo("title")} /></label>
      <label>Resumen<textarea maxLength={600} required {...campo("summary")} /></label>
      <label>Responsable mencionado<input maxLength={200} {...campo("responsible")} /></label>
      <label>Fecha mencionada<input maxLength={200} {...campo("due")} /></label>
      <label>
        Detalle para el tablero
        <textarea maxLength={20_000} placeholder="Alcance, contexto, criterios de aceptación y dudas…" {...campo("details")} />
      </label>
      {error ? <p className="juntas-error">{error}</p> : null}
      <button type="submit" className="primary">Guardar cambios</button>
      <button type="button" onClick={props.cerrar}>Cancelar</button>
    </form>
  );
}

function Tarjeta(props: {
  card: TarjetaPendiente;
  estado: PendientesJunta;
  elegida: boolean;
  error: string | undefined;
  libre: boolean;
  analizar: () => void;
  enviar: () => void;
}) {
  const { card, estado } = props;
  const frame = useFrameHost();
  const [editando, setEditando] = useState(false);
  const [detalle, setDetalle] = useState(false);
  if (editando) return <Editor card={card} guardar={(c) => estado.editar(card.id, c)} cerrar={() => setEditando(false)} />;
  const ticket = card.ticket;
  const sitio = sitioDe(ticket?.target);
  const permitir = async () => {
    const ok = await frame.confirmAction({
      title: "¿Permitir otra creación?",
      message:
        "Comprueba primero el tablero. Esta opción permite crear un ticket nuevo si la búsqueda no encuentra el anterior; podría duplicarlo si Jira aún no lo indexa.",
      confirmLabel: "Ya comprobé que no existe",
    });
    if (ok) await estado.quitarEntrega(card.id).catch(() => undefined);
  };
  return (
    <article className="juntas-tarjeta" aria-label={card.title}>
      <input type="checkbox" aria-label="Seleccionar pendiente" checked={props.elegida} onChange={(e) => estado.seleccionar(card.id, e.target.checked)} />
      <button type="button" className="juntas-tarjeta-texto" disabled={!props.libre} onClick={() => setEditando(true)}>
        <strong>{card.title}</strong>
        <span>{card.summary}</span>
      </button>
      <p className="juntas-tarjeta-datos">
        {card.responsible !== SIN_ESPECIFICAR ? <span>{card.responsible}</span> : null}
        {card.due !== SIN_ESPECIFICAR ? <span>{card.due}</span> : null}
        {ticket ? (
          <span className="juntas-tag">{`${ticket.key} · ${ticket.synced === huella(card) ? "Jira" : "Cambios por enviar"}`}</span>
        ) : card.delivery ? (
          <span className="juntas-tag">Sin confirmar</span>
        ) : null}
        <span className="juntas-tag">
          {card.analysis
            ? `${card.analysis.basedOn === basadoEn(card) ? "Analizada con el código" : "Análisis por revisar"} · ${agentName(card.analysis.agent)}`
            : "Sin analizar"}
        </span>
      </p>
      {ticket && sitio ? (
        <button type="button" className="link" onClick={() => frame.openExternal(`${sitio}/browse/${ticket.key}`)}>Ver ticket</button>
      ) : null}
      {card.details ? (
        <button type="button" className="link" onClick={() => setDetalle((d) => !d)}>Ver detalle para Jira</button>
      ) : null}
      {detalle ? <pre className="juntas-detalle">{card.details}</pre> : null}
      {card.delivery?.state === "uncertain" ? (
        <div className="juntas-aviso">
          <p>No se sabe si se creó. Revisa Jira antes de volver a enviarla.</p>
          <button type="button" disabled={!props.libre} onClick={() => void permitir()}>Permitir otra creación tras revisar Jira</button>
        </div>
      ) : null}
      <div className="juntas-tarjeta-botones">
        <button type="button" title="Analizar con el código del proyecto" disabled={!props.libre} onClick={props.analizar}>Analizar</button>
        <button type="button" disabled={!props.libre} onClick={props.enviar}>
          {ticket ? "Actualizar en Jira" : card.delivery ? "Revisar en Jira" : "Enviar a Jira"}
        </button>
      </div>
      {props.error ? <p className="juntas-error">{props.error}</p> : null}
    </article>
  );
}

/** The "Pendientes" tab: the meeting's pending list, which the meeting view holds for its summary too. */
export function PanelPendientes(props: { host: AnfitrionDeJuntas; junta: JuntaAbierta; identity: Identity; estado: PendientesJunta }) {
  const frame = useFrameHost();
  return <Panel {...props} frame={frame} />;
}

function Panel(props: {
  host: AnfitrionDeJuntas;
  junta: JuntaAbierta;
  estado: PendientesJunta;
  identity: Identity;
  frame: ReturnType<typeof useFrameHost>;
}) {
  const { host, junta, estado, identity, frame } = props;
  const s = useSyncExternalStore(estado.subscribe, estado.getSnapshot);
  const { agentes, enUso: agente, elegir } = useAgente(host, identity, junta);
  const [formulario, setFormulario] = useState(false);
  const destino = destinoDe(host, junta.proyectoId);
  const conectado = host.jira?.conectado() === true;

  useEffect(() => {
    void estado.cargar().then(() => estado.importarResumenGuardado());
  }, [estado]);
  useEffect(() => {
    const esc = (e: KeyboardEvent) => {
      if (e.key === "Escape" && estado.getSnapshot().selected.length > 0) estado.deseleccionarTodo();
    };
    window.addEventListener("keydown", esc);
    return () => window.removeEventListener("keydown", esc);
  }, [estado]);

  const data = s.data;
  const tareas = data?.tasks ?? [];
  const libre = s.loaded && !s.busy && !s.loading && !s.pendingSave;
  const puedeObtener = libre && junta.final && junta.lineas.length > 0 && agente?.disponible === true;
  const agenteId: AgentId | null = agente?.disponible ? agente.id : null;

  const obtener = async () => {
    if (!agenteId) return;
    if (data?.obtained) {
      try {
        await estado.obtenerDeNuevo();
      } catch {
        return;
      }
    }
    await estado.extraer(junta, agenteId);
  };
  const analizar = (ids: string[]) => {
    if (agenteId) void estado.analizar(junta, agenteId, ids);
  };
  const enviar = (ids: string[]) => {
    const nuevas = tareas.filter((t) => ids.includes(t.id) && !t.ticket && !t.delivery);
    if (!conectado || (nuevas.length > 0 && !destino)) {
      setFormulario(true);
      return;
    }
    void estado.enviar(junta, ids, destino);
  };
  const recargar = async () => {
    const ok = await frame.confirmAction({
      title: "¿Recargar los pendientes guardados?",
      message: "Se descartarán los cambios locales que aún no pudieron guardarse. Los tickets creados se podrán recuperar por su identificador.",
      confirmLabel: "Recargar guardado",
    });
    if (ok) await estado.recargarGuardado();
  };

  const n = tareas.length;
  return (
    <section className="juntas-pendientes" aria-label="Pendientes">
      <header className="juntas-pendientes-cabeza">
        <h3>{data?.obtained ? `${n} ${plural(n, "pendiente", "pendientes")}` : "Pendientes"}</h3>
        {!data?.obtained || n === 0 ? (
          <button type="button" disabled={!puedeObtener} onClick={() => void obtener()}>
            {data?.obtained ? "Obtener de nuevo" : "Obtener pendientes"}
          </button>
        ) : null}
        <label>
          Con
          <select
            value={agente?.id ?? ""}
            onChange={(e) => {
              const a = agentes.find((x) => x.id === e.target.value);
              if (a?.disponible) elegir(a.id);
            }}
          >
            {agentes.length === 0 ? <option value="">Selecciona un agente</option> : null}
            {agentes.map((a) => (
              <option key={a.id} value={a.id} disabled={!a.disponible}>
                {a.disponible ? a.nombre : `${a.nombre} · No disponible`}
              </option>
            ))}
          </select>
        </label>
        <button type="button" onClick={() => setFormulario((f) => !f)}>
          {formulario ? "Ocultar destino" : destino ? `Jira · ${destino.projectKey}` : "Configurar Jira"}
        </button>
        {destino ? <button type="button" onClick={() => frame.openExternal(destino.boardUrl)}>Abrir tablero</button> : null}
      </header>
      {!data?.obtained ? (
        <p className="juntas-nota">Se obtienen al solicitar el resumen o con este botón. Analizar y enviar a Jira siempre requiere tu acción.</p>
      ) : null}
      {formulario ? (
        <DestinoJiraForm
          calls={host.calls}
          identity={identity}
          conectado={conectado}
          actual={destino}
          guardar={(d) => {
            host.jira?.guardarDestino(junta.proyectoId, d);
            setFormulario(false);
          }}
        />
      ) : null}
      {s.pendingSave ? (
        <div className="juntas-error" role="alert">
          <strong>Hay cambios sin guardar en la nube</strong>
          <p>No se repetirá el análisis ni se creará otro ticket al reintentar.</p>
          <button type="button" disabled={s.busy} onClick={() => void estado.reintentarGuardado()}>Reintentar guardado</button>
          <button type="button" disabled={s.busy} onClick={() => void recargar()}>Recargar guardado</button>
        </div>
      ) : null}
      {s.busy ? (
        <p className="juntas-progreso">
          {s.progress ?? "Guardando…"} <button type="button" onClick={() => estado.detener()}>Detener</button>
        </p>
      ) : null}
      {s.error ? <p className="juntas-error">{s.error}</p> : null}
      {s.loading && !data ? (
        <p className="juntas-vacia">Cargando pendientes…</p>
      ) : !data ? null : !data.obtained ? (
        <p className="juntas-vacia">
          Todavía no se han obtenido los pendientes.
          {!junta.final ? " Estarán disponibles al terminar la transcripción." : ""}
        </p>
      ) : n === 0 ? (
        <p className="juntas-vacia">No se identificaron pendientes explícitos en esta junta.</p>
      ) : (
        tareas.map((card) => (
          <Tarjeta
            key={card.id}
            card={card}
            estado={estado}
            elegida={s.selected.includes(card.id)}
            error={s.errors[card.id]}
            libre={libre}
            analizar={() => analizar([card.id])}
            enviar={() => enviar([card.id])}
          />
        ))
      )}
      {s.selected.length > 0 ? (
        <div className="juntas-seleccion">
          <span>{`${s.selected.length} ${plural(s.selected.length, "seleccionado", "seleccionados")}`}</span>
          <button type="button" disabled={!libre || !agenteId} onClick={() => analizar(s.selected)}>Analizar</button>
          <button type="button" disabled={!libre} onClick={() => enviar(s.selected)}>Enviar a Jira</button>
          <button type="button" onClick={() => estado.deseleccionarTodo()}>Deseleccionar todo (Esc)</button>
          <p className="juntas-nota">Enviar a Jira envía el título y la descripción de cada pendiente a tu cuenta de Jira.</p>
        </div>
      ) : null}
    </section>
  );
}
