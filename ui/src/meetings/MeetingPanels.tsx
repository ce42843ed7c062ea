/**
 * A finished meeting's chat and summary panels, and the summary button of
 * its header. The agent chosen in one is the others' for the meeting.
 */
import { useEffect, useState, useSyncExternalStore, type KeyboardEvent } from "react";
import { agentName, isAgentId, type AgentId } from "../base/agentCatalog";
import { LOCALE } from "../base/format";
import type { Identity } from "../base/identity";
import { Markdown } from "../base/Markdown";
import type { MeetingAgent, MeetingsHost } from "./meetingsFace";
import { meetingChat } from "./meetingChat";
import { TASK_OTHER } from "./meetingRun";
import { meetingAgent, agentInUse, type OpenMeeting } from "./meetingStates";
import { minutes } from "./formats";
import { BUSY_SUMMARY, meetingSummary, type SummaryPendingItems } from "./summaryState";

export const SUGGESTIONS = ["¿Qué se decidió?", "¿Quién hace qué?", "¿Qué quedó abierto?"] as const;

/** When a saved summary was made: "hace un momento", "hace <n> min", "hace <n> h", else the day, short month and year. */
export function whenGenerated(at: string | number, now: number = Date.now()): string {
  const t = typeof at === "number" ? at : Date.parse(at);
  if (!Number.isFinite(t)) return "";
  const min = Math.floor((now - t) / 60_000);
  if (min < 1) return "hace un momento";
  if (min < 60) return `hace ${min} min`;
  if (min < 24 * 60) return `hace ${Math.floor(min / 60)} h`;
  return new Intl.DateTimeFormat(LOCALE, { day: "numeric", month: "short", year: "numeric" }).format(t).replace(/\./g, "");
}

/** The meeting's agent: its shared choice, the project's agents and the one in use. */
export function useAgent(host: MeetingsHost, identity: Identity, meeting: OpenMeeting) {
  const choice = meetingAgent(identity, meeting);
  const chosen = useSyncExternalStore(choice.subscribe, choice.getSnapshot);
  const agents = host.runs?.agents(meeting.proyectoId) ?? [];
  const inUse = agentInUse(chosen, agents, host.runs?.defaultAgent() ?? null);
  return { agentes: agents, enUso: inUse, elegir: (id: AgentId) => choice.set(id) };
}

function AgentSelector(p: { label: string; agents: MeetingAgent[]; inUse: MeetingAgent | null; choose: (id: AgentId) => void; disabled?: boolean }) {
  return (
    <label className="juntas-agente">
      {p.label}{" "}
      <select
        aria-label={p.label}
        value={p.inUse?.id ?? ""}
        disabled={p.disabled}
        onChange={(e) => isAgentId(e.target.value) && p.choose(e.target.value)}
      >
        {p.inUse ? null : <option value="">Selecciona un agente</option>}
        {p.agents.map((a) => (
          <option key={a.id} value={a.id} disabled={!a.available}>
            {a.nombre}
            {a.available ? "" : " · No disponible"}
          </option>
        ))}
      </select>
    </label>
  );
}

/** An agent's name as a message shows it; "Agente" for a name this build does not know. */
const nombreAgente = (agent: unknown): string => (isAgentId(agent) ? agentName(agent) : "Agente");

export function PanelChat({ host, identity, meeting }: { host: MeetingsHost; identity: Identity; meeting: OpenMeeting }) {
  const chat = meetingChat(identity, meeting);
  const s = useSyncExternalStore(chat.subscribe, chat.getSnapshot);
  const { agentes: agents, enUso: inUse, elegir: choose } = useAgent(host, identity, meeting);
  useEffect(() => {
    if (!chat.getSnapshot().loaded) void chat.load(host);
  }, [chat, host]);
  const ready = inUse?.available === true && !s.busy;
  const send = () => void chat.send(host, meeting, inUse?.available ? inUse.id : null);
  const keys = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      if (ready) send();
    }
  };
  const messages = s.mensajes.filter((m) => m.kind === "user" || m.kind === "agent");
  return (
    <div className="juntas-chat">
      {s.loading && !s.loaded ? <p className="juntas-nota">Cargando conversación…</p> : null}
      {s.error && !s.loaded && !s.busy ? (
        <p className="juntas-error" role="alert">
          {s.error} <button type="button" onClick={() => void chat.load(host)}>Reintentar</button>
        </p>
      ) : null}
      {s.hasMore ? <p className="juntas-nota">Últimos 50 mensajes. El historial completo está en el hilo de esta junta, en el proyecto.</p> : null}
      {s.loaded && messages.length === 0 && !s.busy ? (
        <div className="juntas-chat-vacio">
          <strong>Conversa sobre esta junta</strong>
          <p className="juntas-nota">Selecciona frases de la transcripción para citarlas, o pregunta directo. Una respuesta a la vez.</p>
          {SUGGESTIONS.map((t) => (
            <button key={t} type="button" onClick={() => chat.setDraft(t)}>
              {t}
            </button>
          ))}
        </div>
      ) : null}
      <div className="juntas-mensajes" aria-live="polite">
        {messages.map((m) => (
          <div key={m.id} className={`juntas-mensaje ${m.kind}`} data-kind={m.kind}>
            {m.kind === "agent" ? <span className="juntas-mensaje-autor">{nombreAgente(m.agent)}</span> : null}
            <Markdown text={m.content ?? ""} />
          </div>
        ))}
        {s.busy && s.live !== null ? (
          <div className="juntas-mensaje agent vivo">
            <span className="juntas-mensaje-autor">{nombreAgente(inUse?.id)}</span>
            {s.live ? <Markdown text={s.live} /> : <p className="juntas-nota">Escribiendo…</p>}
          </div>
        ) : null}
      </div>
      {s.error && (s.loaded || s.busy) ? <p className="juntas-error" role="alert">{s.error}</p> : null}
      {s.citas.length > 0 ? (
        <ul className="juntas-citas" aria-label="Citas">
          {s.citas.map((c) => (
            <li key={c.clave}>
              <span className="juntas-cita-hora">{minutes(c.inicio)}</span> <strong>{c.nombre}</strong> {c.texto}{" "}
              <button type="button" onClick={() => chat.removeQuote(c.clave)}>Quitar cita</button>
            </li>
          ))}
          {s.citas.length >= 2 ? (
            <li>
              <button type="button" onClick={() => chat.removeQuotes()}>Quitar todas</button>
            </li>
          ) : null}
        </ul>
      ) : null}
      {agents.length === 0 ? <p className="juntas-nota">Configura un agente en el proyecto para conversar.</p> : null}
      {s.error === TASK_OTHER ? <p className="juntas-nota">Hay otra tarea en curso.</p> : null}
      <textarea
        aria-label="Pregunta sobre la junta"
        placeholder="Pregunta sobre la junta…"
        value={s.draft}
        onChange={(e) => chat.setDraft(e.target.value)}
        onKeyDown={keys}
      />
      {inUse ? (
        <p className="juntas-nota">
          {s.citas.length > 0 ? "Las frases que cites y tu pregunta se envían" : "Lo que cites o preguntes se envía"} al proveedor de {inUse.nombre}. El audio no sale del equipo.
        </p>
      ) : null}
      <div className="juntas-chat-pie">
        <AgentSelector label="Hablar con" agents={agents} inUse={inUse} choose={choose} disabled={s.busy} />
        {s.busy ? (
          <button type="button" onClick={() => chat.stop()}>Detener</button>
        ) : (
          <button type="button" disabled={!ready || s.draft.trim() === ""} onClick={send}>Enviar</button>
        )}
      </div>
    </div>
  );
}

/** The header's summary button: opens the summary tab and, when nothing is there yet, starts it. */
export function SummaryButton(p: {
  host: MeetingsHost;
  identity: Identity;
  meeting: OpenMeeting;
  pendientes: SummaryPendingItems | null;
  open: () => void;
}) {
  const summary = meetingSummary(p.identity, p.meeting);
  const s = useSyncExternalStore(summary.subscribe, summary.getSnapshot);
  const { enUso: inUse } = useAgent(p.host, p.identity, p.meeting);
  useEffect(() => {
    if (!summary.getSnapshot().loaded) void summary.load(p.host);
  }, [summary, p.host]);
  const there = s.result !== null || s.pending !== null;
  const text = s.busy ? "Generando resumen…" : s.loading ? "Cargando resumen…" : there ? "Ver resumen" : "Generar resumen";
  const withoutNothing = p.meeting.lineas.length === 0 && !there;
  return (
    <button
      type="button"
      disabled={!p.meeting.final || s.loading || withoutNothing}
      title={p.meeting.final ? "El resumen solo se genera cuando lo solicitas" : "Esperando la transcripción final"}
      onClick={() => {
        p.open();
        if (s.loaded && !there && inUse?.available) void summary.generate(p.host, p.meeting, inUse.id, p.pendientes);
      }}
    >
      {text}
    </button>
  );
}

export function PanelSummary(p: { host: MeetingsHost; identity: Identity; meeting: OpenMeeting; pendientes: SummaryPendingItems | null }) {
  const { host, identity, meeting } = p;
  const summary = meetingSummary(identity, meeting);
  const s = useSyncExternalStore(summary.subscribe, summary.getSnapshot);
  const { agentes: agents, enUso: inUse, elegir: choose } = useAgent(host, identity, meeting);
  const [copied, setCopied] = useState<"si" | "no" | null>(null);
  useEffect(() => {
    if (!summary.getSnapshot().loaded) void summary.load(host);
  }, [summary, host]);
  const generate = () => void summary.generate(host, meeting, inUse?.available ? inUse.id : null, p.pendientes);
  const name = inUse?.nombre ?? "";
  const text = s.pending?.texto ?? (typeof s.result?.content === "string" ? s.result.content : null);
  const author = s.pending?.agent ?? s.result?.agent;
  const copy = () =>
    void navigator.clipboard.writeText(text ?? "").then(
      () => {
        setCopied("si");
        setTimeout(() => setCopied(null), 2000);
      },
      () => setCopied("no"),
    );
  if (s.loading && !s.loaded) return <p className="juntas-nota">Cargando resumen guardado…</p>;
  if (s.error && !s.loaded) {
    return (
      <p className="juntas-error" role="alert">
        {s.error} <button type="button" onClick={() => void summary.load(host)}>Reintentar carga</button>
      </p>
    );
  }
  const previous =
    s.busy && text ? (
      <section className="juntas-resumen-previo">
        <h4>Resumen anterior</h4>
        <Markdown text={text} />
      </section>
    ) : null;
  return (
    <div className="juntas-resumen">
      {s.busy ? (
        <div className="juntas-resumiendo">
          <strong>Resumiendo por bloques</strong> <button type="button" onClick={() => summary.stop()}>Detener</button>
          <p className="juntas-nota">
            {s.progreso ?? "Preparando resumen…"}
            {name ? ` · ${name}` : ""}. Si lo detienes, se conserva el resumen anterior.
          </p>
        </div>
      ) : null}
      {s.error && s.loaded ? <p className="juntas-error" role="alert">{s.error}</p> : null}
      {s.aviso ? <p className="juntas-aviso" role="status">{s.aviso}</p> : null}
      {previous}
      {!s.busy && text === null ? (
        <div className="juntas-resumen-vacio">
          <strong>Aún no hay resumen</strong>
          <p className="juntas-nota">No se ejecuta ningún modelo hasta que lo pidas.</p>
          <p className="juntas-nota">
            {meeting.final
              ? `Al generarlo, el texto de la junta se envía al proveedor de ${name}.`
              : "Estará disponible cuando termine la transcripción final. No se generará solo."}
          </p>
          {meeting.final && meeting.lineas.length === 0 ? <p className="juntas-nota">No hay transcripción para resumir.</p> : null}
          <AgentSelector label="Con" agents={agents} inUse={inUse} choose={choose} />
          <button type="button" disabled={!inUse?.available || !summary.canGenerate(meeting) || meeting.lineas.length === 0} onClick={generate}>
            Generar resumen
          </button>
          {!inUse?.available ? <p className="juntas-nota">Selecciona un agente disponible en el proyecto.</p> : null}
          {s.error === BUSY_SUMMARY ? (
            <p className="juntas-nota">Hay otra tarea en curso.</p>
          ) : null}
        </div>
      ) : null}
      {!s.busy && text !== null ? (
        <section className="juntas-resumen-texto" aria-label="Resumen">
          <p className="juntas-nota">
            {s.pending ? "Sin guardar" : "Generado"}
            {author ? ` por ${nombreAgente(author)}` : ""}
            {!s.pending && typeof s.result?.created_at === "string" ? ` · ${whenGenerated(s.result.created_at)}` : ""}{" "}
            <button type="button" onClick={copy}>{copied === "si" ? "Copiado" : "Copiar"}</button>
            {!s.pending ? (
              <button type="button" title="Regenerar consume tokens; el anterior se conserva hasta guardar el nuevo." disabled={!inUse?.available} onClick={generate}>
                Regenerar
              </button>
            ) : null}
          </p>
          {copied === "no" ? <p className="juntas-error">No se pudo copiar el resumen. Vuelve a intentarlo.</p> : null}
          <Markdown text={text} />
          {s.pending ? (
            <div className="juntas-sin-guardar">
              <strong>No se pudo guardar en la nube</strong>
              <p className="juntas-nota">El resumen está en tu equipo. Reintentar guarda sin volver a ejecutar el modelo.</p>
              <button type="button" disabled={s.saving} onClick={() => void summary.retrySaved(host, p.pendientes)}>
                {s.saving ? "Guardando…" : "Reintentar guardado"}
              </button>
            </div>
          ) : null}
        </section>
      ) : null}
    </div>
  );
}
