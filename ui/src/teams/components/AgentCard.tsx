/** `TarjetaAgente`:
 * One agent of a team version as a card: what the agent receives on the
 * engine it is configured to run on (its prompt, its skills and their
 * clashes with the user's own, the tools granted or denied and why), all
 * read from its launch view, and a second view for its fallback engine.
 * Everything the contract holds is drawn as text.
 */
import { useEffect, useRef, useState } from "react";
import "../teams.css";
import { LOCALE } from "../../base/format";
import { translate } from "../../base/i18n";
import { IconWarning } from "../../base/icons";
import { isPlainObject } from "../../base/values";
import { isTeamEngine } from "../../orchestration/teamModels";
import { engineDisplayName, type AgentConfig } from "../versions/config";
import { bytesUtf8 } from "../contract/fingerprint";
import { rutaDelPrompt, tamanoLegible } from "../versions/teamImport";
import {
  resumenDeHerramientas,
  originText,
  vistaDeLanzamiento,
  type Clash,
  type OwnSkill,
  type LaunchView,
} from "../plan/launch";
import type { PromptAgent } from "../contract/types";
import { listaOVacia } from "../versions/versions";

/** The user's skills visible in the open project, as the card checks clashes against them. */
export type SavrunSkills =
  | { estado: "cargando" }
  | { estado: "lista"; skills: readonly OwnSkill[] }
  | { estado: "error"; error: string; reintentar(): void };

export interface AgentCardProps {
  agent: Record<string, unknown>;
  contract: unknown;
  config: AgentConfig;
  commands: { project?: unknown; network?: unknown };
  savrun: SavrunSkills;
  /** The open project's name, or none. */
  project: string | null;
  open: boolean;
  onToggle(agentId: string): void;
  headingRef?(agentId: string, element: HTMLElement | null): void;
  role: "Director" | "Worker" | "QA" | "Fuera del flujo";
  color: string;
  /** An organization by id, for the tag of a clash with one of its skills. */
  organization?(orgId: string): { nombre: string; color: string } | undefined;
}

const texto = (v: unknown): string => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");

/** The lines of a text: split at any line break, an empty last segment after a final break not counted. */
export function linesOf(text: string): number {
  const parts = text.split(/\r\n|\r|\n/);
  if (parts.length > 1 && parts[parts.length - 1] === "") parts.pop();
  return parts.length;
}

export const PROMPT_LINES = 12;
export const PROMPT_CHARS = 1_200;

/** A prompt is shown collapsed when it has more than 12 lines or more than 1,200 characters. */
export const longPrompt = (text: string): boolean => text.length > PROMPT_CHARS || linesOf(text) > PROMPT_LINES;

/** The start of a long prompt: its first lines, cut to the character limit. */
function startOf(text: string): string {
  const lines = text.split(/\r\n|\r|\n/).slice(0, PROMPT_LINES).join("\n");
  return lines.length > PROMPT_CHARS ? `${lines.slice(0, PROMPT_CHARS)}…` : lines;
}

/** Where the agent's prompt is expected: beside its agent file, else agents/{id}/prompt.md. */
function expectedPath(contract: unknown, agentId: string): string {
  if (isPlainObject(contract) && isPlainObject(contract.project)) {
    const index = listaOVacia(contract.agents).findIndex((a) => isPlainObject(a) && a.id === agentId);
    const path = index >= 0 ? listaOVacia(contract.project.agents)[index] : undefined;
    if (typeof path === "string") return rutaDelPrompt(path);
  }
  return `agents/${agentId}/prompt.md`;
}

export function TarjetaAgente(props: AgentCardProps) {
  const { agent, contract, config, savrun } = props;
  const [respaldo, setFallback] = useState(false);
  const agentId = texto(agent.id);
  const skillsSavrun = savrun.estado === "lista" ? savrun.skills : undefined;
  const entry = { contrato: contract, agente: agentId, config, comandos: props.commands, skillsSavrun };
  const principal = vistaDeLanzamiento(entry);
  const fallback = config.fallback_engine ?? null;
  const view = fallback !== null && respaldo ? vistaDeLanzamiento({ ...entry, motor: fallback }) : principal;
  if (!principal || !view) return null;

  const name = texto(agent.name) || agentId;
  const missing = principal.skills.filter((s) => s.estado === "no-encontrada").length;
  const withoutPrompt = principal.prompt === null;
  const memory = isPlainObject(agent.memory) ? agent.memory : {};
  const engine = texto(config.engine);
  const engineName = engine === "" ? translate("fichaAgente.sinMotor") : engineDisplayName(engine);
  const initial = isTeamEngine(engine) ? engineDisplayName(engine).charAt(0) : "?";
  const idSheet = `agente-detalle-${agentId}`;

  return (
    <article
      className="agente-tarjeta"
      aria-label={name}
      title={translate("fichaAgente.resumenTitulo", {
        proposito: texto(agent.purpose),
        audiencia: texto(agent.audience),
        politica: texto(agent.policy),
        memoria: texto(memory.mode),
        dias: texto(memory.retention_days),
      })}
    >
      <div className="agente-cabeza">
        <span className="agente-avatar" aria-hidden="true" style={{ background: props.color }}>
          {initial}
        </span>
        <div className="agente-titulo">
          <h3 tabIndex={-1} ref={(el) => props.headingRef?.(agentId, el)}>
            {name}
          </h3>
          <span className="pill">{props.role}</span>
          <p className="agente-mision">{texto(agent.mission)}</p>
          <p className="agente-resumen">{resumenDeHerramientas(principal)}</p>
        </div>
        <div className="agente-pastillas">
          {withoutPrompt ? <span className="pill pill-danger">{translate("fichaAgente.pastillaSinPrompt")}</span> : null}
          {missing > 0 ? <span className="pill pill-danger">{translate("fichaAgente.pastillaFaltaSkill", { count: missing })}</span> : null}
          {principal.avisos > 0 ? (
            <span className="pill pill-warning">
              <IconWarning /> {translate("fichaAgente.pastillaAvisos", { count: principal.avisos })}
            </span>
          ) : null}
        </div>
        <button
          type="button"
          className="btn btn-small btn-ghost"
          aria-expanded={props.open}
          aria-controls={idSheet}
          aria-label={`${props.open ? "Ocultar detalle" : "Ver detalle"} de ${name}`}
          onClick={() => props.onToggle(agentId)}
        >
          {translate(props.open ? "fichaAgente.ocultarDetalle" : "fichaAgente.verDetalle")}
        </button>
        <span className="agente-motor">
          <span className="agente-punto" aria-hidden="true" style={{ background: props.color }} />
          {engineName}
        </span>
      </div>
      {props.open ? (
        <div className="agente-detalle" id={idSheet}>
          {fallback !== null ? (
            <div role="group" aria-label={translate("fichaAgente.motorQueVes")} className="agente-motores">
              <span>Ver lo que recibe en</span>
              <button type="button" className="chip" aria-pressed={!respaldo} onClick={() => setFallback(false)}>
                {translate("fichaAgente.motorPrincipal", { motor: engineName })}
              </button>
              <button type="button" className="chip" aria-pressed={respaldo} onClick={() => setFallback(true)}>
                {translate("fichaAgente.motorRespaldo", { motor: engineDisplayName(fallback) })}
              </button>
            </div>
          ) : null}
          <PromptSection key={view.motor} prompt={view.prompt} nombre={name} ruta={expectedPath(contract, agentId)} />
          <SkillsSection view={view} savrun={savrun} project={props.project} organization={props.organization} />
          <ToolsSection view={view} />
        </div>
      ) : null}
    </article>
  );
}

function PromptSection({ prompt, nombre: name, ruta: path }: { prompt: PromptAgent | null; nombre: string; ruta: string }) {
  const [expanded, setExpanded] = useState(false);
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current !== null) clearTimeout(timer.current);
  }, []);
  if (prompt === null) {
    return (
      <section className="agente-seccion">
        <h4>{translate("fichaAgente.prompt")}</h4>
        <p className="card-error">Este agente no tiene prompt.</p>
        <p>{translate("fichaAgente.sinPromptAyuda", { ruta: path })}</p>
      </section>
    );
  }
  const long = longPrompt(prompt.text);
  const lines = linesOf(prompt.text);
  const copy = () => {
    void navigator.clipboard
      ?.writeText(prompt.text)
      .then(() => {
        setCopied(true);
        if (timer.current !== null) clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), 1_500);
      })
      .catch(() => undefined);
  };
  return (
    <section className="agente-seccion">
      <h4>{translate("fichaAgente.prompt")}</h4>
      <p className="agente-prompt-datos">
        <code>{prompt.path}</code> · {tamanoLegible(bytesUtf8(prompt.text))}{" "}
        <button
          type="button"
          className="btn btn-small btn-ghost"
          aria-label={translate("fichaAgente.etiquetaPrompt", { accion: copied ? "Copiado" : "Copiar", nombre: name })}
          onClick={copy}
        >
          {copied ? "Copiado ✓" : "Copiar"}
        </button>
      </p>
      {!long || expanded ? (
        <pre
          className="agente-prompt"
          tabIndex={long ? 0 : undefined}
          aria-label={long ? translate("fichaAgente.promptDe", { nombre: name }) : undefined}
        >
          {prompt.text}
        </pre>
      ) : (
        <pre className="agente-prompt agente-prompt-corto">{startOf(prompt.text)}</pre>
      )}
      {long ? (
        <button type="button" className="btn btn-small btn-ghost" aria-expanded={expanded} onClick={() => setExpanded((e) => !e)}>
          {expanded
            ? translate("fichaAgente.contraerPrompt")
            : translate("fichaAgente.verPromptCompleto", { count: lines, lineas: lines.toLocaleString(LOCALE) })}
        </button>
      ) : null}
    </section>
  );
}

function OriginLabel({ clash, organization }: { clash: Clash; organization: AgentCardProps["organization"] }) {
  if (clash.scope === "team") return <span className="pill">Del proyecto</span>;
  if (clash.scope === "org") {
    const org = typeof clash.org === "string" ? organization?.(clash.org) : undefined;
    const name = org?.nombre ?? "tu organización";
    return (
      <span className="pill" title={`De ${name}`}>
        <span className="org-marca" aria-hidden="true" style={org ? { background: org.color } : undefined}>
          {org ? name.charAt(0).toUpperCase() : "?"}
        </span>{" "}
        {`De ${name}`}
      </span>
    );
  }
  return <span className="pill">Tuya</span>;
}

function SkillsSection(props: {
  view: LaunchView;
  savrun: SavrunSkills;
  project: string | null;
  organization: AgentCardProps["organization"];
}) {
  const { view, savrun } = props;
  let clashes;
  if (savrun.estado === "cargando") clashes = <p>Revisando choques con tus skills…</p>;
  else if (savrun.estado === "error") {
    clashes = (
      <p className="card-error">
        {`No se pudieron revisar los choques con tus skills: ${savrun.error}.`}{" "}
        <button type="button" className="btn btn-small" onClick={() => savrun.reintentar()}>
          Reintentar
        </button>
      </p>
    );
  } else {
    clashes = (
      <p>
        {props.project !== null
          ? translate("fichaAgente.choquesProyecto", { proyecto: props.project })
          : "Los choques se revisan contra tus skills y las de tus organizaciones. Abre un proyecto para revisar también las suyas."}
      </p>
    );
  }
  return (
    <section className="agente-seccion">
      <h4>Skills</h4>
      {view.skills.length === 0 ? (
        <p>Este agente no usa skills.</p>
      ) : (
        <>
          {view.motor === "ollama" ? <p>Ollama no recibe skills: en este motor el agente trabaja solo con su prompt.</p> : null}
          {view.avisoSkills ? <p className="agente-nota">{view.avisoSkills.texto}</p> : null}
          <ul className="agente-skills">
            {view.skills.map((s) => (
              <li key={s.id}>
                <code>{s.id}</code>{" "}
                {s.estado === "resuelta" ? (
                  <>
                    <span className="pill">De esta versión</span> <span aria-hidden="true">✓</span> Resuelta{" "}
                    <span className="agente-ruta">{s.path ?? ""}</span>
                  </>
                ) : (
                  <>
                    <span className="pill pill-danger">No encontrada</span>{" "}
                    <span>No está en esta versión. Sin ella, la versión no se puede activar ni lanzar.</span>
                  </>
                )}
                {s.choques.map((c, i) => (
                  <p key={i} className="agente-nota">
                    {`También hay una skill «${s.id}» `}
                    <OriginLabel clash={c} organization={props.organization} />
                    {": este agente usa la de esta versión."}
                  </p>
                ))}
              </li>
            ))}
          </ul>
          {clashes}
        </>
      )}
    </section>
  );
}

function ToolsSection({ view }: { view: LaunchView }) {
  return (
    <section className="agente-seccion">
      <h4>{translate("fichaAgente.herramientasEn", { motor: engineDisplayName(view.motor) })}</h4>
      <ul className="agente-herramientas">
        {view.herramientas.map((f) => (
          <li key={f.handler}>
            {f.estado === "permitida" ? <strong>{f.nombre}</strong> : <span>{f.nombre}</span>}{" "}
            {f.estado === "permitida" ? (
              <span>
                <span aria-hidden="true">✓</span> Permitida
              </span>
            ) : f.estado === "negada" ? (
              <span>Negada</span>
            ) : (
              <span>
                <IconWarning /> No se puede quitar
              </span>
            )}
            {f.estado === "permitida" && f.origenes.length > 0 ? <p>{originText(f)}</p> : null}
            {f.razon ? <p>{f.razon.texto}</p> : null}
            {f.avisos.map((a) => (
              <p key={a.codigo} className="agente-nota">
                {a.texto}
              </p>
            ))}
          </li>
        ))}
      </ul>
      {view.conectores.length > 0 ? (
        <>
          <h5>Conectores</h5>
          <ul>
            {view.conectores.map((c) => (
              <li key={c.capacidad}>
                {`«${c.capacidad}»`} <code>{c.handler}</code> Negado <span>{c.razon.texto}</span>
              </li>
            ))}
          </ul>
        </>
      ) : null}
      {view.avisoConectores ? <p className="agente-nota">{view.avisoConectores.texto}</p> : null}
      {view.avisoSkillsPorNombre ? <p className="agente-nota">{view.avisoSkillsPorNombre.texto}</p> : null}
      <p>Lo que no aparece aquí está negado.</p>
    </section>
  );
}
