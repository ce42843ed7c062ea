/** `EditorMotores`:
 * The "Motores" tab of a team version: per agent, the engine, model,
 * effort, terminal and fallback it runs with, and the names of the keyring
 * variables it receives. Only a draft is editable. The engines are detected
 * when the tab opens and again by the save, which checks everything against
 * that fresh detection before it writes.
 */
import { useEffect, useRef, useState } from "react";
import "../teams.css";
import { EFFORT_LEVELS, EFFORT_LEVEL_LABELS, TERMINAL_EXPLANATIONS, TERMINAL_LEVELS, TERMINAL_LEVEL_TEXT, agentEntry, isAgentId, type EffortLevel, type TerminalLevel } from "../../base/agentCatalog";
import { ErrorLine } from "../../base/ErrorLine";
import { describeFailure, failure } from "../../base/errors";
import type { Identity } from "../../base/identity";
import { Slot } from "../../base/slots";
import type { AccountCalls } from "../../ipc/accountCalls";
import {
  TEAM_ENGINES,
  isTeamEngine,
  type TeamEngine,
  type TeamModelFieldProps,
} from "../../orchestration/teamModels";
import {
  ENV_KEY_PATTERN,
  MAX_ENV_KEYS,
  cambiarMotor,
  conTiempoLimite,
  engineDisplayName,
  revisarConfig,
  type ConfigField,
  type AgentConfig,
  type Problema,
} from "../versions/config";
import { guardarConfigs, type Detection, type Inventory, type SaveOutput } from "../versions/saving";
import { estadoDeMotor, fraseDeMotor, type EngineQuota, type LocalEngine } from "../plan/engine";
import { useTeamModelLists } from "./modelLists";

declare module "../../base/contribution" {
  interface Slots {
    /** The "Modelo" field of one agent's engine, over the engine's model list. */
    teamModelField: TeamModelFieldProps;
  }
}

export const DETECTION_LIMIT = 15_000;
export const MODELS_LIMIT = 35_000;

export interface EditorProps {
  versionId: string;
  number: number;
  editable: boolean;
  /** Fields are disabled (busy version, duplicate running, stale data, outdated list). */
  disabled: boolean;
  agents: ReadonlyArray<{ id: string; name: string }>;
  directorId: string | null;
  configs: AgentConfig[];
  change(configs: AgentConfig[]): void;
  quota: EngineQuota;
  local: Partial<Record<TeamEngine, LocalEngine>>;
  /** The door: a fresh detection of the installed agents, and each engine's model list for `identity`. */
  calls: Pick<AccountCalls, "call" | "detectAgents">;
  identity: Identity;
  write(configs: AgentConfig[]): Promise<void>;
  current(): boolean;
  result(versionId: string, number: number, outcome: SaveOutput, shown: boolean): void;
}

const EMPTY_DETECTION = "no llegó ningún motor";

/** A detection within 15 s; an empty answer is an error. */
export async function detectWithLimit(detect: () => Promise<Inventory>): Promise<Inventory> {
  const inventory = await conTiempoLimite(detect, DETECTION_LIMIT, "tardó más de 15 s");
  if (!inventory || Object.keys(inventory).length === 0) throw failure("ENGINES_NONE_DETECTED", EMPTY_DETECTION);
  return inventory;
}

function installedOf(inventory: Inventory): Partial<Record<TeamEngine, true>> {
  const out: Partial<Record<TeamEngine, true>> = {};
  for (const engine of TEAM_ENGINES) if (inventory[engine]?.installed === true) out[engine] = true;
  return out;
}

const fieldId = (agent: string, field: ConfigField) => `motores-${agent}-${field}`;

export function ListaErrores({ id, problems }: { id: string; problems: readonly Problema[] }) {
  if (problems.length === 0) return null;
  return (
    <ul id={id} className="equipos-errores">
      {problems.map((p, i) => (
        <li key={i} className="card-error">
          {p.message}
        </li>
      ))}
    </ul>
  );
}

export function CampoVariable(props: { agentName: string; listed: readonly string[]; add(name: string): void; disabled: boolean; id: string }) {
  const [entry, setEntry] = useState("");
  const value = entry.trim();
  const problem =
    value === ""
      ? null
      : props.listed.includes(value)
        ? "Ya está en la lista."
        : ENV_KEY_PATTERN.test(value)
          ? null
          : "Usa letras, números y guion bajo; empieza con letra o guion bajo.";
  const add = () => {
    if (value === "" || problem !== null) return;
    props.add(value);
    setEntry("");
  };
  return (
    <div className="equipos-variable">
      <input
        className="settings-input"
        placeholder="NOMBRE_DE_LA_VARIABLE"
        aria-label={`Nombre de variable para ${props.agentName}`}
        value={entry}
        disabled={props.disabled}
        aria-invalid={problem ? true : undefined}
        aria-describedby={problem ? `${props.id}-error` : undefined}
        onChange={(e) => setEntry(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            add();
          }
        }}
      />
      <button type="button" className="btn btn-small" disabled={props.disabled || value === "" || problem !== null} onClick={add}>
        Agregar
      </button>
      {problem ? (
        <p id={`${props.id}-error`} className="card-error">
          {problem}
        </p>
      ) : null}
    </div>
  );
}

const EFFORTS: ReadonlyArray<readonly [string, string]> = [["", "Por defecto"], ...EFFORT_LEVELS.map((l) => [l, EFFORT_LEVEL_LABELS[l]] as const)];
const TERMINALS: ReadonlyArray<readonly [string, string]> = TERMINAL_LEVELS.map((l) => [l, TERMINAL_LEVEL_TEXT[l]] as const);

/** One picker of an agent's configuration: its problems under it, else its help line; its explanation always. */
function Selector(p: {
  id: string;
  label: string;
  value: string;
  disabled: boolean;
  problems: readonly Problema[];
  options: ReadonlyArray<readonly [string, string]>;
  onChange(value: string): void;
  help?: string | null;
  explanation?: string | null;
}) {
  const invalid = p.problems.length > 0;
  return (
    <div className="equipos-campo">
      <label htmlFor={p.id}>{p.label}</label>
      <select
        id={p.id}
        className="settings-input"
        value={p.value}
        disabled={p.disabled}
        aria-invalid={invalid ? true : undefined}
        aria-describedby={`${p.id}-ayuda`}
        onChange={(e) => p.onChange(e.target.value)}
      >
        {p.options.map(([value, label]) => (
          <option key={value} value={value}>
            {label}
          </option>
        ))}
      </select>
      <div id={`${p.id}-ayuda`}>
        {invalid ? <ListaErrores id={`${p.id}-errores`} problems={p.problems} /> : p.help ? <span className="gate-muted">{p.help}</span> : null}
        {p.explanation ? <p className="gate-muted terminal-explanation">{p.explanation}</p> : null}
      </div>
    </div>
  );
}

export function EditorMotores(p: EditorProps) {
  const [detection, setDetection] = useState<Detection | { state: "loading" }>({ state: "loading" });
  const [back, setBack] = useState(0);
  const [saving, setSaving] = useState(false);
  const [rejection, setRejection] = useState<string | null>(null);
  const [focus, setFocus] = useState(0);
  const mounted = useRef(true);
  const propsNow = useRef(p);
  propsNow.current = p;
  const box = useRef<HTMLDivElement>(null);
  const detect = () => detectWithLimit(() => propsNow.current.calls.detectAgents());
  const readModels = (engine: TeamEngine) =>
    conTiempoLimite(() => propsNow.current.calls.call("agent_models", { agent: engine }, { identity: propsNow.current.identity }), MODELS_LIMIT, "tardó más de 35 s");

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    let alive = true;
    setDetection({ state: "loading" });
    detectWithLimit(() => propsNow.current.calls.detectAgents()).then(
      (inventory) => alive && setDetection({ state: "ok", installed: installedOf(inventory) }),
      (err) => alive && setDetection({ state: "error", error: describeFailure(err) }),
    );
    return () => {
      alive = false;
    };
  }, [back]);

  const installed = detection.state === "ok" ? detection.installed : null;
  const roles = p.configs.filter((c) => isTeamEngine(c.engine)).map((c) => ({ engine: c.engine as TeamEngine, model: c.model ?? "" }));
  const { lists, retry } = useTeamModelLists({
    ask: readModels,
    editable: p.editable,
    installed: installed ? (engine) => installed[engine] === true : null,
    roles,
  });

  const answered = detection.state !== "loading";
  const problems: Problema[] =
    p.editable && answered ? revisarConfig(p.configs, { installed, models: lists }) : [];
  // An installed engine in use whose list is not asked yet counts as loading:
  // the lists are asked in an effect after detection, and the save must not
  // be offered in the moment between.
  const unasked = p.editable && installed !== null && roles.some((r) => installed[r.engine] === true && lists[r.engine] === undefined);
  const loadingModels = unasked || Object.values(lists).some((l) => l?.state === "loading");
  const fieldsOff = !p.editable || p.disabled || saving;

  useEffect(() => {
    if (focus === 0) return;
    box.current?.querySelector<HTMLElement>('[aria-invalid="true"]')?.focus();
  }, [focus]);

  const set = (agent: string, next: (c: AgentConfig) => AgentConfig) => {
    setRejection(null);
    p.change(p.configs.map((c) => (c.agent_id === agent ? next(c) : c)));
  };

  const reason =
    detection.state === "loading"
      ? "Detectando motores…"
      : detection.state === "error"
        ? "Reintenta la detección de motores para guardar"
        : loadingModels
          ? "Cargando modelos…"
          : problems.length > 0
            ? "Corrige los campos marcados para guardar"
            : null;
  const canSave = p.editable && !saving && !p.disabled && reason === null;

  const save = async () => {
    if (!canSave) return;
    const { versionId, number } = p;
    setSaving(true);
    setRejection(null);
    let outcome: SaveOutput = null;
    try {
      const result = await guardarConfigs(versionId, p.configs, lists, {
        detect,
        readModels,
        write: (configs) => propsNow.current.write(configs),
        current: () => propsNow.current.current(),
      });
      if (result.state === "busy" || result.state === "stale") return;
      const shown = mounted.current && propsNow.current.versionId === versionId;
      if (result.state === "rejected") {
        outcome = { rejected: result.agents, shown };
        if (shown) {
          setDetection(result.detection);
          for (const [engine, state] of Object.entries(result.models)) {
            if (state?.state === "ok" && lists[engine as TeamEngine]?.state !== "ok") void retry(engine as TeamEngine);
          }
          setRejection(`No se guardó nada: hay errores en ${result.agents === 1 ? "1 agente" : `${result.agents} agentes`}`);
          setFocus((n) => n + 1);
        }
      } else {
        outcome = { ok: "Configuración guardada" };
      }
      propsNow.current.result(versionId, number, outcome, shown);
    } catch (err) {
      propsNow.current.result(versionId, number, { error: describeFailure(err) }, mounted.current && propsNow.current.versionId === versionId);
    } finally {
      if (mounted.current) setSaving(false);
    }
  };

  const problemsOf = (agent: string, field: ConfigField) => problems.filter((x) => x.agent === agent && x.field === field);

  return (
    <div className="equipos-motores" ref={box}>
      <p className="equipos-nota-motores">
        Aquí van nombres de variables del llavero, nunca sus valores.
        {p.editable ? (
          " El respaldo corre con el modelo predeterminado de ese motor en Ajustes."
        ) : (
          <>
            <span aria-hidden="true">🔒</span> Solo lectura: esta versión no es un borrador.
          </>
        )}
      </p>
      {detection.state === "error" ? (
        <div role="alert" className="equipos-alerta">
          <span>{`No se pudieron detectar los motores: ${detection.error}`}</span>{" "}
          <button type="button" className="btn btn-small" onClick={() => setBack((n) => n + 1)}>
            Reintentar
          </button>
        </div>
      ) : null}
      {p.agents.map((agent) => {
        const config = p.configs.find((c) => c.agent_id === agent.id);
        if (!config) return null;
        const engine = config.engine;
        const team = isTeamEngine(engine) ? engine : null;
        const phrase =
          detection.state === "loading"
            ? null
            : detection.state === "ok"
              ? fraseDeMotor(config, { installed: detection.installed, quota: p.quota, local: p.local, failed: [] })
              : undefined;
        const modelProblems = problemsOf(agent.id, "model");
        const keyProblems = problemsOf(agent.id, "env_keys");
        const keys = Array.isArray(config.env_keys) ? config.env_keys : [];
        const notInstalled = (e: TeamEngine) => (detection.state === "ok" && detection.installed[e] !== true ? " (no instalado)" : "");
        const engines = TEAM_ENGINES.map((e) => [e, engineDisplayName(e) + notInstalled(e)] as const);
        const fallback = config.fallback_engine;
        const color = team ? agentEntry(team).color : "#8a8a8a";
        return (
          <section key={agent.id} className="equipos-motor-agente" aria-label={agent.name}>
            <h3>
              <span className="equipos-punto" style={{ background: color }} aria-hidden="true" />
              {agent.name}{" "}
              <span className="pill">{agent.id === p.directorId ? "Director" : "Worker"}</span>
            </h3>
            {detection.state === "loading" ? <p className="gate-muted">Detectando motores…</p> : null}
            {phrase ? (
              <p className={phrase.danger ? "card-error" : "gate-muted"}>
                {phrase.lead}
                {phrase.engine !== null ? <strong>{phrase.engine}</strong> : null}
                {phrase.rest}
              </p>
            ) : null}
            <div className="equipos-campos">
              <Selector
                id={fieldId(agent.id, "engine")}
                label="Motor"
                value={engine}
                disabled={fieldsOff}
                problems={problemsOf(agent.id, "engine")}
                options={[...(team ? [] : [[engine, engineDisplayName(engine)] as const]), ...engines]}
                onChange={(v) => set(agent.id, (c) => cambiarMotor(c, v as TeamEngine))}
                help={estadoDeMotor(engine, detection, p.quota, true)}
              />
              {team ? (
                <Slot
                  name="teamModelField"
                  props={{
                    id: fieldId(agent.id, "model"),
                    engine: team,
                    model: config.model ?? "",
                    models: lists[team],
                    editable: !fieldsOff,
                    onChange: (model) => set(agent.id, (c) => ({ ...c, model: model === "" ? null : model })),
                    onRetry: () => void retry(team),
                    problem: modelProblems.length > 0 ? modelProblems.map((x) => x.message).join(" · ") : null,
                  }}
                />
              ) : null}
              <Selector
                id={fieldId(agent.id, "effort")}
                label="Esfuerzo"
                value={config.effort ?? ""}
                disabled={fieldsOff}
                problems={problemsOf(agent.id, "effort")}
                options={EFFORTS}
                onChange={(v) => set(agent.id, (c) => ({ ...c, effort: v === "" ? null : (v as EffortLevel) }))}
              />
              <Selector
                id={fieldId(agent.id, "terminal")}
                label="Terminal"
                value={config.terminal}
                disabled={fieldsOff}
                problems={problemsOf(agent.id, "terminal")}
                options={TERMINALS}
                onChange={(v) => set(agent.id, (c) => ({ ...c, terminal: v as TerminalLevel }))}
                explanation={isAgentId(engine) ? TERMINAL_EXPLANATIONS[engine] : null}
              />
              <Selector
                id={fieldId(agent.id, "fallback_engine")}
                label="Motor de respaldo"
                value={fallback ?? ""}
                disabled={fieldsOff}
                problems={problemsOf(agent.id, "fallback_engine")}
                options={[["", "Ninguno"], ...(fallback !== null && !isTeamEngine(fallback) ? [[fallback, engineDisplayName(fallback)] as const] : []), ...engines]}
                onChange={(v) => set(agent.id, (c) => ({ ...c, fallback_engine: v === "" ? null : v }))}
                help={fallback !== null ? estadoDeMotor(fallback, detection, p.quota, true) : null}
              />
            </div>
            <div className="equipos-variables">
              <h4>
                Variables del llavero <span className="gate-muted">{`${keys.length} / ${MAX_ENV_KEYS}`}</span>
              </h4>
              {keys.length === 0 ? <p className="gate-muted">Sin variables.</p> : null}
              <ul className="equipos-chips" aria-invalid={keyProblems.length > 0 ? true : undefined} tabIndex={keyProblems.length > 0 ? -1 : undefined}>
                {keys.map((k) => (
                  <li key={k} className="pill">
                    {k}{" "}
                    {p.editable ? (
                      <button
                        type="button"
                        className="link-btn"
                        aria-label={`Quitar ${k}`}
                        disabled={fieldsOff}
                        onClick={() => set(agent.id, (c) => ({ ...c, env_keys: c.env_keys.filter((x) => x !== k) }))}
                      >
                        ✕
                      </button>
                    ) : null}
                  </li>
                ))}
              </ul>
              <ListaErrores id={`${fieldId(agent.id, "env_keys")}-errores`} problems={keyProblems} />
              {p.editable ? (
                <CampoVariable
                  id={fieldId(agent.id, "env_keys")}
                  agentName={agent.name}
                  listed={keys}
                  disabled={fieldsOff}
                  add={(name) => set(agent.id, (c) => ({ ...c, env_keys: [...c.env_keys, name] }))}
                />
              ) : null}
            </div>
          </section>
        );
      })}
      {p.editable ? (
        <div className="equipos-guardar">
          <button type="button" className="btn btn-primary" disabled={!canSave} onClick={() => void save()}>
            {saving ? "Guardando…" : "Guardar configuración"}
          </button>
          {reason !== null && !saving ? <span className="gate-muted">{reason}</span> : null}
          <ErrorLine text={rejection} />
        </div>
      ) : null}
    </div>
  );
}
