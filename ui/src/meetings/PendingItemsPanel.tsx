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
import type { MeetingsHost } from "./meetingsFace";
import { enviarTarjeta, JIRA_WITHOUT_CONNECT, NotSent } from "./jiraDelivery";
import { maxCharsOf, type OpenMeeting } from "./meetingStates";
import { editCard, type PendingItemsHost, type MeetingPendingItems } from "./pendingItemsState";
import { meetingData } from "./savedThread";
import { validarDestino, type DestinoJira } from "./jira";
import { JiraTargetForm } from "./JiraTargetForm";
import { useAgent } from "./MeetingPanels";
import { basedIn, fingerprint, WITHOUT_SPECIFY, type TarjetaPendiente } from "./pendingItems";

/** The pending items' host for one account: the meeting's thread, its record, its runs and Jira. */
export function pendingItemsHost(host: MeetingsHost, identity: Identity, meeting: OpenMeeting): PendingItemsHost {
  const db = createDataLayer(host.calls, identity);
  return {
    identity,
    vigente: () => host.calls.isCurrentIdentity(identity),
    proyecto: { id: meeting.proyectoId, name: meeting.projectName, brief: host.runs?.proyecto(meeting.proyectoId)?.brief ?? "" },
    key: meeting.clave,
    titulo: meeting.titulo,
    maxChars: maxCharsOf(host),
    data: meetingData(host.calls, identity, db),
    getPending: (id) => db.messages.juntaPending(id),
    writePending: (id, thread, list, revision) => db.messages.writeJuntaPending(id, thread, list, revision),
    runs: host,
    board: (card, target, description, retry) =>
      host.jira?.connected()
        ? enviarTarjeta((r) => host.calls.call("jira_call", { request: r }, { identity }), card, target, description, retry)
        : Promise.reject(new NotSent(JIRA_WITHOUT_CONNECT)),
  };
}

/** The project's saved target when it still passes the check. */
function targetOf(host: MeetingsHost, projectId: string): DestinoJira | null {
  try {
    const d = host.jira?.target(projectId);
    return d ? validarDestino(d) : null;
  } catch {
    return null;
  }
}

const siteOf = (target: unknown): string | null =>
  isPlainObject(target) && typeof target.siteUrl === "string" ? target.siteUrl : null;

function Editor(props: { card: TarjetaPendiente; save: (c: Parameters<typeof editCard>[1]) => Promise<void>; close: () => void }) {
  const c = props.card;
  const [fields, setFields] = useState({
    title: c.title,
    summary: c.summary,
    responsible: c.responsible === WITHOUT_SPECIFY ? "" : c.responsible,
    due: c.due === WITHOUT_SPECIFY ? "" : c.due,
    details: c.details,
  });
  const [error, setError] = useState<string | null>(null);
  const field = (k: keyof typeof fields) => ({
    value: fields[k],
    onChange: (e: { target: { value: string } }) => setFields({ ...fields, [k]: e.target.value }),
  });
  const save = async () => {
    try {
      editCard(c, fields);
      await props.save(fields);
      props.close();
    } catch (err) {
      setError(describeFailure(err));
    }
  };
  return (
    <form className="juntas-editor" onSubmit={(e) => (e.preventDefault(), void save())}>
      <label>Título<input className="settings-input" maxLength={140} required {...field("title")} /></label>
      <label>Resumen<textarea className="settings-input" maxLength={600} required {...field("summary")} /></label>
      <label>Responsable mencionado<input className="settings-input" maxLength={200} {...field("responsible")} /></label>
      <label>Fecha mencionada<input className="settings-input" maxLength={200} {...field("due")} /></label>
      <label>
        Detalle para el tablero
        <textarea className="settings-input" maxLength={20_000} placeholder="Alcance, contexto, criterios de aceptación y dudas…" {...field("details")} />
      </label>
      {error ? <p className="juntas-error">{error}</p> : null}
      <div className="juntas-tarjeta-botones">
        <button type="submit" className="btn btn-small btn-primary">Guardar cambios</button>
        <button type="button" className="btn btn-small" onClick={props.close}>Cancelar</button>
      </div>
    </form>
  );
}

function Card(props: {
  card: TarjetaPendiente;
  estado: MeetingPendingItems;
  chosen: boolean;
  error: string | undefined;
  free: boolean;
  analyze: () => void;
  send: () => void;
}) {
  const { card, estado: state } = props;
  const frame = useFrameHost();
  const [editing, setEditing] = useState(false);
  const [detail, setDetail] = useState(false);
  if (editing) return <Editor card={card} save={(c) => state.editar(card.id, c)} close={() => setEditing(false)} />;
  const ticket = card.ticket;
  const site = siteOf(ticket?.target);
  const allow = async () => {
    const ok = await frame.confirmAction({
      title: "¿Permitir otra creación?",
      message:
        "Comprueba primero el tablero. Esta opción permite crear un ticket nuevo si la búsqueda no encuentra el anterior; podría duplicarlo si Jira aún no lo indexa.",
      confirmLabel: "Ya comprobé que no existe",
    });
    if (ok) await state.removeDelivery(card.id).catch(() => undefined);
  };
  return (
    <article className="juntas-tarjeta" aria-label={card.title}>
      <input type="checkbox" aria-label="Seleccionar pendiente" checked={props.chosen} onChange={(e) => state.select(card.id, e.target.checked)} />
      <button type="button" className="juntas-tarjeta-texto" disabled={!props.free} onClick={() => setEditing(true)}>
        <strong>{card.title}</strong>
        <span>{card.summary}</span>
      </button>
      <p className="juntas-tarjeta-datos">
        {card.responsible !== WITHOUT_SPECIFY ? <span>{card.responsible}</span> : null}
        {card.due !== WITHOUT_SPECIFY ? <span>{card.due}</span> : null}
        {ticket ? (
          <span className="juntas-tag">{`${ticket.key} · ${ticket.synced === fingerprint(card) ? "Jira" : "Cambios por enviar"}`}</span>
        ) : card.delivery ? (
          <span className="juntas-tag">Sin confirmar</span>
        ) : null}
        <span className="juntas-tag">
          {card.analysis
            ? `${card.analysis.basedOn === basedIn(card) ? "Analizada con el código" : "Análisis por revisar"} · ${agentName(card.analysis.agent)}`
            : "Sin analizar"}
        </span>
      </p>
      {ticket && site ? (
        <button type="button" className="link-btn" onClick={() => frame.openExternal(`${site}/browse/${ticket.key}`)}>Ver ticket</button>
      ) : null}
      {card.details ? (
        <button type="button" className="link-btn" onClick={() => setDetail((d) => !d)}>Ver detalle para Jira</button>
      ) : null}
      {detail ? <pre className="juntas-detalle">{card.details}</pre> : null}
      {card.delivery?.state === "uncertain" ? (
        <div className="juntas-aviso">
          <p>No se sabe si se creó. Revisa Jira antes de volver a enviarla.</p>
          <button type="button" className="btn btn-small" disabled={!props.free} onClick={() => void allow()}>Permitir otra creación tras revisar Jira</button>
        </div>
      ) : null}
      <div className="juntas-tarjeta-botones">
        <button type="button" className="btn btn-small" title="Analizar con el código del proyecto" disabled={!props.free} onClick={props.analyze}>Analizar</button>
        <button type="button" className="btn btn-small" disabled={!props.free} onClick={props.send}>
          {ticket ? "Actualizar en Jira" : card.delivery ? "Revisar en Jira" : "Enviar a Jira"}
        </button>
      </div>
      {props.error ? <p className="juntas-error">{props.error}</p> : null}
    </article>
  );
}

/** The "Pendientes" tab: the meeting's pending list, which the meeting view holds for its summary too. */
export function PendingItemsPanel(props: { host: MeetingsHost; meeting: OpenMeeting; identity: Identity; estado: MeetingPendingItems }) {
  const frame = useFrameHost();
  return <Panel {...props} frame={frame} />;
}

function Panel(props: {
  host: MeetingsHost;
  meeting: OpenMeeting;
  estado: MeetingPendingItems;
  identity: Identity;
  frame: ReturnType<typeof useFrameHost>;
}) {
  const { host, meeting, estado: state, identity, frame } = props;
  const s = useSyncExternalStore(state.subscribe, state.getSnapshot);
  const { agentes: agents, enUso: agent, elegir: choose } = useAgent(host, identity, meeting);
  const [form, setForm] = useState(false);
  const target = targetOf(host, meeting.proyectoId);
  const connected = host.jira?.connected() === true;

  useEffect(() => {
    void state.load().then(() => state.importSavedSummary());
  }, [state]);
  useEffect(() => {
    const esc = (e: KeyboardEvent) => {
      if (e.key === "Escape" && state.getSnapshot().selected.length > 0) state.deselectAll();
    };
    window.addEventListener("keydown", esc);
    return () => window.removeEventListener("keydown", esc);
  }, [state]);

  const data = s.data;
  const tasks = data?.tasks ?? [];
  const free = s.loaded && !s.busy && !s.loading && !s.pendingSave;
  const canGet = free && meeting.final && meeting.lineas.length > 0 && agent?.available === true;
  const agentId: AgentId | null = agent?.available ? agent.id : null;

  const get = async () => {
    if (!agentId) return;
    if (data?.obtained) {
      try {
        await state.getAgain();
      } catch {
        return;
      }
    }
    await state.extract(meeting, agentId);
  };
  const analyze = (ids: string[]) => {
    if (agentId) void state.analyze(meeting, agentId, ids);
  };
  const send = (ids: string[]) => {
    const fresh = tasks.filter((t) => ids.includes(t.id) && !t.ticket && !t.delivery);
    if (!connected || (fresh.length > 0 && !target)) {
      setForm(true);
      return;
    }
    void state.send(meeting, ids, target);
  };
  const reload = async () => {
    const ok = await frame.confirmAction({
      title: "¿Recargar los pendientes guardados?",
      message: "Se descartarán los cambios locales que aún no pudieron guardarse. Los tickets creados se podrán recuperar por su identificador.",
      confirmLabel: "Recargar guardado",
    });
    if (ok) await state.reloadSaved();
  };

  const n = tasks.length;
  return (
    <section className="juntas-pendientes" aria-label="Pendientes">
      <header className="juntas-pendientes-cabeza">
        <h3>{data?.obtained ? `${n} ${plural(n, "pendiente", "pendientes")}` : "Pendientes"}</h3>
        {!data?.obtained || n === 0 ? (
          <button type="button" className="btn btn-small" disabled={!canGet} onClick={() => void get()}>
            {data?.obtained ? "Obtener de nuevo" : "Obtener pendientes"}
          </button>
        ) : null}
        <label>
          Con
          <select
            className="settings-input"
            value={agent?.id ?? ""}
            onChange={(e) => {
              const a = agents.find((x) => x.id === e.target.value);
              if (a?.available) choose(a.id);
            }}
          >
            {agents.length === 0 ? <option value="">Selecciona un agente</option> : null}
            {agents.map((a) => (
              <option key={a.id} value={a.id} disabled={!a.available}>
                {a.available ? a.nombre : `${a.nombre} · No disponible`}
              </option>
            ))}
          </select>
        </label>
        <button type="button" className="btn btn-small" onClick={() => setForm((f) => !f)}>
          {form ? "Ocultar destino" : target ? `Jira · ${target.projectKey}` : "Configurar Jira"}
        </button>
        {target ? <button type="button" className="btn btn-small" onClick={() => frame.openExternal(target.boardUrl)}>Abrir tablero</button> : null}
      </header>
      {!data?.obtained ? (
        <p className="juntas-nota">Se obtienen al solicitar el resumen o con este botón. Analizar y enviar a Jira siempre requiere tu acción.</p>
      ) : null}
      {form ? (
        <JiraTargetForm
          calls={host.calls}
          identity={identity}
          connected={connected}
          actual={target}
          save={(d) => {
            host.jira?.saveTarget(meeting.proyectoId, d);
            setForm(false);
          }}
        />
      ) : null}
      {s.pendingSave ? (
        <div className="juntas-error" role="alert">
          <strong>Hay cambios sin guardar en la nube</strong>
          <p>No se repetirá el análisis ni se creará otro ticket al reintentar.</p>
          <button type="button" className="btn btn-small" disabled={s.busy} onClick={() => void state.retrySaved()}>Reintentar guardado</button>
          <button type="button" className="btn btn-small" disabled={s.busy} onClick={() => void reload()}>Recargar guardado</button>
        </div>
      ) : null}
      {s.busy ? (
        <p className="juntas-progreso">
          {s.progress ?? "Guardando…"} <button type="button" className="btn btn-small" onClick={() => state.stop()}>Detener</button>
        </p>
      ) : null}
      {s.error ? <p className="juntas-error">{s.error}</p> : null}
      {s.loading && !data ? (
        <p className="juntas-vacia">Cargando pendientes…</p>
      ) : !data ? null : !data.obtained ? (
        <p className="juntas-vacia">
          Todavía no se han obtenido los pendientes.
          {!meeting.final ? " Estarán disponibles al terminar la transcripción." : ""}
        </p>
      ) : n === 0 ? (
        <p className="juntas-vacia">No se identificaron pendientes explícitos en esta junta.</p>
      ) : (
        tasks.map((card) => (
          <Card
            key={card.id}
            card={card}
            estado={state}
            chosen={s.selected.includes(card.id)}
            error={s.errors[card.id]}
            free={free}
            analyze={() => analyze([card.id])}
            send={() => send([card.id])}
          />
        ))
      )}
      {s.selected.length > 0 ? (
        <div className="juntas-seleccion">
          <span>{`${s.selected.length} ${plural(s.selected.length, "seleccionado", "seleccionados")}`}</span>
          <button type="button" className="btn btn-small" disabled={!free || !agentId} onClick={() => analyze(s.selected)}>Analizar</button>
          <button type="button" className="btn btn-small" disabled={!free} onClick={() => send(s.selected)}>Enviar a Jira</button>
          <button type="button" className="btn btn-small" onClick={() => state.deselectAll()}>Deseleccionar todo (Esc)</button>
          <p className="juntas-nota">Enviar a Jira envía el título y la descripción de cada pendiente a tu cuenta de Jira.</p>
        </div>
      ) : null}
    </section>
  );
}
