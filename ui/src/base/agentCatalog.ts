/**
 * The closed list of agents, in the native side's order and numbering
 * (0 claude … 10 grok). kimi and grok are candidates not enabled yet. Pure
 * data that every feature may read.
 */
import { describeFailure } from "./errors";

export const AGENT_IDS = [
  "claude",
  "codex",
  "antigravity",
  "ollama",
  "qwen",
  "deepagents",
  "vibe",
  "opencode",
  "muse",
  "kimi",
  "grok",
] as const;

export type AgentId = (typeof AGENT_IDS)[number];

export function isAgentId(value: unknown): value is AgentId {
  return typeof value === "string" && (AGENT_IDS as readonly string[]).includes(value);
}

/** What `detect_agents` says about one agent. */
export interface AgentInfo {
  id: AgentId;
  installed: boolean;
  path?: string | null;
  version?: string | null;
  enabled?: boolean;
  unavailableReason?: string | null;
  capabilities?: Record<string, boolean>;
}

/** Keeps the known agents of a `detect_agents` answer, keyed by id. */
export function agentsById(answer: unknown): Partial<Record<AgentId, AgentInfo>> {
  const out: Partial<Record<AgentId, AgentInfo>> = {};
  if (!Array.isArray(answer)) return out;
  for (const item of answer) {
    if (typeof item !== "object" || item === null) continue;
    const id = (item as { id?: unknown }).id;
    if (!isAgentId(id)) continue;
    out[id] = { ...(item as object), id, installed: (item as { installed?: unknown }).installed === true } as AgentInfo;
  }
  return out;
}

// ---- the catalogue -------------------------------------------------------

export interface CatalogEntry {
  id: AgentId;
  /** How prompts, plans and refusals name the agent. */
  name: string;
  /** The letter of the agent's badge. */
  initial: string;
  color: string;
  role: string;
  tags: readonly string[];
  /** What the planner is told the agent is good at ("" for the candidates). */
  strengths: string;
  note: string;
  /** Relative price of work, 0 (free) to 3. */
  cost: number;
  cli: string;
  defaultModel: string;
  modelHint: string;
  /** Lower-case names a user may mention the agent by. */
  aliases: readonly string[];
}

const CANDIDATE = {
  role: "Integración pendiente de validación",
  strengths: "",
  note: "Bloqueado hasta comprobar conexión, aislamiento y permisos con el CLI real.",
  modelHint: "Sin modelos comprobados",
  tags: ["candidato"],
  defaultModel: "",
};

const entry = (e: Omit<CatalogEntry, "color">): CatalogEntry => ({ ...e, color: `var(--a-${e.id})` });

/** The eleven agents in their fixed order, with what routing and the screens need of each. */
export const AGENT_CATALOG: readonly CatalogEntry[] = [
  entry({
    id: "claude", name: "Claude", initial: "C", cost: 3, cli: "claude", defaultModel: "",
    role: "Planeación, arquitectura y seguridad", tags: ["planeación", "arquitectura", "seguridad"],
    strengths: "planeación, arquitectura, esquemas SQL, seguridad/RLS, código delicado",
    note: "cuota del plan limitada: reservar para lo que exige más razonamiento",
    modelHint: "Vacío usa el modelo predeterminado de Claude Code", aliases: ["claude", "anthropic"],
  }),
  entry({
    id: "codex", name: "Codex", initial: "X", cost: 2, cli: "codex", defaultModel: "",
    role: "Implementación, pruebas y terminal", tags: ["código", "pruebas", "terminal"],
    strengths: "implementación de código, lógica de datos, auth, pruebas; puede ejecutar comandos y compilar",
    note: "buen equilibrio costo/calidad para implementar y verificar",
    modelHint: "Vacío usa el modelo predeterminado de Codex", aliases: ["codex", "gpt", "chatgpt", "openai"],
  }),
  entry({
    id: "antigravity", name: "Antigravity", initial: "A", cost: 1, cli: "agy", defaultModel: "gemini-3.8-flash-medium",
    role: "Interfaz, documentos y tareas rápidas", tags: ["interfaz", "documentos", "rápido"],
    strengths: "componentes de UI, documentación, investigación, tareas rápidas, contexto largo",
    note: "el más barato y rápido (Gemini Flash)",
    modelHint: "Modelo de Gemini", aliases: ["antigravity", "agy", "gemini", "google"],
  }),
  entry({
    id: "ollama", name: "Ollama", initial: "L", cost: 0, cli: "ollama", defaultModel: "qwen3:8b",
    role: "Local y privado, sin costo", tags: ["local", "privado", "gratis"],
    strengths: "texto simple, resúmenes, borradores; los datos no salen de este equipo",
    note: "local y gratis, modelo pequeño: no para código complejo",
    modelHint: "Un modelo descargado en Ollama", aliases: ["ollama", "local", "llama"],
  }),
  entry({
    id: "qwen", name: "Qwen Code", initial: "Q", cost: 1, cli: "npx", defaultModel: "qwen3-coder-plus",
    role: "Código con tu API key de Alibaba", tags: ["código", "refactors", "api"],
    strengths: "implementación de código y refactors; modelos Qwen3 Coder por API propia",
    note: "cobra por consumo en tu cuenta de Alibaba Cloud (API key propia obligatoria)",
    modelHint: "Modelo de Qwen", aliases: ["qwen", "qwencode", "alibaba"],
  }),
  entry({
    id: "deepagents", name: "DeepAgents", initial: "D", cost: 2, cli: "npx", defaultModel: "",
    role: "Agente general con tu API key de Anthropic u OpenAI", tags: ["tareas largas", "subagentes", "api"],
    strengths: "tareas largas con planeación y subagentes (LangChain); usa el modelo de Anthropic u OpenAI que elijas",
    note: "cobra por consumo en tu cuenta del proveedor (API key propia obligatoria)",
    modelHint: "Modelo del proveedor elegido", aliases: ["deepagents", "deep", "langchain"],
  }),
  entry({
    id: "vibe", name: "Mistral Vibe", initial: "V", cost: 1, cli: "vibe-acp", defaultModel: "",
    role: "Código con tu API key de Mistral", tags: ["código", "refactors", "api"],
    strengths: "implementación y refactors con los modelos de Mistral; edita archivos y corre comandos con permiso",
    note: "cobra por consumo en tu cuenta de Mistral (API key propia obligatoria)",
    modelHint: "Modelo de Mistral", aliases: ["vibe", "mistral", "mistralvibe"],
  }),
  entry({
    id: "opencode", name: "OpenCode", initial: "O", cost: 2, cli: "opencode", defaultModel: "",
    role: "Agente de código abierto con tu API key", tags: ["código", "refactors", "api"],
    strengths:
      "implementación y refactors con el modelo del proveedor que elijas (Anthropic, OpenAI o Mistral); edita archivos y corre comandos con permiso",
    note: "cobra por consumo en tu cuenta del proveedor (API key propia obligatoria); Savrun solo usa tu proveedor, nunca sus modelos gratuitos alojados",
    modelHint: "Modelo del proveedor elegido", aliases: ["opencode", "oc"],
  }),
  entry({
    id: "muse", name: "Muse Code", initial: "M", cost: 1, cli: "muse", defaultModel: "",
    role: "Agente de código de Meta con tu cuenta de Meta", tags: ["código", "refactors", "meta"],
    strengths: "implementación y refactors con los modelos de Meta; edita archivos y, con permiso, corre comandos dentro de su aislamiento",
    note: "usa tu cuenta de Meta (inicias sesión con un código); sin cuota que Savrun pueda leer",
    modelHint: "Modelo de Meta", aliases: ["muse", "meta"],
  }),
  entry({ id: "kimi", name: "Kimi Code", initial: "K", cost: 0, cli: "kimi", aliases: ["kimi", "kimi-code", "moonshot"], ...CANDIDATE }),
  entry({ id: "grok", name: "Grok Build", initial: "G", cost: 0, cli: "grok", aliases: ["grok", "grok-build", "xai"], ...CANDIDATE }),
];

/** Each agent's catalogue name, by id. */
export const AGENT_NAMES = Object.fromEntries(AGENT_CATALOG.map((e) => [e.id, e.name])) as Record<AgentId, string>;

export const agentEntry = (id: AgentId): CatalogEntry => AGENT_CATALOG.find((e) => e.id === id)!;

/** The catalogue name of an agent id; an unknown id is shown as it is. */
export const agentName = (id: string): string => (isAgentId(id) ? agentEntry(id).name : id);

export const ACP_ADAPTER_AGENTS: readonly AgentId[] = ["qwen", "deepagents", "vibe", "opencode"];
export const NPX_ADAPTER_AGENTS: readonly AgentId[] = ["qwen", "deepagents"];
export const CANDIDATE_AGENTS: readonly AgentId[] = ["kimi", "grok"];
export const DEFAULT_ENABLED_AGENTS: readonly AgentId[] = ["claude", "codex", "antigravity"];

/**
 * The agents offered on this computer, in catalogue order: the catalogue
 * without the candidates and without those detection reports not enabled
 * here (an agent not detected yet is offered).
 */
export const offeredAgents = (agents: Partial<Record<AgentId, AgentInfo>>): AgentId[] =>
  AGENT_IDS.filter((id) => !CANDIDATE_AGENTS.includes(id) && (agents[id] === undefined || agents[id]!.enabled === true));

export const takesEffort = (id: AgentId): boolean =>
  id !== "ollama" && !ACP_ADAPTER_AGENTS.includes(id) && !CANDIDATE_AGENTS.includes(id);

// ---- mentions --------------------------------------------------------------

const MENTION = /(^|\s)@([A-Za-z0-9_-]+)/g;

/**
 * The agent a text mentions ("@gpt arregla …") and the text without the
 * mention. The first mention naming an alias wins; a mention glued to a
 * preceding character (an e-mail address) is not one. A text that is only
 * the mention keeps it as its text.
 */
export function parseMention(text: string): { agent: AgentId | null; text: string } {
  for (const m of text.matchAll(MENTION)) {
    const alias = m[2]!.toLowerCase();
    const found = AGENT_CATALOG.find((e) => e.aliases.includes(alias));
    if (!found) continue;
    const start = m.index! + m[1]!.length;
    const rest = (text.slice(0, start) + text.slice(start + 1 + m[2]!.length)).trim();
    return { agent: found.id, text: rest === "" ? text.trim() : rest };
  }
  return { agent: null, text };
}

// ---- reasoning effort -------------------------------------------------------

export const EFFORT_LEVELS = ["low", "medium", "high", "xhigh", "max"] as const;
export type EffortLevel = (typeof EFFORT_LEVELS)[number];

export const EFFORT_LEVEL_LABELS: Record<EffortLevel, string> = {
  low: "Bajo",
  medium: "Medio",
  high: "Alto",
  xhigh: "Muy alto",
  max: "Máximo",
};

/** A chat's effort index 0…4, as the composer and settings show it. */
export const CHAT_EFFORTS: ReadonlyArray<{ label: string; description: string }> = [
  { label: "Mínimo", description: "Respuestas inmediatas con poco razonamiento. Útil para preguntas simples." },
  { label: "Bajo", description: "Rápido y económico. Bueno para borradores y resúmenes." },
  { label: "Medio", description: "Equilibrio entre velocidad, cuota y calidad. El orquestador lo ajusta por tarea." },
  { label: "Alto", description: "Los agentes razonan más y revisan su trabajo. Más lento y gasta más cuota." },
  { label: "Máximo", description: "Razonamiento extendido y doble revisión entre agentes. Para decisiones críticas." },
];

export const isEffortName = (v: unknown): v is EffortLevel => (EFFORT_LEVELS as readonly unknown[]).includes(v);

const rank = (l: EffortLevel) => EFFORT_LEVELS.indexOf(l);
const lower = (a: EffortLevel, b: EffortLevel) => (rank(a) <= rank(b) ? a : b);
const higher = (a: EffortLevel, b: EffortLevel) => (rank(a) >= rank(b) ? a : b);

/**
 * The effort a run is sent with: none for agents that take none; the
 * agent's own setting unless it is "auto"; "auto" follows the chat's index
 * and the subtask's effort.
 */
export function runEffort(
  agent: AgentId,
  agentSetting: string | null | undefined,
  chatEffort: number,
  subtaskEffort: EffortLevel | null | undefined,
): EffortLevel | null {
  if (!takesEffort(agent)) return null;
  const own = agentSetting ?? "auto";
  if (own !== "auto") return isEffortName(own) ? own : null;
  const s = subtaskEffort ?? null;
  switch (chatEffort) {
    case 0:
      return "low";
    case 1:
      return lower(s ?? "medium", "medium");
    case 3:
      return higher(s ?? "high", "high");
    case 4:
      return "max";
    default:
      return s;
  }
}

// ---- run failures ------------------------------------------------------------

export const FAILURE_LABELS: Record<string, string> = {
  limit: "límite de uso alcanzado",
  auth: "sin sesión iniciada",
  timeout: "tiempo agotado",
  stalled: "sin actividad",
  cancelled: "cancelado",
  error: "error del CLI",
  api: "cobraría por API",
  unconfirmed: "no se pudo confirmar la suscripción",
  network: "sin conexión con su servicio",
  "sin-cambios": "terminó sin cambiar archivos",
};

/** The failure kinds of an agent whose program would bill through an API: not launched again in the request. */
export const isApiFailure = (failure: string | null | undefined): boolean => failure === "api" || failure === "unconfirmed";

/** The words shown for a run's failure; "" when it did not fail. */
export function failureText(result: { failure?: string | null; stderr?: string | null }): string {
  const failure = result.failure;
  if (!failure) return "";
  const stderr = (result.stderr ?? "").trim();
  if (isApiFailure(failure) && stderr !== "") return stderr;
  return Object.hasOwn(FAILURE_LABELS, failure) ? FAILURE_LABELS[failure]! : failure;
}

// ---- availability ------------------------------------------------------------

export type AgentCapability = "install" | "update" | "login" | "logout" | "sessionStatus" | "usage" | "modelList" | "runMcp";

export const NOT_INVENTORIED = "Todavía no se ha comprobado la disponibilidad de este agente.";
export const NOT_ENABLED = "Este agente todavía no está habilitado en Savrun.";
export const NOT_GRANTED = "Esta operación no está habilitada para este agente en Savrun.";

// The native reason is an error text ("[CODE] message"): shown as the one decoder reads it.
const reasonOr = (info: AgentInfo, fallback: string) =>
  typeof info.unavailableReason === "string" && info.unavailableReason.trim() !== "" ? describeFailure(info.unavailableReason) : fallback;

/** Why an operation on an agent is refused by the inventory, or null when it is allowed. */
export function availabilityText(info: AgentInfo | undefined, capability?: AgentCapability | null): string | null {
  if (!info) return NOT_INVENTORIED;
  if (info.enabled !== true) return reasonOr(info, NOT_ENABLED);
  if (capability && info.capabilities?.[capability] !== true) return reasonOr(info, NOT_GRANTED);
  return null;
}

// ---- ready for work -----------------------------------------------------------

/** What is known of an agent when deciding whether it may receive work. */
export interface ReadyFacts {
  inventory: AgentInfo | undefined;
  settings: { enabled: boolean; paused: boolean } | undefined;
  /** Its own key reached the spending cap this month. */
  capped: boolean;
  /** It works with the user's own API key. */
  ownKey: boolean;
  quotaExhausted: boolean;
  loggedOut: boolean;
  /** The sign-in probe reported no subscription (it would bill through an API). */
  subscription: boolean | null;
  /** Antigravity's access state ("allowed" when this account may use it). */
  access?: string | null;
}

/**
 * Why an agent may not receive work ("<name> no se lanzó: …"), or null when
 * it is ready. The reasons are tested in a fixed order.
 */
export function notReadyReason(id: AgentId, f: ReadyFacts): string | null {
  const name = agentEntry(id).name;
  const why = (rest: string) => `${name} no se lanzó: ${rest}`;
  if (f.inventory?.enabled !== true || !f.inventory.installed) return why("no está instalado en esta computadora.");
  if (!f.settings?.enabled) return why("está desactivado en Ajustes.");
  if (f.settings.paused) return why("está en pausa en Ajustes.");
  if (f.capped) return why("alcanzó tu tope de consumo y no recibe trabajo hasta el mes siguiente o hasta que lo subas en Ajustes.");
  if (!f.ownKey) {
    if (f.quotaExhausted) return why("llegó al límite de su cuota.");
    if (f.loggedOut) return why("su CLI no tiene sesión. Conéctalo con tu suscripción en Agentes.");
    if (f.subscription === false) return why("su CLI usa una API key: cobraría por API. Reconéctalo con tu suscripción en Agentes.");
  }
  if (id === "antigravity" && f.access !== "allowed") return why("no se pudo confirmar su acceso. Revísalo en Agentes.");
  return null;
}

// ---- choosing an agent ----------------------------------------------------------

/** Agents from the highest cost to the lowest; ties keep their order. */
export function byCost(agents: readonly AgentId[]): AgentId[] {
  return [...agents].sort((a, b) => agentEntry(b).cost - agentEntry(a).cost);
}

/** The cheapest of the agents (the first of equal cost). */
export function cheapest(agents: readonly AgentId[]): AgentId | null {
  let best: AgentId | null = null;
  for (const a of agents) if (best === null || agentEntry(a).cost < agentEntry(best).cost) best = a;
  return best;
}

/**
 * The preferred agent when available and not blocked; else the first
 * available one not blocked; else the most capable spare one not blocked.
 */
export function chooseAgent(
  preferred: AgentId | null,
  available: readonly AgentId[],
  blocked: readonly AgentId[],
  spare: readonly AgentId[] = [],
): AgentId | null {
  const open = (a: AgentId) => !blocked.includes(a);
  if (preferred && available.includes(preferred) && open(preferred)) return preferred;
  return available.find(open) ?? byCost(spare).find(open) ?? null;
}

// ---- terminal levels ------------------------------------------------------------

export type TerminalLevel = "none" | "project" | "network";

/** In increasing order. */
export const TERMINAL_LEVELS: readonly TerminalLevel[] = ["none", "project", "network"];

export const TERMINAL_LEVEL_TEXT: Record<TerminalLevel, string> = {
  none: "Sin terminal",
  project: "En el proyecto",
  network: "Con red y SSH",
};

export const isTerminalLevel = (v: unknown): v is TerminalLevel => (TERMINAL_LEVELS as readonly unknown[]).includes(v);

/** Only Claude and Codex take a terminal level other than none. */
export const takesTerminal = (id: AgentId): boolean => id === "claude" || id === "codex";

export const defaultTerminalLevel = (id: AgentId): TerminalLevel => (id === "codex" ? "project" : "none");

/** The lowest level an agent may have (Codex always keeps its sandboxed project level). */
export const minimumTerminalLevel = defaultTerminalLevel;

const ACP_TERMINAL =
  "Con terminal, Savrun rechaza los comandos que el agente le pide aprobar y no están en la lista; si el agente corre un comando sin pedir permiso, Savrun no lo ve. No va en sandbox: el límite de red es solo una indicación.";
const UNCHECKED_TERMINAL = "Los permisos de terminal de este proveedor todavía no están comprobados en Savrun.";

/** What each agent's terminal really enforces, shown beside the level choice. */
export const TERMINAL_EXPLANATIONS: Record<AgentId, string> = {
  claude:
    "Sin terminal, Claude no recibe la herramienta de comandos. Con terminal, el CLI niega los comandos que no están en la lista, salvo los de solo lectura que aprueba solo (ls, cat, git status…) y lo que apruebe tu propia configuración de Claude. No va en sandbox: node, npm, python y git corren código y pueden usar la red.",
  // Codex's sandbox on this platform (Landlock and seccomp, workspace-write
  // without network access) lets commands write only in the project and the
  // system's temporary folder, off the network (developers.openai.com, Codex
  // "Permissions": the workspace profile writes to the workspace roots and
  // the system temp directory; its sandbox_workspace_write settings keep
  // /tmp and $TMPDIR writable unless excluded); only Windows' sandbox lets
  // the network through.
  codex:
    "En el proyecto corre en su sandbox: solo escribe dentro de la carpeta del proyecto y en la carpeta temporal del sistema, y sin red. Con red y SSH corre sin sandbox. Codex no puede aceptar solo una lista de comandos: la lista le llega como indicación y lo que se hace cumplir es su sandbox.",
  antigravity:
    "Por su CLI, con terminal aprueba cualquier comando: la lista y el límite de red le llegan como indicación. «En el proyecto» activa su sandbox, que no corta la red. Por ACP (experimental), Savrun rechaza los comandos que no están en la lista.",
  ollama: "No ejecuta comandos.",
  qwen: ACP_TERMINAL,
  deepagents: ACP_TERMINAL,
  vibe: ACP_TERMINAL,
  opencode:
    "Sin terminal, OpenCode no puede correr comandos; con terminal, solo los de la lista (lo hace cumplir su propia regla, y Savrun rechaza los demás que le pide aprobar). No va en sandbox: el límite de red es solo una indicación.",
  muse: "Sin terminal no puede correr comandos. Con terminal los corre dentro del aislamiento de Muse (sin red salvo «Con red y SSH»); la lista no se hace cumplir: le llega como indicación.",
  kimi: UNCHECKED_TERMINAL,
  grok: UNCHECKED_TERMINAL,
};

