/**
 * The project set-up wizard's rules: what each agent lacks to be chosen, the
 * values derived from the wizard's choices, the matching of suggested skills,
 * and the applying session that saves a request step by step.
 */
import type { ListedSkill } from "../ipc/readers";
import { AGENT_CATALOG, agentEntry, isAgentId, type AgentId } from "../base/agentCatalog";
import { isPlainObject } from "../base/values";
import { TASK_KINDS, TASK_KIND_LABELS, readRoutingRules, type RoutingRule, type TaskKind } from "../orchestration/plan";
import { failure } from "../base/errors";

export { readRoutingRules };
import { USE_TEMPLATES, canonicalUses, isPriority, isUseKey, proposeRouting, type Priority, type UseKey } from "./routing";

export const EXTRA_CONTEXT_MAX = 4000;

export const USE_DESCRIPTIONS: Record<UseKey, string> = {
  software: "Escribir, revisar y migrar código con varios agentes.",
  investigacion: "Comparar fuentes, leer documentos y sacar conclusiones.",
  planeacion: "Dividir proyectos en tareas, hitos y seguimiento.",
  datos: "Consultas, hojas de cálculo e informes.",
  escritura: "Documentación, propuestas, correos y publicaciones.",
  soporte: "Diagnóstico, procesos internos y procedimientos.",
  producto: "Especificaciones, investigación de usuarios y prototipos.",
  aprendizaje: "Estudiar con explicaciones, ejercicios y apuntes.",
};

export const PRIORITY_DESCRIPTIONS: Record<Priority, string> = {
  calidad: "Mayor afinidad con cada tarea.",
  equilibrio: "Afinidad y consumo de cuota.",
  costo_bajo: "Menor consumo relativo de cuota.",
  privacidad: "Preferir Ollama cuando esté disponible.",
};

export const BRIEF_OR_RULES_CHANGED = "El brief o las reglas cambiaron. Cierra el asistente y revisa la configuración actual.";
export const APPLY_BUSY_OR_CLOSED = "La configuración ya está en curso o se cerró.";
export const TARGET_CHANGED = "La cuenta, el proyecto o el hilo cambiaron; vuelve a abrir el asistente.";
export const BAD_USES = "Elige usos y una prioridad válidos.";
export const AGENTS_CHANGED = "Los agentes disponibles cambiaron. Revisa el equipo y las reglas.";
export const CONFIRM_REPLACE = "Confirma el reemplazo del brief.";
export const EMPTY_BRIEF = "El brief propuesto está vacío.";
export const BAD_ACTIVATION = "Revisa la activación global de agentes.";
export const CONFIRM_ACTIVATION = "Confirma los agentes que se activarán globalmente.";
export const TEAM_NOT_SAVED = "No se pudo guardar el equipo del proyecto.";
export const SKIP_WHILE_SAVING = "Espera al guardado en curso.";

export type BriefMode = "keep" | "append" | "replace";

/** What the wizard knows of each agent when it decides whether it may be chosen. */
export interface AgentFacts {
  /** None until the inventory answered. */
  detection: Partial<Record<AgentId, { installed: boolean }>> | null;
  auth: Partial<Record<AgentId, { loggedIn?: boolean | null; subscription?: boolean | null }>>;
  settings: Partial<Record<AgentId, { enabled: boolean; paused: boolean }>>;
  /** Agents ready for work, whatever their enabled setting. */
  ready: readonly AgentId[];
}

/** Why an agent cannot be chosen now, or null when it can. */
export function unavailability(agent: AgentId, f: AgentFacts): string | null {
  const found = f.detection?.[agent];
  if (!f.detection || !found) return "Comprobando instalación";
  if (!found.installed) return "CLI no instalado";
  if (agent !== "ollama") {
    const auth = f.auth[agent];
    if (auth?.subscription === false) return "Reconecta con tu suscripción";
    if (auth?.loggedIn === false) return "Sin sesión";
    if (auth?.loggedIn !== true) return "Sesión sin verificar";
  }
  if (f.settings[agent]?.paused) return "En pausa";
  if (!f.ready.includes(agent)) return "Sin disponibilidad: revisa cuota y modelo en Ajustes";
  return null;
}

export const inCatalogOrder = (agents: Iterable<AgentId>): AgentId[] => {
  const set = new Set(agents);
  return AGENT_CATALOG.map((e) => e.id).filter((id) => set.has(id));
};

export interface WizardProject {
  id: string;
  name: string;
  brief: string;
  routing_rules: RoutingRule[];
}

export interface WizardChoices {
  usos: UseKey[];
  extra: string;
  prioridad: Priority;
  agents: AgentId[];
  manual: Partial<Record<TaskKind, AgentId>>;
  briefMode: BriefMode;
  /** The section as the user edited it; null follows the proposal. */
  editedSection: string | null;
  /** The agents the activation box confirmed, or null. */
  confirmedActivation: AgentId[] | null;
  /** The brief and section the replacement box confirmed, or null. */
  confirmedReplace: { brief: string; section: string } | null;
}

export interface Derived {
  usable: AgentId[];
  rules: RoutingRule[];
  team: AgentId[];
  reasons: Record<string, string>;
  notes: string[];
  section: string;
  briefToSave: string;
  toActivate: AgentId[];
  activationConfirmed: boolean;
  replacementConfirmed: boolean;
  valid: boolean;
  ready: boolean;
  suggestedSkills: string[];
}

const isBlank = (s: string) => s.trim() === "";

export function derive(c: WizardChoices, project: WizardProject, facts: AgentFacts): Derived {
  const usable = inCatalogOrder(c.agents.filter((a) => unavailability(a, facts) === null));
  const proposal = proposeRouting(c.usos, usable, c.prioridad);
  const rules = proposal.routing_rules.map((r) => {
    const chosen = c.manual[r.category];
    return chosen && usable.includes(chosen) ? { category: r.category, agent: chosen } : r;
  });
  const team = inCatalogOrder(rules.map((r) => r.agent));
  const reasons: Record<string, string> = {};
  for (const r of rules) {
    const e = agentEntry(r.agent);
    if (c.manual[r.category] === r.agent) {
      reasons[r.category] = `Elegido manualmente. ${e.strengths}.`;
      continue;
    }
    const head = `${TASK_KIND_LABELS[r.category]} → ${e.name}: `;
    const line = proposal.rationale.find((l) => l.startsWith(head));
    reasons[r.category] = line ? line.slice(head.length) : e.strengths;
  }
  const notes = proposal.rationale.filter((l) => !l.includes(" → "));
  const section =
    c.editedSection ??
    (isBlank(c.extra) ? proposal.briefSection : `${proposal.briefSection}\n\n### Contexto adicional\n${c.extra.slice(0, EXTRA_CONTEXT_MAX).trim()}`);
  const briefToSave =
    c.briefMode === "keep"
      ? project.brief
      : c.briefMode === "append" && !isBlank(project.brief)
        ? `${project.brief}\n\n${section.trim()}`
        : section.trim();
  const toActivate = usable.filter((a) => !facts.settings[a]?.enabled);
  const activationConfirmed =
    toActivate.length === 0 || (c.confirmedActivation !== null && c.confirmedActivation.join(",") === toActivate.join(","));
  const replacementConfirmed =
    c.briefMode !== "replace" ||
    (c.confirmedReplace !== null && c.confirmedReplace.brief === project.brief && c.confirmedReplace.section === section);
  const valid = c.usos.length > 0 && usable.length > 0 && rules.length > 0;
  const ready = valid && activationConfirmed && replacementConfirmed && (c.briefMode === "keep" || !isBlank(section));
  const suggestedSkills = [...new Set(c.usos.flatMap((u) => USE_TEMPLATES[u].skills))];
  return { usable, rules, team, reasons, notes, section, briefToSave, toActivate, activationConfirmed, replacementConfirmed, valid, ready, suggestedSkills };
}

// ---- skills -------------------------------------------------------------------

/** Accents dropped, lower case, every run of other characters one blank, trimmed. */
export function normalizeSkillName(text: string): string {
  return text
    .normalize("NFD")
    .replace(/\p{M}/gu, "")
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, " ")
    .trim();
}

export interface SkillRow {
  id: string;
  name: string;
  scope: string;
  /** The agents that can use it; null when the answer names none. */
  agents: AgentId[] | null;
}

export function readSkillRows(listed: readonly ListedSkill[]): SkillRow[] {
  return listed.slice(0, 1000).flatMap((r) => {
    if (r.id === "") return [];
    return [
      {
        id: r.id,
        name: r.name ?? r.id,
        scope: r.scope ?? "",
        agents: r.agents ? r.agents.filter(isAgentId) : null,
      },
    ];
  });
}

/** Account skills are the user's own and the organization's; every other scope belongs to the project. */
const isAccountSkill = (s: SkillRow) => s.scope === "me" || s.scope === "team";

/** The skills matching one suggestion, each as "Cuenta · …" or "Proyecto · …". */
export function skillMatches(suggestion: string, skills: readonly SkillRow[], off: Record<string, unknown>, team: readonly AgentId[]): string[] {
  const wanted = normalizeSkillName(suggestion);
  return skills
    .filter((s) => normalizeSkillName(s.name) === wanted || normalizeSkillName(s.id.slice(s.id.lastIndexOf(":") + 1)) === wanted)
    .map((s) => {
      const where = isAccountSkill(s) ? "Cuenta" : "Proyecto";
      const helpers = team.filter((a) => a !== "ollama");
      const state = off[s.id]
        ? "desactivada"
        : isAccountSkill(s)
          ? "existente en tu cuenta"
          : helpers.some((a) => s.agents === null || s.agents.includes(a))
            ? "disponible para el hilo"
            : "sin agente compatible en el hilo";
      return `${where} · ${state}`;
    });
}

// ---- applying -------------------------------------------------------------------

export interface SetupRecord {
  usos: UseKey[];
  prioridad: Priority;
  aplicado: boolean;
}

export interface ProjectSetupRequest {
  projectId: string;
  threadId: string | null;
  baseBrief: string;
  baseRoutingRules: RoutingRule[];
  setup: SetupRecord;
  environment: { routing_rules: RoutingRule[]; team: AgentId[]; briefSection: string; rationale: string[] };
  brief: { mode: BriefMode; value: string; confirmed: boolean };
  globalActivation: { agents: AgentId[]; confirmed: true } | null;
  saveAsDefault: boolean;
}

const sameRules = (a: unknown, b: unknown) => JSON.stringify(readRoutingRules(a)) === JSON.stringify(readRoutingRules(b)) && (Array.isArray(a) ? a.length : 0) === (Array.isArray(b) ? b.length : 0);

export interface ApplyDeps {
  /** The account, project, thread and the frame's wizard are still those of this opening. */
  unchanged(): boolean;
  /** The frame's copy of the project. */
  project(id: string): { id: string; brief: string; routing_rules: unknown } | null;
  readyAgents(): readonly AgentId[];
  enabled(agent: AgentId): boolean;
  /** The frame's project save; answers the saved row. */
  saveProject(projectId: string, patch: Record<string, unknown>): Promise<{ brief: string; routing_rules: unknown }>;
  setThreadTeam(threadId: string, team: AgentId[]): Promise<unknown>;
  createThread(projectId: string, team: AgentId[]): Promise<unknown>;
  selectThread(projectId: string, thread: { id: string; title: string }): void;
  enableAgents(agents: AgentId[]): void;
  recordProjectSetup(projectId: string, setup: Record<string, unknown>): void;
  storeGeneralSetup(setup: Record<string, unknown>): void;
  close(): void;
}

/**
 * One opening's applying: a second apply while one runs, or after the
 * wizard closed, is refused; what was saved is remembered, so a retry goes
 * on from there.
 */
export function createSetupSession(deps: ApplyDeps) {
  let running = false;
  let closed = false;
  let savedProject: { brief: string; routing_rules: unknown } | null = null;
  let savedThread: { id: string; title: string } | null = null;

  const guard = () => {
    if (!deps.unchanged()) throw failure("SETUP_TARGET_CHANGED", TARGET_CHANGED);
  };

  const check = (req: ProjectSetupRequest) => {
    const p = deps.project(req.projectId);
    const brief = savedProject ? savedProject.brief : req.baseBrief;
    const rules = savedProject ? savedProject.routing_rules : req.baseRoutingRules;
    if (!p || p.id !== req.projectId || p.brief !== brief || !sameRules(p.routing_rules, rules)) throw failure("SETUP_BRIEF_CHANGED", BRIEF_OR_RULES_CHANGED);
    if (req.setup.usos.length === 0 || !req.setup.usos.every(isUseKey) || !isPriority(req.setup.prioridad)) throw failure("SETUP_USES_INVALID", BAD_USES);
    const team = req.environment.team;
    const ready = deps.readyAgents();
    const categories = req.environment.routing_rules.map((r) => r.category);
    if (
      team.length === 0 ||
      new Set(team).size !== team.length ||
      categories.length === 0 ||
      new Set(categories).size !== categories.length ||
      !categories.every((c) => (TASK_KINDS as readonly string[]).includes(c)) ||
      !req.environment.routing_rules.every((r) => team.includes(r.agent)) ||
      !team.every((a) => isAgentId(a) && ready.includes(a) && req.environment.routing_rules.some((r) => r.agent === a))
    )
      throw failure("SETUP_AGENTS_CHANGED", AGENTS_CHANGED);
    if (req.brief.mode === "replace" && !req.brief.confirmed) throw failure("SETUP_REPLACE_UNCONFIRMED", CONFIRM_REPLACE);
    if (req.brief.mode !== "keep" && isBlank(req.brief.value)) throw failure("SETUP_BRIEF_EMPTY", EMPTY_BRIEF);
    const act = req.globalActivation;
    if (act && (!act.confirmed || !act.agents.every((a) => isAgentId(a) && ready.includes(a)))) throw failure("SETUP_ACTIVATION_INVALID", BAD_ACTIVATION);
    if (!team.every((a) => deps.enabled(a) || act?.agents.includes(a))) throw failure("SETUP_ACTIVATION_UNCONFIRMED", CONFIRM_ACTIVATION);
    return p;
  };

  /** Guard and checks before and after every save. */
  const verify = (req: ProjectSetupRequest) => {
    guard();
    return check(req);
  };

  async function run(req: ProjectSetupRequest): Promise<void> {
    const team = req.environment.team;
    const project = verify(req);
    const brief = req.brief.mode === "keep" ? project.brief : req.brief.value;
    if (brief !== project.brief || !sameRules(project.routing_rules, req.environment.routing_rules)) {
      const patch: Record<string, unknown> = { routing_rules: req.environment.routing_rules.map((r) => ({ ...r })) };
      if (req.brief.mode !== "keep") patch.brief = brief;
      const saved = await deps.saveProject(req.projectId, patch);
      savedProject = { brief: saved.brief, routing_rules: saved.routing_rules };
      verify(req);
    }

    const threadId = savedThread?.id ?? req.threadId;
    guard();
    const row = threadId ? await deps.setThreadTeam(threadId, team) : await deps.createThread(req.projectId, team);
    if (
      !isPlainObject(row) ||
      typeof row.id !== "string" ||
      row.project_id !== req.projectId ||
      !Array.isArray(row.team) ||
      JSON.stringify(row.team) !== JSON.stringify(team)
    )
      throw failure("SETUP_TEAM_NOT_SAVED", TEAM_NOT_SAVED);
    savedThread = { id: row.id, title: typeof row.title === "string" ? row.title : "Nuevo hilo" };
    verify(req);

    const toEnable = (req.globalActivation?.agents ?? []).filter((a) => !deps.enabled(a));
    if (toEnable.length > 0) deps.enableAgents(toEnable);

    deps.selectThread(req.projectId, savedThread);
    const setup = { usos: canonicalUses(req.setup.usos), prioridad: req.setup.prioridad, aplicado: true, team: [...team], general: false };
    deps.recordProjectSetup(req.projectId, setup);
    if (req.saveAsDefault) deps.storeGeneralSetup({ ...setup, routing_rules: req.environment.routing_rules.map((r) => ({ ...r })) });
    closed = true;
    deps.close();
  }

  return {
    async apply(req: ProjectSetupRequest): Promise<void> {
      if (running || closed) throw failure("SETUP_BUSY_OR_CLOSED", APPLY_BUSY_OR_CLOSED);
      running = true;
      try {
        await run(req);
      } finally {
        running = false;
      }
    },
    skip(): void {
      if (running || !deps.unchanged()) throw failure("SETUP_SAVE_RUNNING", SKIP_WHILE_SAVING);
      closed = true;
      deps.close();
    },
    /** The wizard went away some other way. */
    close(): void {
      closed = true;
    },
  };
}
