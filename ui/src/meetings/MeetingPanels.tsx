/**
 * A finished meeting's chat and summary panels, and the summary button of
 * its header. The agent chosen in one is the others' for the meeting.
 */
import { useEffect, useState, useSyncExternalStore, type KeyboardEvent } from "react";
import { agentName, isAgentId, type AgentId } from "../base/agentCatalog";
import { LOCALE } from "../base/format";
import type { Identity } from "../base/identity";
import { Markdown } from "../base/Markdown";
import type { AgenteJunta, AnfitrionDeJuntas } from "./hostTypes";
import { chatDeJunta } from "./meetingChat";
import { OTRA_TAREA } from "./meetingRun";
import { agenteDeJunta, agenteEnUso, type JuntaAbierta } from "./meetingStates";
import { minutos } from "./formats";
import { RESUMEN_OCUPADO, resumenDeJunta, type PendientesDelResumen } from "./summaryState";

export const SUGERENCIAS = ["¿Qué se decidió?", "¿Quién hace qué?", "¿Qué quedó abierto?"] as const;

/** When a saved summary was made: "hace un momento", "hace <n> min", "hace <n> h", else the day, short month and year. */
export function cuandoSeGenero(at: string | number, now: number = Date.now()): string {
  const t = typeof at === "number" ? at : Date.parse(at);
  if (!Number.isFinite(t)) return "";
  const min = Math.floor((now - t) / 60_000);
  if (min < 1) return "hace un momento";
  if (min < 60) return `hace ${min} min`;
  if (min < 24 * 60) return `hace ${Math.floor(min / 60)} h`;
  return new Intl.DateTimeFormat(LOCALE, { day: "numeric", month: "short", year: "numeric" }).format(t).replace(/\./g, "");
}

/** The meeting's agent: its shared choice, the project's agents and the one in use. */
export function useAgente(host: AnfitrionDeJuntas, identity: Identity, junta: JuntaAbierta) {
  const eleccion = agenteDeJunta(identity, junta);
  const elegido = useSyncExternalStore(eleccion.subscribe, eleccion.getSnapshot);
  const agentes = host.corridas?.agentes(junta.proyectoId) ?? [];
  const enUso = agenteEnUso(elegido, agentes, host.corridas?.agentePorDefecto() ?? null);
  return { agentes, enUso, elegir: (id: AgentId) => eleccion.poner(id) };
}

function SelectorAgente(p: { etiqueta: string; agentes: AgenteJunta[]; enUso: AgenteJunta | null; elegir: (id: AgentId) => void; disabled?: boolean }) {
  return (
    <label className="juntas-agente">
      {p.etiqueta}{" "}
      <select
        aria-label={p.etiqueta}
        value={p.enUso?.id ?? ""}
        disabled={p.disabled}
        onChange={(e) => isAgentId(e.target.value) && p.elegir(e.target.value)}
      >
        {p.enUso ? null : <option value="">Selecciona un agente</option>}
        {p.agentes.map((a) => (
          <option key={a.id} value={a.id} disabled={!a.disponible}>
            {a.nombre}
            {a.disponible ? "" : " · No disponible"}
          </option>
        ))}
      </select>
    </label>
  );
}

/** An agent's name as a message shows it; "Agente" for a name this build does not know. */
const nombreAgente = (agent: unknown): string => (isAgentId(agent) ? agentName(agent) : "Agente");

export function PanelChat({ host, identity, junta }: { host: AnfitrionDeJuntas; identity: Identity; junta: JuntaAbierta }) {
  const chat = chatDeJunta(identity, junta);
  const s = useSyncExternalStore(chat.subscribe, chat.getSnapshot);
  const { agentes, enUso, elegir } = useAgente(host, identity, junta);
  useEffect(() => {
    if (!chat.getSnapshot().loaded) void chat.cargar(host);
  }, [chat, host]);
  const listo = enUso?.disponible === true && !s.busy;
  const enviar = () => void chat.enviar(host, junta, enUso?.disponible ? enUso.id : null);
  const teclas = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      if (listo) enviar();
    }
  };
  const mensajes = s.mensajes.filter((m) => m.kind === "user" || m.kind === "agent");
  return (
    <div className="juntas-chat">
      {s.loading && !s.loaded ? <p className="juntas-nota">Cargando conversación…</p> : null}
      {s.error && !s.loaded && !s.busy ? (
        <p className="juntas-error" role="alert">
          {s.error} <button type="button" onClick={() => void chat.cargar(host)}>Reintentar</button>
        </p>
      ) : null}
      {s.hasMore ? <p className="juntas-nota">Últimos 50 mensajes. El historial completo está en el hilo de esta junta, en el proyecto.</p> : null}
      {s.loaded && mensajes.length === 0 && !s.busy ? (
        <div className="juntas-chat-vacio">
          <strong>Conversa sobre esta junta</strong>
          <p className="juntas-nota">Selecciona frases de la transcripción para citarlas, o pregunta directo. Una respuesta a la vez.</p>
          {SUGERENCIAS.map((t) => (
            <button key={t} type="button" onClick={() => chat.ponerBorrador(t)}>
              {t}
            </button>
          ))}
        </div>
      ) : null}
      <div className="juntas-mensajes" aria-live="polite">
        {mensajes.map((m) => (
          <div key={m.id} className={`juntas-mensaje ${m.kind}`} data-kind={m.kind}>
            {m.kind === "agent" ? <span className="juntas-mensaje-autor">{nombreAgente(m.agent)}</span> : null}
            <Markdown text={m.content ?? ""} />
          </div>
        ))}
        {s.busy && s.live !== null ? (
          <div className="juntas-mensaje agent vivo">
            <span className="juntas-mensaje-autor">{nombreAgente(enUso?.id)}</span>
            {s.live ? <Markdown text={s.live} /> : <p className="juntas-nota">Escribiendo…</p>}
          </div>
        ) : null}
      </div>
      {s.error && (s.loaded || s.busy) ? <p className="juntas-error" role="alert">{s.error}</p> : null}
      {s.citas.length > 0 ? (
        <ul className="juntas-citas" aria-label="Citas">
          {s.citas.map((c) => (
            <li key={c.clave}>
              <span className="juntas-cita-hora">{minutos(c.inicio)}</span> <strong>{c.nombre}</strong> {c.texto}{" "}
              <button type="button" onClick={() => chat.quitarCita(c.clave)}>Quitar cita</button>
            </li>
          ))}
          {s.citas.length >= 2 ? (
            <li>
              <button type="button" onClick={() => chat.quitarCitas()}>Quitar todas</button>
            </li>
          ) : null}
        </ul>
      ) : null}
      {agentes.length === 0 ? <p className="juntas-nota">Configura un agente en el proyecto para conversar.</p> : null}
      {s.error === OTRA_TAREA ? <p className="juntas-nota">Hay otra tarea en curso.</p> : null}
      <textarea
        aria-label="Pregunta sobre la junta"
        placeholder="Pregunta sobre la junta…"
        value={s.draft}
        onChange={(e) => chat.ponerBorrador(e.target.value)}
        onKeyDown={teclas}
      />
      {enUso ? (
        <p className="juntas-nota">
          {s.citas.length > 0 ? "Las frases que cites y tu pregunta se envían" : "Lo que cites o preguntes se envía"} al proveedor de {enUso.nombre}. El audio no sale del equipo.
        </p>
      ) : null}
      <div className="juntas-chat-pie">
        <SelectorAgente etiqueta="Hablar con" agentes={agentes} enUso={enUso} elegir={elegir} disabled={s.busy} />
        {s.busy ? (
          <button type="button" onClick={() => chat.detener()}>Detener</button>
        ) : (
          <button type="button" disabled={!listo || s.draft.trim() === ""} onClick={enviar}>Enviar</button>
        )}
      </div>
    </div>
  );
}

/** The header's summary button: opens the summary tab and, when nothing is there yet, starts it. */
export function BotonResumen(p: {
  host: AnfitrionDeJuntas;
  identity: Identity;
  junta: JuntaAbierta;
  pendientes: PendientesDelResumen | null;
  abrir: () => void;
}) {
  const resumen = resumenDeJunta(p.identity, p.junta);
  const s = useSyncExternalStore(resumen.subscribe, resumen.getSnapshot);
  const { enUso } = useAgente(p.host, p.identity, p.junta);
  useEffect(() => {
    if (!resumen.getSnapshot().loaded) void resumen.cargar(p.host);
  }, [resumen, p.host]);
  const hay = s.result !== null || s.pending !== null;
  const texto = s.busy ? "Generando resumen…" : s.loading ? "Cargando resumen…" : hay ? "Ver resumen" : "Generar resumen";
  const sinNada = p.junta.lineas.length === 0 && !hay;
  return (
    <button
      type="button"
      disabled={!p.junta.final || s.loading || sinNada}
      title={p.junta.final ? "El resumen solo se genera cuando lo solicitas" : "Esperando la transcripción final"}
      onClick={() => {
        p.abrir();
        if (s.loaded && !hay && enUso?.disponible) void resumen.generar(p.host, p.junta, enUso.id, p.pendientes);
      }}
    >
      {texto}
    </button>
  );
}

export function PanelResumen(p: { host: AnfitrionDeJuntas; identity: Identity; junta: JuntaAbierta; pendientes: PendientesDelResumen | null }) {
  const { host, identity, junta } = p;
  const resumen = resumenDeJunta(identity, junta);
  const s = useSyncExternalStore(resumen.subscribe, resumen.getSnapshot);
  const { agentes, enUso, elegir } = useAgente(host, identity, junta);
  const [copiado, setCopiado] = useState<"si" | "no" | null>(null);
  useEffect(() => {
    if (!resumen.getSnapshot().loaded) void resumen.cargar(host);
  }, [resumen, host]);
  const generar = () => void resumen.generar(host, junta, enUso?.disponible ? enUso.id : null, p.pendientes);
  const nombre = enUso?.nombre ?? "";
  const texto = s.pending?.texto ?? (typeof s.result?.content === "string" ? s.result.content : null);
  const autor = s.pending?.agent ?? s.result?.agent;
  const copiar = () =>
    void navigator.clipboard.writeText(texto ?? "").then(
      () => {
        setCopiado("si");
        setTimeout(() => setCopiado(null), 2000);
      },
      () => setCopiado("no"),
    );
  if (s.loading && !s.loaded) return <p className="juntas-nota">Cargando resumen guardado…</p>;
  if (s.error && !s.loaded) {
    return (
      <p className="juntas-error" role="alert">
        {s.error} <button type="button" onClick={() => void resumen.cargar(host)}>Reintentar carga</button>
      </p>
    );
  }
  const previo =
    s.busy && texto ? (
      <section className="juntas-resumen-previo">
        <h4>Resumen anterior</h4>
        <Markdown text={texto} />
      </section>
    ) : null;
  return (
    <div className="juntas-resumen">
      {s.busy ? (
        <div className="juntas-resumiendo">
          <strong>Resumiendo por bloques</strong> <button type="button" onClick={() => resumen.detener()}>Detener</button>
          <p className="juntas-nota">
            {s.progreso ?? "Preparando resumen…"}
            {nombre ? ` · ${nombre}` : ""}. Si lo detienes, se conserva el resumen anterior.
          </p>
        </div>
      ) : null}
      {s.error && s.loaded ? <p className="juntas-error" role="alert">{s.error}</p> : null}
      {s.aviso ? <p className="juntas-aviso" role="status">{s.aviso}</p> : null}
      {previo}
      {!s.busy && texto === null ? (
        <div className="juntas-resumen-vacio">
          <strong>Aún no hay resumen</strong>
          <p className="juntas-nota">No se ejecuta ningún modelo hasta que lo pidas.</p>
          <p className="juntas-nota">
            {junta.final
              ? `Al generarlo, el texto de la junta se envía al proveedor de ${nombre}.`
              : "Estará disponible cuando termine la transcripción final. No se generará solo."}
          </p>
          {junta.final && junta.lineas.length === 0 ? <p className="juntas-nota">No hay transcripción para resumir.</p> : null}
          <SelectorAgente etiqueta="Con" agentes={agentes} enUso={enUso} elegir={elegir} />
          <button type="button" disabled={!enUso?.disponible || !resumen.puedeGenerar(junta) || junta.lineas.length === 0} onClick={generar}>
            Generar resumen
          </button>
          {!enUso?.disponible ? <p className="juntas-nota">Selecciona un agente disponible en el proyecto.</p> : null}
          {s.error === RESUMEN_OCUPADO ? (
            <p className="juntas-nota">Hay otra tarea en curso.</p>
          ) : null}
        </div>
      ) : null}
      {!s.busy && texto !== null ? (
        <section className="juntas-resumen-texto" aria-label="Resumen">
          <p className="juntas-nota">
            {s.pending ? "Sin guardar" : "Generado"}
            {autor ? ` por ${nombreAgente(autor)}` : ""}
            {!s.pending && typeof s.result?.created_at === "string" ? ` · ${cuandoSeGenero(s.result.created_at)}` : ""}{" "}
            <button type="button" onClick={copiar}>{copiado === "si" ? "Copiado" : "Copiar"}</button>
            {!s.pending ? (
              <button type="button" title="Regenerar consume tokens; el anterior se conserva hasta guardar el nuevo." disabled={!enUso?.disponible} onClick={generar}>
                Regenerar
              </button>
            ) : null}
          </p>
          {copiado === "no" ? <p className="juntas-error">No se pudo copiar el resumen. Vuelve a intentarlo.</p> : null}
          <Markdown text={texto} />
          {s.pending ? (
            <div className="juntas-sin-guardar">
              <strong>No se pudo guardar en la nube</strong>
              <p className="juntas-nota">El resumen está en tu equipo. Reintentar guarda sin volver a ejecutar el modelo.</p>
              <button type="button" disabled={s.saving} onClick={() => void resumen.reintentarGuardado(host, p.pendientes)}>
                {s.saving ? "Guardando…" : "Reintentar guardado"}
              </button>
            </div>
          ) : null}
        </section>
      ) : null}
    </div>
  );
}
