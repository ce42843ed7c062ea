/**
 * Local models: the short catalogue the advisor offers, what the machine
 * description says (`system_specs`), which models fit it, which one to
 * recommend, and the progress of a download (`ollama_pull`).
 */
import type { GpuSpec, SystemSpecs } from "../ipc/readers/agents";
import type { PullProgress } from "../ipc/readers/events";

export type { SystemSpecs } from "../ipc/readers/agents";

export type ModelKind = "general" | "ligero" | "codigo";
export type Fit = "gpu" | "cpu" | "no";

export interface CatalogModel {
  id: string;
  label: string;
  sizeGb: number;
  use: string;
  kind: ModelKind;
}

export const LOCAL_CATALOG: readonly CatalogModel[] = [
  { id: "qwen3:14b", label: "Qwen3 14B", sizeGb: 9.3, use: "El más capaz de la lista: razonamiento y redacción en español.", kind: "general" },
  { id: "qwen3:8b", label: "Qwen3 8B", sizeGb: 5.2, use: "Buen equilibrio: resúmenes, borradores y compresión de memoria.", kind: "general" },
  { id: "qwen3:4b", label: "Qwen3 4B", sizeGb: 2.6, use: "Ligero y rápido, bueno en español para tareas cortas.", kind: "general" },
  { id: "qwen3:1.7b", label: "Qwen3 1.7B", sizeGb: 1.4, use: "Para equipos sin tarjeta de video: resúmenes simples.", kind: "ligero" },
  { id: "qwen2.5-coder:7b", label: "Qwen2.5 Coder 7B", sizeGb: 4.7, use: "Especializado en código (explicar, revisar fragmentos).", kind: "codigo" },
  { id: "gemma3:4b", label: "Gemma 3 4B", sizeGb: 3.3, use: "Alternativa ligera de Google, buena para texto general.", kind: "ligero" },
];

export const FIT_LABEL: Record<Fit, string> = {
  gpu: "Cabe en tu tarjeta de video: rápido",
  cpu: "Corre con el procesador: funciona, pero lento",
  no: "No recomendado en este equipo",
};

/** Memory a model needs, in GB. */
export const neededGb = (m: CatalogModel) => m.sizeGb + 1.5;

/** The exact card with the most video memory that the models can use, or null. */
export function bestCard(specs: SystemSpecs): GpuSpec | null {
  let best: GpuSpec | null = null;
  for (const g of specs.gpus) {
    if (!(g.nvidia || g.metal) || !g.exact || g.vramGb === null || g.vramGb === 0) continue;
    if (!best || g.vramGb > best.vramGb!) best = g;
  }
  return best;
}

export const usableVram = (specs: SystemSpecs) => bestCard(specs)?.vramGb ?? 0;

export function fitOf(m: CatalogModel, specs: SystemSpecs): Fit {
  const need = neededGb(m);
  if (need <= usableVram(specs)) return "gpu";
  if (need + 6 <= specs.ramGb) return "cpu";
  return "no";
}

/** The first model that fits the card; else the first small one, then any, that runs on the processor. */
export function recommend(specs: SystemSpecs): CatalogModel | null {
  const candidates = LOCAL_CATALOG.filter((m) => m.kind !== "codigo");
  const gpu = candidates.find((m) => fitOf(m, specs) === "gpu");
  if (gpu) return gpu;
  const cpu = candidates.filter((m) => fitOf(m, specs) === "cpu");
  return cpu.find((m) => m.sizeGb <= 3) ?? cpu[0] ?? null;
}

/** Whether the models' disk has room: null when its free space is unknown. */
export function diskEnough(m: CatalogModel, specs: SystemSpecs): boolean | null {
  if (specs.diskFreeGb === null) return null;
  return specs.diskFreeGb >= m.sizeGb + 2;
}

export interface Download {
  model: string;
  percent: number | null;
  status: string;
}

/** The download after one progress event; events of other models change nothing. */
export function advanceDownload(current: Download, event: PullProgress): Download {
  if (event.model !== current.model) return current;
  const percent =
    event.total !== null && event.total !== 0 ? Math.round(((event.completed ?? 0) / event.total) * 100) : current.percent;
  return { model: current.model, percent, status: event.status };
}
