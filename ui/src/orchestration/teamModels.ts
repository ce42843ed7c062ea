/**
 * The models a team engine offers and the rules of a team role's model: the
 * entries of an `agent_models` answer, the options of the "Modelo" field and
 * the check of a chosen model against the engine's list. Shared by the
 * agents screens and the teams feature.
 */
import { agentName } from "../base/agentCatalog";
import { isPlainObject } from "../base/values";

export interface ModelEntry {
  id: string;
  label: string;
  desc: string;
}

/** Every well-formed entry of an answer, in its order (the empty id included). */
export function readModelList(answer: unknown): ModelEntry[] {
  if (!Array.isArray(answer)) return [];
  return answer
    .filter(isPlainObject)
    .filter((e) => typeof e.id === "string")
    .map((e) => ({
      id: e.id as string,
      label: typeof e.label === "string" ? e.label : (e.id as string),
      desc: typeof e.desc === "string" ? e.desc : "",
    }));
}

export type TeamEngine = "claude" | "codex" | "antigravity" | "ollama";

/** The team engines, in the order of every engine picker. */
export const TEAM_ENGINES: readonly TeamEngine[] = ["claude", "codex", "antigravity", "ollama"];

export const isTeamEngine = (v: unknown): v is TeamEngine => (TEAM_ENGINES as readonly unknown[]).includes(v);

export type EngineModels = { state: "loading" } | { state: "ok"; list: ModelEntry[] } | { state: "error"; text: string };

/** One agent role of a team version, as its "Modelo" field and the model lists read it. */
export interface TeamRole {
  engine: TeamEngine;
  /** "" for no model. */
  model: string;
}

/** What a team version's model lists are kept with (the agents feature keeps them, the teams screen asks). */
export interface TeamModelListsOptions {
  /** `agent_models` for one engine. */
  ask: (engine: TeamEngine) => Promise<unknown>;
  editable: boolean;
  /** The engines' installation, or null until detection is done. */
  installed: ((engine: TeamEngine) => boolean) | null;
  roles: readonly TeamRole[];
}

/** The "Modelo" field's props: the agents feature draws the field, the teams screen places it. */
export interface TeamModelFieldProps {
  engine: TeamEngine;
  model: string;
  models: EngineModels | undefined;
  editable: boolean;
  onChange: (model: string) => void;
  onRetry: () => void;
  /** The check message of the last refused save, marking the field. */
  problem?: string | null;
  /** Distinguishes the fields of several roles. */
  id?: string;
}

const MODEL_NAME = /^[A-Za-z0-9._:/-]{1,64}$/;

/** The options of the "Modelo" field, value "" meaning no model. */
export function teamModelOptions(
  engine: TeamEngine,
  model: string,
  models: EngineModels | undefined,
): Array<{ value: string; label: string; disabled?: boolean }> {
  const options: Array<{ value: string; label: string; disabled?: boolean }> = [];
  if (engine === "ollama") {
    if (model === "") options.push({ value: "", label: "Elige un modelo", disabled: true });
  } else {
    options.push({ value: "", label: "por defecto" });
  }
  const list = models?.state === "ok" ? models.list : null;
  if (model !== "") {
    if (list && !list.some((m) => m.id === model)) options.push({ value: model, label: `${model} (no disponible)` });
    else if (!list) options.push({ value: model, label: model });
  }
  for (const m of list ?? []) if (m.id !== "") options.push({ value: m.id, label: m.label });
  return options;
}

/** The failure text a team role's model check gives; null when it passes. */
export function checkTeamModel(engine: TeamEngine, model: string, models: EngineModels | undefined): string | null {
  const name = agentName(engine);
  if (engine === "ollama" && model.trim() === "") return "Ollama necesita un modelo: elige uno de la lista";
  if (model === "" || !MODEL_NAME.test(model)) return null;
  if (models?.state === "ok" && !models.list.some((m) => m.id === model))
    return `${name} no tiene el modelo «${model}»: elige uno de la lista`;
  if (models?.state === "error") return `No se pudo comprobar el modelo «${model}» de ${name}: ${models.text}`;
  return null;
}
