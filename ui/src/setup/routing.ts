/**
 * What the user's uses and priority propose: which agent handles each task
 * category, the agent team and the brief's opening section. Fixed tables
 * and pure functions, computed in the window only.
 */
import { AGENT_CATALOG, agentEntry, type AgentId } from "../base/agentCatalog";
import { TASK_KINDS, TASK_KIND_LABELS, type RoutingRule, type TaskKind } from "../orchestration/plan";

export const USES = ["software", "investigacion", "planeacion", "datos", "escritura", "soporte", "producto", "aprendizaje"] as const;
export type UseKey = (typeof USES)[number];

export const PRIORITIES = ["calidad", "equilibrio", "costo_bajo", "privacidad"] as const;
export type Priority = (typeof PRIORITIES)[number];

export const isUseKey = (v: unknown): v is UseKey => (USES as readonly unknown[]).includes(v);
export const isPriority = (v: unknown): v is Priority => (PRIORITIES as readonly unknown[]).includes(v);

export const PRIORITY_LABELS: Record<Priority, string> = {
  calidad: "Calidad",
  equilibrio: "Equilibrio",
  costo_bajo: "Costo bajo",
  privacidad: "Privacidad",
};

export interface UseTemplate {
  label: string;
  categories: readonly TaskKind[];
  briefLines: readonly string[];
  skills: readonly string[];
}

export const USE_TEMPLATES: Record<UseKey, UseTemplate> = {
  software: {
    label: "Desarrollo de software",
    categories: ["frontend", "backend", "db", "pruebas", "docs", "revision"],
    briefLines: ["- Objetivo y usuarios", "- Stack y convenciones", "- Criterios de aceptación y verificación"],
    skills: ["Revisión de código", "Pruebas de software", "Arquitectura y seguridad"],
  },
  investigacion: {
    label: "Investigación y análisis",
    categories: ["investigacion", "docs", "revision"],
    briefLines: ["- Pregunta y alcance", "- Fuentes permitidas y fecha de corte", "- Entregable, evidencia e incertidumbres"],
    skills: ["Investigación con fuentes", "Análisis crítico"],
  },
  planeacion: {
    label: "Planeación y gestión",
    categories: ["otro", "investigacion", "docs"],
    briefLines: ["- Objetivo y responsables", "- Plazos, recursos y restricciones", "- Hitos, dependencias y riesgos"],
    skills: ["Planeación de proyectos", "Gestión de riesgos"],
  },
  datos: {
    label: "Datos y reportes",
    categories: ["db", "backend", "pruebas", "docs"],
    briefLines: ["- Fuentes, campos y calidad de los datos", "- Preguntas y métricas", "- Formato del reporte y validaciones"],
    skills: ["Análisis de datos", "Hojas de cálculo", "Reportes"],
  },
  escritura: {
    label: "Escritura y contenido",
    categories: ["docs", "investigacion", "otro"],
    briefLines: ["- Audiencia, propósito y canal", "- Tono, extensión y referencias", "- Criterios editoriales"],
    skills: ["Redacción y edición", "Guía de estilo"],
  },
  soporte: {
    label: "Soporte y operaciones",
    categories: ["backend", "investigacion", "revision", "docs"],
    briefLines: ["- Servicio y problema observado", "- Evidencias, impacto y restricciones", "- Diagnóstico, recuperación y escalamiento"],
    skills: ["Diagnóstico de incidentes", "Procedimientos operativos"],
  },
  producto: {
    label: "Producto y diseño",
    categories: ["frontend", "investigacion", "docs", "revision"],
    briefLines: ["- Necesidad y usuarios", "- Flujos, referencias y restricciones", "- Accesibilidad y criterios de validación"],
    skills: ["Diseño de producto", "Accesibilidad", "Investigación de usuarios"],
  },
  aprendizaje: {
    label: "Aprendizaje",
    categories: ["investigacion", "docs", "otro"],
    briefLines: ["- Tema, nivel previo y objetivo", "- Ritmo y recursos disponibles", "- Ejercicios y forma de comprobar el aprendizaje"],
    skills: ["Tutoría", "Plan de estudio"],
  },
};

/** Affinity per category for the agents that have any; every other agent has 0 everywhere. */
const AFFINITY: Partial<Record<AgentId, Record<TaskKind, number>>> = {
  claude: { frontend: 2, backend: 3, db: 4, pruebas: 3, docs: 3, investigacion: 3, revision: 4, otro: 4 },
  codex: { frontend: 3, backend: 4, db: 3, pruebas: 4, docs: 2, investigacion: 2, revision: 3, otro: 2 },
  antigravity: { frontend: 4, backend: 1, db: 1, pruebas: 1, docs: 4, investigacion: 4, revision: 2, otro: 3 },
  ollama: { frontend: 0, backend: 0, db: 0, pruebas: 0, docs: 3, investigacion: 0, revision: 0, otro: 3 },
};

export const affinity = (agent: AgentId, category: TaskKind): number => AFFINITY[agent]?.[category] ?? 0;

export interface SetupProfile {
  id: string;
  label: string;
  description: string;
  usos: readonly UseKey[];
  prioridad: Priority;
}

export const PROFILES: readonly SetupProfile[] = [
  { id: "programar", label: "Programar", description: "Ya programas y quieres calidad en código, pruebas y revisión.", usos: ["software"], prioridad: "calidad" },
  { id: "guiado", label: "Programar con guía", description: "Construyes software mientras aprendes: se suma tutoría y explicaciones.", usos: ["software", "aprendizaje"], prioridad: "equilibrio" },
  { id: "reportes", label: "Reportes y datos", description: "Analizar datos, armar reportes y redactarlos.", usos: ["datos", "escritura"], prioridad: "equilibrio" },
  { id: "investigar", label: "Investigar y escribir", description: "Buscar fuentes, analizar y redactar con rigor.", usos: ["investigacion", "escritura"], prioridad: "calidad" },
  { id: "gestion", label: "Planeación y gestión", description: "Planes, seguimiento de proyectos y comunicación.", usos: ["planeacion", "escritura"], prioridad: "equilibrio" },
  { id: "soporte", label: "Soporte y operaciones", description: "Diagnosticar incidentes y documentar procedimientos.", usos: ["soporte", "investigacion"], prioridad: "equilibrio" },
  { id: "privado", label: "Privacidad primero", description: "Prefiere el modelo local (Ollama) cuando está disponible.", usos: ["escritura", "investigacion"], prioridad: "privacidad" },
];

export interface RoutingProposal {
  routing_rules: RoutingRule[];
  team: AgentId[];
  briefSection: string;
  rationale: string[];
}

export interface GlobalSetup {
  usos: UseKey[];
  prioridad: Priority;
  aplicado: true;
  team: AgentId[];
  general: false;
  routing_rules: RoutingRule[];
}

const catalogIndex = (id: AgentId) => AGENT_CATALOG.findIndex((e) => e.id === id);
const inCatalogOrder = (agents: Iterable<AgentId>): AgentId[] =>
  [...new Set(agents)].filter((a) => catalogIndex(a) >= 0).sort((a, b) => catalogIndex(a) - catalogIndex(b));

/** The known uses among the given ones, each once, in canonical order. */
export const canonicalUses = (uses: Iterable<unknown>): UseKey[] => {
  const given = new Set(uses);
  return USES.filter((u) => given.has(u));
};

/** A category's label up to its first " /" ("Frontend / UI" → "Frontend"). */
export const shortCategoryLabel = (category: TaskKind): string => TASK_KIND_LABELS[category].split(" /")[0]!;

export function chooseAgent(category: TaskKind, agents: readonly AgentId[], priority: Priority): AgentId | null {
  if (priority === "privacidad" && agents.includes("ollama")) return "ollama";
  const withAffinity = agents.filter((a) => affinity(a, category) > 0);
  const candidates = inCatalogOrder(withAffinity.length > 0 ? withAffinity : agents);
  const cost = (a: AgentId) => agentEntry(a).cost;
  const score = (a: AgentId) =>
    priority === "costo_bajo" ? -cost(a) : affinity(a, category) * 4 - (priority === "equilibrio" ? cost(a) * 2 : 0);
  let best: AgentId | null = null;
  for (const a of candidates) {
    // Candidates run in catalogue order, so an exact tie keeps the earlier one.
    if (best === null || score(a) > score(best) || (score(a) === score(best) && cost(a) < cost(best))) best = a;
  }
  return best;
}

export function proposeRouting(
  uses: readonly unknown[],
  agents: readonly AgentId[],
  priority: Priority,
  allowed: (agent: AgentId) => boolean = () => true,
): RoutingProposal {
  const usos = canonicalUses(uses);
  const pool = inCatalogOrder(agents).filter(allowed);
  const needed = new Set(usos.flatMap((u) => USE_TEMPLATES[u].categories));
  const categories = TASK_KINDS.filter((c) => needed.has(c));
  const routing_rules: RoutingRule[] =
    pool.length === 0 ? [] : categories.map((category) => ({ category, agent: chooseAgent(category, pool, priority)! }));
  const team = inCatalogOrder(routing_rules.map((r) => r.agent));

  const rationale = [`Prioridad: ${PRIORITY_LABELS[priority]}.`];
  if (usos.length === 0) rationale.push("Selecciona al menos un uso para generar una propuesta.");
  if (pool.length === 0) rationale.push("No hay agentes activos; no se proponen reglas ni equipo. Conecta un agente antes de aplicar.");
  if (priority === "costo_bajo") rationale.push("Se minimiza la cuota relativa del registro entre agentes con afinidad; no son precios en dinero.");
  if (priority === "privacidad") {
    rationale.push(
      pool.includes("ollama")
        ? "Se prefiere Ollama para todas las categorías. Su modelo local puede ser insuficiente para trabajo complejo; revisa los resultados."
        : "Ollama no está disponible: se propone la mejor afinidad disponible, sin garantía de ejecución local.",
      "Estas reglas no aíslan datos ni cambian el planificador, permisos, menciones directas o relevos.",
    );
  }
  for (const r of routing_rules) {
    const e = agentEntry(r.agent);
    const note = affinity(r.agent, r.category) === 0 ? " Sin afinidad específica; requiere revisión." : "";
    rationale.push(`${TASK_KIND_LABELS[r.category]} → ${e.name}: ${e.strengths}.${note}`);
  }

  const briefSection =
    usos.length === 0
      ? ""
      : `## Entorno de trabajo\nPrioridad: ${PRIORITY_LABELS[priority]}.\n\n${usos.map(useBriefTemplate).join("\n\n")}`;
  return { routing_rules, team, briefSection, rationale };
}

export function useBriefTemplate(use: UseKey): string {
  const t = USE_TEMPLATES[use];
  return `### ${t.label}\n${t.briefLines.map((l) => `${l}: [completar]`).join("\n")}`;
}

export function matchProfile(uses: readonly unknown[], priority: Priority): string | null {
  const key = (list: readonly unknown[]) => JSON.stringify([...list].map(String).sort());
  return PROFILES.find((p) => p.prioridad === priority && key(p.usos) === key(uses))?.id ?? null;
}

export function globalSetupRecord(uses: readonly unknown[], priority: Priority, agents: readonly AgentId[]): GlobalSetup {
  const proposal = proposeRouting(uses, agents, priority);
  return {
    usos: canonicalUses(uses),
    prioridad: priority,
    aplicado: true,
    team: [...proposal.team],
    general: false,
    routing_rules: proposal.routing_rules.map((r) => ({ ...r })),
  };
}

/** The chosen uses and priority of a stored set-up (project or general); null when it holds neither. */
export function readSetupChoice(v: unknown): { usos: UseKey[]; prioridad: Priority } | null {
  if (typeof v !== "object" || v === null || Array.isArray(v)) return null;
  const o = v as Record<string, unknown>;
  const usos = Array.isArray(o.usos) ? canonicalUses(o.usos) : [];
  return { usos, prioridad: isPriority(o.prioridad) ? o.prioridad : "equilibrio" };
}
