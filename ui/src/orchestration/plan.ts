/**
 * Who does what for one request: the direct item, the planner's prompt and
 * the reading of its answer (with the user's routing rules), the effort a
 * run is sent with, the replacement agent and the order the plan runs in.
 */
import {
  EFFORT_LEVELS,
  agentEntry,
  agentName,
  byCost,
  cheapest,
  chooseAgent,
  isAgentId,
  isEffortName,
  runEffort,
  type AgentId,
  type EffortLevel,
  type TerminalLevel,
} from "../base/agentCatalog";
import { isPlainObject } from "../base/values";
import type { GitInfo } from "../ipc/readers";
import { pendingBlock, relayBlock, type SharedContext } from "./context";
import { clip } from "./text";
import { failure } from "../base/errors";

export const TASK_KINDS = ["frontend", "backend", "db", "pruebas", "docs", "investigacion", "revision", "otro"] as const;
export type TaskKind = (typeof TASK_KINDS)[number];

export const TASK_KIND_LABELS: Record<TaskKind, string> = {
  frontend: "Frontend / UI",
  backend: "Backend / lógica",
  db: "Base de datos / SQL",
  pruebas: "Pruebas",
  docs: "Documentación",
  investigacion: "Investigación / lectura",
  revision: "Revisión de código",
  otro: "Otro",
};

export const isTaskKind = (v: unknown): v is TaskKind => (TASK_KINDS as readonly unknown[]).includes(v);

/** One item of a plan, as the planner's JSON names its keys. */
export interface PlanItem {
  id: string;
  titulo: string;
  /** A task kind, or "directa" / "revision" / "visual" / "otro" for rows the orchestrator makes. */
  tipo: string;
  agente: AgentId;
  motivo: string;
  esfuerzo: EffortLevel | null;
  depende_de: string[];
  editar: boolean;
  instrucciones: string;
}

export interface Plan {
  resumen: string;
  items: PlanItem[];
  /** The branch the planner proposes; "" for none. */
  rama: string;
}

export interface RoutingRule {
  category: TaskKind;
  agent: AgentId;
}

/** One item that sends the whole request to one agent. */
/** The rules of a project row, well-formed ones only. */
export function readRoutingRules(v: unknown): RoutingRule[] {
  return (Array.isArray(v) ? v : []).flatMap((r) =>
    isPlainObject(r) && isTaskKind(r.category) && isAgentId(r.agent) ? [{ category: r.category, agent: r.agent }] : [],
  );
}

export function directItem(agent: AgentId, text: string, allowEdits: boolean, reason: string): PlanItem {
  return {
    id: "t1",
    titulo: clip(text.replace(/\s+/g, " ").trim(), 90),
    tipo: "directa",
    agente: agent,
    motivo: reason,
    depende_de: [],
    editar: allowEdits,
    esfuerzo: null,
    instrucciones: text,
  };
}

function readRules(v: unknown): Array<{ category: unknown; agent: unknown }> {
  return Array.isArray(v) ? v.filter(isPlainObject).map((r) => ({ category: r.category, agent: r.agent })) : [];
}

/**
 * The project's routing rules, else the global set-up's; only rules of a
 * task kind whose agent is available count.
 */
export function routingRules(projectRules: unknown, globalSetup: unknown, available: readonly AgentId[]): RoutingRule[] {
  const own = readRules(projectRules);
  const rules = own.length > 0 ? own : readRules(isPlainObject(globalSetup) ? globalSetup.routing_rules : null);
  return rules.flatMap((r) =>
    isTaskKind(r.category) && isAgentId(r.agent) && available.includes(r.agent) ? [{ category: r.category, agent: r.agent }] : [],
  );
}

/** The effort a run is sent with (null for agents that take none). */
export function effortFor(
  agent: AgentId,
  agents: Partial<Record<AgentId, { effort?: string }>>,
  level: number,
  planned: EffortLevel | null,
): EffortLevel | null {
  return runEffort(agent, agents[agent]?.effort, level, planned);
}

/** The preferred agent when open, else the first open available one, else the most capable open spare one. */
export const pickAgent = (
  preferred: AgentId | null,
  available: readonly AgentId[],
  blocked: Iterable<AgentId>,
  spare: readonly AgentId[],
): AgentId | null => {
  const closed = [...blocked];
  return chooseAgent(
    preferred,
    available,
    closed,
    spare.filter((a) => !available.includes(a)),
  );
};

/** The planner setting when it may run, else the most expensive agent that may. */
export function choosePlanner(setting: AgentId, available: readonly AgentId[], apiBlocked: ReadonlySet<AgentId>): AgentId | null {
  const open = available.filter((a) => !apiBlocked.has(a));
  if (open.includes(setting)) return setting;
  return byCost(open)[0] ?? null;
}

// ---- the planner's prompt -------------------------------------------------------

const TERMINAL_SENTENCE: Record<TerminalLevel, string> = {
  none: "NO puede ejecutar comandos de terminal.",
  project: "Puede ejecutar comandos dentro del proyecto (compilar, probar); algunos pueden usar la red.",
  network: "Puede ejecutar comandos con red y SSH (p. ej. revisar un servidor remoto).",
};


export interface PlannerPromptInput {
  text: string;
  shared: SharedContext;
  available: readonly AgentId[];
  quota: Partial<Record<string, string>>;
  rules: readonly RoutingRule[];
  terminal: (agent: AgentId) => TerminalLevel;
  git: GitInfo | null;
}

const wrap = (first: string, rest: readonly string[]) => [first, ...rest.map((l) => `  ${l}`)].join("\n");

const BRANCH_RULE = wrap("- `rama`: una rama por cada petición llena el repositorio de ramas, así que propónla SOLO si es un", [
  "trabajo grande: una función o una migración nueva, un refactor, o cambios en varios archivos que conviene revisar aparte.",
  'Para un cambio pequeño (un arreglo, un texto, la documentación o el README, configuración, pruebas sueltas), una pregunta',
  'o seguir el trabajo de la rama actual, deja "". Si la propones, usa un prefijo según el tipo (feat/, fix/, docs/, refactor/,',
  'chore/) y 2 a 5 palabras en minúsculas con guiones, p. ej. "feat/login-github"; describe lo que se va a hacer, no copies la petición.',
]);

function planRules(available: readonly AgentId[]): string {
  return [
    "# Reglas del plan",
    "- Si la petición es una pregunta, una explicación o un cambio pequeño, usa UNA sola subtarea.",
    "- Si es grande, divídela en 2 a 5 subtareas con un entregable claro cada una.",
    wrap("- Cada subtarea arranca un agente desde cero y eso cuesta de 10 000 a 40 000 tokens fijos antes de hacer nada:", [
      "no dividas en pasos pequeños; junta en una sola subtarea lo que el mismo agente puede hacer seguido, y separa solo",
      "cuando cambie el agente o haga falta un resultado previo.",
    ]),
    wrap("- Tamaño máximo: cada subtarea debe poder terminarse en unos 20 a 30 minutos de trabajo de un agente, más o menos", [
      "1 hallazgo o funcionalidad y no más de 6 a 8 archivos. Si un cambio grande toca varias capas (p. ej. Rust, frontend y SQL),",
      "sepáralo por capa. Una subtarea demasiado grande se corta a medias.",
    ]),
    wrap("- Asigna cada subtarea al agente MÁS BARATO que pueda hacerla bien; reserva el caro para lo que exige más razonamiento.", [
      "Reparte entre proveedores para no agotar una sola cuota.",
    ]),
    wrap("- Mira la cuota usada: evita a quien tenga una ventana por encima del 85% salvo que sea el único capaz, y prefiere", [
      "a quien tenga más margen cuando dos sirvan igual.",
    ]),
    "- `depende_de`: ids que deben terminar antes. Se ejecutan en ese orden, una a la vez.",
    wrap("- `instrucciones` debe ser autocontenida: el agente NO verá la petición ni las demás instrucciones, solo el contexto", [
      "compartido, los títulos del plan y los relevos. Indica archivos concretos.",
    ]),
    "- `editar`: true si la subtarea crea o modifica archivos; false si solo lee o responde.",
    `- \`tipo\`: exactamente uno de ${TASK_KINDS.join(", ")}.`,
    wrap("- `esfuerzo` (razonamiento del agente): low para preguntas, docs y cambios triviales; medium para implementación normal;", [
      "high para cambios con varias piezas, SQL, seguridad o depuración; xhigh o max solo para arquitectura o problemas",
      "realmente difíciles (gastan mucha más cuota).",
    ]),
    `- Solo puedes asignar a: ${available.join(", ")}.`,
  ].join("\n");
}

function answerShape(git: boolean): string {
  const sample = {
    resumen: "1 frase",
    ...(git ? { rama: "tipo/nombre-corto o vacío" } : {}),
    subtareas: [
      {
        id: "t1",
        titulo: "...",
        tipo: TASK_KINDS.join("|"),
        agente: "<id>",
        motivo: "por qué este agente, 1 frase",
        esfuerzo: EFFORT_LEVELS.join("|"),
        depende_de: [],
        editar: true,
        instrucciones: "...",
      },
    ],
  };
  return `Responde SOLO con un bloque \`\`\`json con esta forma:\n${JSON.stringify(sample)}`;
}

export function buildPlannerPrompt(o: PlannerPromptInput): string {
  const decisions = o.shared.decisions.filter((d) => d.status === "vigente");
  const blocks = [
    [
      "Eres el planificador de Savrun. Savrun coordina agentes de IA de distintos proveedores que trabajan",
      "sobre el mismo proyecto (el directorio actual). Tu trabajo es SOLO planear: no crees ni modifiques archivos.",
      "Puedes leer el proyecto para entender su estado.",
    ].join("\n"),
    `# Brief del proyecto\n${o.shared.brief.trim() || "(sin brief)"}`,
    `# Decisiones vigentes\n${decisions.length ? decisions.map((d) => `- ${d.code}: ${d.title}`).join("\n") : "(ninguna)"}`,
    relayBlock(o.shared.relays),
  ];
  if (o.shared.codeMap.length > 0) {
    blocks.push(`# Mapa del código (los símbolos más conectados)\n${o.shared.codeMap.map((l) => `- ${l}`).join("\n")}`);
  }
  blocks.push(
    `# Pendiente en este hilo (si la petición dice «continúa» o similar, planea esto)\n${
      o.shared.pending.length ? pendingBlock(o.shared.pending) : "(nada)"
    }`,
  );
  const agentLines = o.available.map((id) => {
    const e = agentEntry(id);
    const quota = o.quota[id];
    return `- \`${id}\` — ${e.name}. Costo ${e.cost}/3. Fortalezas: ${e.strengths}. Nota: ${e.note}. ${TERMINAL_SENTENCE[o.terminal(id)]}${
      quota ? ` Cuota usada: ${quota}.` : ""
    }`;
  });
  blocks.push(`# Agentes disponibles\n${agentLines.join("\n")}`);
  blocks.push(
    `# Reglas de ruteo del usuario (obligatorias; se evalúan en orden y la primera que coincide gana)\n${
      o.rules.length ? o.rules.map((r) => `- ${r.category} → ${r.agent}`).join("\n") : "(ninguna)"
    }`,
  );
  blocks.push(`# Petición del usuario\n${o.text}`);
  const git = o.git?.repo === true;
  if (git) {
    const g = o.git!;
    const current =
      "Actual: `{branch}`".replace("{branch}", () => g.branch ?? "(sin rama)") +
      (g.main ? " · principal: `{main}`".replace("{main}", () => g.main!) : "") +
      (g.changed ? ` · ${g.changed} archivos con cambios sin commit` : "") +
      ".";
    blocks.push(
      ["# Rama de git", current, "Savrun crea o cambia la rama antes de que trabajen los agentes y hace el commit al final.", BRANCH_RULE].join("\n"),
    );
  }
  blocks.push(planRules(o.available));
  blocks.push(answerShape(git));
  return blocks.join("\n\n");
}

// ---- reading the plan -------------------------------------------------------------

export const PLAN_WITHOUT_ITEMS = "plan sin subtareas";
export const PLAN_MAX_ITEMS = 6;

function planJson(answer: string): unknown {
  const fence = /```json([\s\S]*?)```/.exec(answer);
  let text: string;
  if (fence) text = fence[1]!;
  else {
    const start = answer.indexOf("{");
    const end = answer.lastIndexOf("}");
    text = start >= 0 && end > start ? answer.slice(start, end + 1) : answer;
  }
  return JSON.parse(text);
}

/** The plan in the planner's answer, normalized; throws "plan sin subtareas" or the JSON error. */
export function parsePlan(answer: string, available: readonly AgentId[], allowEdits: boolean, rules: readonly RoutingRule[]): Plan {
  const data = planJson(answer);
  const list = isPlainObject(data) && Array.isArray(data.subtareas) ? data.subtareas : [];
  if (list.length === 0) throw failure("PLAN_WITHOUT_ITEMS", PLAN_WITHOUT_ITEMS);
  const raw = list.map((s) => (isPlainObject(s) ? s : {}));
  const ids = raw.map((s, i) => (s.id !== undefined && s.id !== null && String(s.id) !== "" ? String(s.id) : `t${i + 1}`));
  const kept = raw.slice(0, PLAN_MAX_ITEMS);
  const keptIds = ids.slice(0, PLAN_MAX_ITEMS);
  const fallback = cheapest(available);
  const items = kept.map((s, i): PlanItem => {
    const id = keptIds[i]!;
    const kind: TaskKind = isTaskKind(s.tipo) ? s.tipo : "otro";
    const asked = typeof s.agente === "string" ? s.agente : "";
    const replaced = !(isAgentId(asked) && available.includes(asked));
    const requested = replaced ? fallback : (asked as AgentId);
    const rule = rules.find((r) => r.category === kind);
    const agent = (rule?.agent ?? requested)!;
    const motivo = typeof s.motivo === "string" ? s.motivo : "";
    const reason =
      rule && rule.agent !== asked
        ? `regla: ${TASK_KIND_LABELS[kind]} → ${agentName(rule.agent)}`
        : replaced
          ? `(reasignado: ${agentName(asked)} no está disponible) ${motivo}`
          : motivo;
    const title = typeof s.titulo === "string" && s.titulo.trim() !== "" ? s.titulo : `Subtarea ${i + 1}`;
    const deps = Array.isArray(s.depende_de) ? s.depende_de.map(String) : [];
    return {
      id,
      titulo: title.slice(0, 120),
      tipo: kind,
      agente: agent,
      motivo: reason,
      esfuerzo: isEffortName(s.esfuerzo) ? s.esfuerzo : null,
      depende_de: [...new Set(deps.filter((d) => d !== id && keptIds.includes(d)))],
      editar: s.editar !== false && allowEdits,
      instrucciones: typeof s.instrucciones === "string" && s.instrucciones !== "" ? s.instrucciones : (typeof s.titulo === "string" ? s.titulo : ""),
    };
  });
  if (items.some((it) => !it.agente)) throw failure("PLAN_NO_AGENTS", "no hay agentes disponibles");
  return {
    resumen: isPlainObject(data) && data.resumen !== undefined && data.resumen !== null ? String(data.resumen) : "",
    items,
    rama: isPlainObject(data) && typeof data.rama === "string" ? data.rama : "",
  };
}

/**
 * Depth-first order over the local ids in list order, dependencies first;
 * unknown ids are ignored and a cycle is cut where it closes.
 */
export function executionOrder<T extends { local_id: string; depends_on: readonly string[] }>(rows: readonly T[]): T[] {
  const byId = new Map(rows.map((r) => [r.local_id, r]));
  const done = new Set<string>();
  const visiting = new Set<string>();
  const out: T[] = [];
  const visit = (r: T) => {
    if (done.has(r.local_id) || visiting.has(r.local_id)) return;
    visiting.add(r.local_id);
    for (const d of r.depends_on) {
      const dep = byId.get(d);
      if (dep) visit(dep);
    }
    visiting.delete(r.local_id);
    done.add(r.local_id);
    out.push(r);
  };
  rows.forEach(visit);
  return out;
}
