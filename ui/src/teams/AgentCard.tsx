/** `TarjetaAgente`:
 * One agent of a team version as a card: what the agent receives on the
 * engine it is configured to run on (its prompt, its skills and their
 * clashes with the user's own, the tools granted or denied and why), all
 * read from its launch view, and a second view for its fallback engine.
 * Everything the contract holds is drawn as text.
 */
import { useEffect, useRef, useState } from "react";
import "./teams.css";
import { LOCALE } from "../base/format";
import { translate } from "../base/i18n";
import { IconWarning } from "../base/icons";
import { isPlainObject } from "../base/values";
import { isTeamEngine } from "../orchestration/teamModels";
import { nombreDeMotor, type ConfigDeAgente } from "./config";
import { bytesUtf8 } from "./fingerprint";
import { rutaDelPrompt, tamanoLegible } from "./teamImport";
import {
  resumenDeHerramientas,
  textoDeOrigen,
  vistaDeLanzamiento,
  type Choque,
  type SkillPropia,
  type VistaDeLanzamiento,
} from "./launch";
import type { PromptAgente } from "./types";
import { listaOVacia } from "./versions";

/** The user's skills visible in the open project, as the card checks clashes against them. */
export type SkillsDeSavrun =
  | { estado: "cargando" }
  | { estado: "lista"; skills: readonly SkillPropia[] }
  | { estado: "error"; error: string; reintentar(): void };

export interface PropsDeTarjetaAgente {
  agent: Record<string, unknown>;
  contract: unknown;
  config: ConfigDeAgente;
  commands: { project?: unknown; network?: unknown };
  savrun: SkillsDeSavrun;
  /** The open project's name, or none. */
  project: string | null;
  open: boolean;
  onToggle(agentId: string): void;
  headingRef?(agentId: string, element: HTMLElement | null): void;
  rol: "Director" | "Worker" | "QA" | "Fuera del flujo";
  color: string;
  /** An organization by id, for the tag of a clash with one of its skills. */
  organizacion?(orgId: string): { nombre: string; color: string } | undefined;
}

const texto = (v: unknown): string => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");

/** The lines of a text: split at any line break, an empty last segment after a final break not counted. */
export function lineasDe(text: string): number {
  const parts = text.split(/\r\n|\r|\n/);
  if (parts.length > 1 && parts[parts.length - 1] === "") parts.pop();
  return parts.length;
}

export const PROMPT_LINEAS = 12;
export const PROMPT_CARACTERES = 1_200;

/** A prompt is shown collapsed when it has more than 12 lines or more than 1,200 characters. */
export const promptLargo = (text: string): boolean => text.length > PROMPT_CARACTERES || lineasDe(text) > PROMPT_LINEAS;

/** The start of a long prompt: its first lines, cut to the character limit. */
function inicioDe(text: string): string {
  const lines = text.split(/\r\n|\r|\n/).slice(0, PROMPT_LINEAS).join("\n");
  return lines.length > PROMPT_CARACTERES ? `${lines.slice(0, PROMPT_CARACTERES)}…` : lines;
}

/** Where the agent's prompt is expected: beside its agent file, else agents/{id}/prompt.md. */
function rutaEsperada(contract: unknown, agentId: string): string {
  if (isPlainObject(contract) && isPlainObject(contract.project)) {
    const index = listaOVacia(contract.agents).findIndex((a) => isPlainObject(a) && a.id === agentId);
    const path = index >= 0 ? listaOVacia(contract.project.agents)[index] : undefined;
    if (typeof path === "string") return rutaDelPrompt(path);
  }
  return `agents/${agentId}/prompt.md`;
}

export function TarjetaAgente(props: PropsDeTarjetaAgente) {
  const { agent, contract, config, savrun } = props;
  const [respaldo, setRespaldo] = useState(false);
  const agentId = texto(agent.id);
  const skillsSavrun = savrun.estado === "lista" ? savrun.skills : undefined;
  const entrada = { contrato: contract, agente: agentId, config, comandos: props.commands, skillsSavrun };
  const principal = vistaDeLanzamiento(entrada);
  const fallback = config.fallback_engine ?? null;
  const vista = fallback !== null && respaldo ? vistaDeLanzamiento({ ...entrada, motor: fallback }) : principal;
  if (!principal || !vista) return null;

  const nombre = texto(agent.name) || agentId;
  const faltan = principal.skills.filter((s) => s.estado === "no-encontrada").length;
  const sinPrompt = principal.prompt === null;
  const memoria = isPlainObject(agent.memory) ? agent.memory : {};
  const motor = texto(config.engine);
  const nombreMotor = motor === "" ? translate("fichaAgente.sinMotor") : nombreDeMotor(motor);
  const inicial = isTeamEngine(motor) ? nombreDeMotor(motor).charAt(0) : "?";
  const idSheet = `agente-detalle-${agentId}`;

  return (
    <article
      className="agente-tarjeta"
      aria-label={nombre}
      title={translate("fichaAgente.resumenTitulo", {
        proposito: texto(agent.purpose),
        audiencia: texto(agent.audience),
        politica: texto(agent.policy),
        memoria: texto(memoria.mode),
        dias: texto(memoria.retention_days),
      })}
    >
      <div className="agente-cabeza">
        <span className="agente-avatar" aria-hidden="true" style={{ background: props.color }}>
          {inicial}
        </span>
        <div className="agente-titulo">
          <h3 tabIndex={-1} ref={(el) => props.headingRef?.(agentId, el)}>
            {nombre}
          </h3>
          <span className="pill">{props.rol}</span>
          <p className="agente-mision">{texto(agent.mission)}</p>
          <p className="agente-resumen">{resumenDeHerramientas(principal)}</p>
        </div>
        <div className="agente-pastillas">
          {sinPrompt ? <span className="pill pill-danger">{translate("fichaAgente.pastillaSinPrompt")}</span> : null}
          {faltan > 0 ? <span className="pill pill-danger">{translate("fichaAgente.pastillaFaltaSkill", { count: faltan })}</span> : null}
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
          aria-label={`${props.open ? "Ocultar detalle" : "Ver detalle"} de ${nombre}`}
          onClick={() => props.onToggle(agentId)}
        >
          {translate(props.open ? "fichaAgente.ocultarDetalle" : "fichaAgente.verDetalle")}
        </button>
        <span className="agente-motor">
          <span className="agente-punto" aria-hidden="true" style={{ background: props.color }} />
          {nombreMotor}
        </span>
      </div>
      {props.open ? (
        <div className="agente-detalle" id={idSheet}>
          {fallback !== null ? (
            <div role="group" aria-label={translate("fichaAgente.motorQueVes")} className="agente-motores">
              <span>Ver lo que recibe en</span>
              <button type="button" className="chip" aria-pressed={!respaldo} onClick={() => setRespaldo(false)}>
                {translate("fichaAgente.motorPrincipal", { motor: nombreMotor })}
              </button>
              <button type="button" className="chip" aria-pressed={respaldo} onClick={() => setRespaldo(true)}>
                {translate("fichaAgente.motorRespaldo", { motor: nombreDeMotor(fallback) })}
              </button>
            </div>
          ) : null}
          <SeccionPrompt key={vista.motor} prompt={vista.prompt} nombre={nombre} ruta={rutaEsperada(contract, agentId)} />
          <SeccionSkills vista={vista} savrun={savrun} project={props.project} organizacion={props.organizacion} />
          <SeccionHerramientas vista={vista} />
        </div>
      ) : null}
    </article>
  );
}

function SeccionPrompt({ prompt, nombre, ruta }: { prompt: PromptAgente | null; nombre: string; ruta: string }) {
  const [expandido, setExpandido] = useState(false);
  const [copiado, setCopiado] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current !== null) clearTimeout(timer.current);
  }, []);
  if (prompt === null) {
    return (
      <section className="agente-seccion">
        <h4>{translate("fichaAgente.prompt")}</h4>
        <p className="card-error">Este agente no tiene prompt.</p>
        <p>{translate("fichaAgente.sinPromptAyuda", { ruta })}</p>
      </section>
    );
  }
  const largo = promptLargo(prompt.text);
  const lineas = lineasDe(prompt.text);
  const copiar = () => {
    void navigator.clipboard
      ?.writeText(prompt.text)
      .then(() => {
        setCopiado(true);
        if (timer.current !== null) clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopiado(false), 1_500);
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
          aria-label={translate("fichaAgente.etiquetaPrompt", { accion: copiado ? "Copiado" : "Copiar", nombre })}
          onClick={copiar}
        >
          {copiado ? "Copiado ✓" : "Copiar"}
        </button>
      </p>
      {!largo || expandido ? (
        <pre
          className="agente-prompt"
          tabIndex={largo ? 0 : undefined}
          aria-label={largo ? translate("fichaAgente.promptDe", { nombre }) : undefined}
        >
          {prompt.text}
        </pre>
      ) : (
        <pre className="agente-prompt agente-prompt-corto">{inicioDe(prompt.text)}</pre>
      )}
      {largo ? (
        <button type="button" className="btn btn-small btn-ghost" aria-expanded={expandido} onClick={() => setExpandido((e) => !e)}>
          {expandido
            ? translate("fichaAgente.contraerPrompt")
            : translate("fichaAgente.verPromptCompleto", { count: lineas, lineas: lineas.toLocaleString(LOCALE) })}
        </button>
      ) : null}
    </section>
  );
}

function EtiquetaDeOrigen({ choque, organizacion }: { choque: Choque; organizacion: PropsDeTarjetaAgente["organizacion"] }) {
  if (choque.scope === "team") return <span className="pill">Del proyecto</span>;
  if (choque.scope === "org") {
    const org = typeof choque.org === "string" ? organizacion?.(choque.org) : undefined;
    const nombre = org?.nombre ?? "tu organización";
    return (
      <span className="pill" title={`De ${nombre}`}>
        <span className="org-marca" aria-hidden="true" style={org ? { background: org.color } : undefined}>
          {org ? nombre.charAt(0).toUpperCase() : "?"}
        </span>{" "}
        {`De ${nombre}`}
      </span>
    );
  }
  return <span className="pill">Tuya</span>;
}

function SeccionSkills(props: {
  vista: VistaDeLanzamiento;
  savrun: SkillsDeSavrun;
  project: string | null;
  organizacion: PropsDeTarjetaAgente["organizacion"];
}) {
  const { vista, savrun } = props;
  let choques;
  if (savrun.estado === "cargando") choques = <p>Revisando choques con tus skills…</p>;
  else if (savrun.estado === "error") {
    choques = (
      <p className="card-error">
        {`No se pudieron revisar los choques con tus skills: ${savrun.error}.`}{" "}
        <button type="button" className="btn btn-small" onClick={() => savrun.reintentar()}>
          Reintentar
        </button>
      </p>
    );
  } else {
    choques = (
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
      {vista.skills.length === 0 ? (
        <p>Este agente no usa skills.</p>
      ) : (
        <>
          {vista.motor === "ollama" ? <p>Ollama no recibe skills: en este motor el agente trabaja solo con su prompt.</p> : null}
          {vista.avisoSkills ? <p className="agente-nota">{vista.avisoSkills.texto}</p> : null}
          <ul className="agente-skills">
            {vista.skills.map((s) => (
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
                    <EtiquetaDeOrigen choque={c} organizacion={props.organizacion} />
                    {": este agente usa la de esta versión."}
                  </p>
                ))}
              </li>
            ))}
          </ul>
          {choques}
        </>
      )}
    </section>
  );
}

function SeccionHerramientas({ vista }: { vista: VistaDeLanzamiento }) {
  return (
    <section className="agente-seccion">
      <h4>{translate("fichaAgente.herramientasEn", { motor: nombreDeMotor(vista.motor) })}</h4>
      <ul className="agente-herramientas">
        {vista.herramientas.map((f) => (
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
            {f.estado === "permitida" && f.origenes.length > 0 ? <p>{textoDeOrigen(f)}</p> : null}
            {f.razon ? <p>{f.razon.texto}</p> : null}
            {f.avisos.map((a) => (
              <p key={a.codigo} className="agente-nota">
                {a.texto}
              </p>
            ))}
          </li>
        ))}
      </ul>
      {vista.conectores.length > 0 ? (
        <>
          <h5>Conectores</h5>
          <ul>
            {vista.conectores.map((c) => (
              <li key={c.capacidad}>
                {`«${c.capacidad}»`} <code>{c.handler}</code> Negado <span>{c.razon.texto}</span>
              </li>
            ))}
          </ul>
        </>
      ) : null}
      {vista.avisoConectores ? <p className="agente-nota">{vista.avisoConectores.texto}</p> : null}
      {vista.avisoSkillsPorNombre ? <p className="agente-nota">{vista.avisoSkillsPorNombre.texto}</p> : null}
      <p>Lo que no aparece aquí está negado.</p>
    </section>
  );
}
