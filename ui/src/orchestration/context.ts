/**
 * The context package that every agent's prompt carries (the project's
 * brief, shared memory within a token budget, decisions in force, the
 * thread's relays, code map, private results, pending work and requests to
 * the user), its measure for the context meter, and the full prompt of a
 * subtask run with the fixed blocks that tell the agent how to answer.
 * Agents of different vendors never see each other's conversations: this
 * is all they share.
 */
import { ACP_ADAPTER_AGENTS, agentName, type AgentId, type TerminalLevel } from "../base/agentCatalog";
import { requestLine, type RequestStatus } from "./requests";
import type { PermMode } from "./settingsRules";
import { clip, cut, estimateTokens } from "./text";

export { estimateTokens };

export interface MemoryItem {
  id?: string;
  kind: string;
  text: string;
  source?: string | null;
  agent?: string | null;
  pinned?: boolean | null;
  /** The estimate stored with the item; computed from the text when missing. */
  tokens?: number | null;
}

export interface DecisionItem {
  code: string;
  title: string;
  why?: string | null;
  status: string;
}

export interface Relay {
  title: string;
  agent: string;
  done_by?: string | null;
  handoff: string;
}

export interface ArtifactRef {
  path: string;
  title: string;
  summary?: string | null;
}

export interface PendingSubtask {
  title: string;
  status: string;
  instructions: string;
}

export interface SharedContext {
  brief: string;
  /** Newest first. */
  memory: MemoryItem[];
  /** Newest first. */
  decisions: DecisionItem[];
  /** Most recently updated first, at most 12. */
  relays: Relay[];
  codeMap: string[];
  artifacts: ArtifactRef[];
  pending: PendingSubtask[];
  requests: Array<{ text: string; status: RequestStatus | string; result?: string | null }>;
  /** settings.contextLimit, in tokens. */
  limit: number;
}

const tokensOf = (m: MemoryItem) => (typeof m.tokens === "number" && Number.isFinite(m.tokens) ? m.tokens : estimateTokens(m.text));

/** The tokens all memory items take together. */
export const memoryTokens = (memory: readonly MemoryItem[]) => memory.reduce((sum, m) => sum + tokensOf(m), 0);

/**
 * Every pinned item, then the others in order while the running total stays
 * within the budget; one that does not fit is skipped and a later, smaller
 * one may still enter.
 */
export function selectMemory(memory: readonly MemoryItem[], budget: number): MemoryItem[] {
  const pinned = memory.filter((m) => m.pinned);
  let total = pinned.reduce((sum, m) => sum + tokensOf(m), 0);
  const chosen = [...pinned];
  for (const m of memory) {
    if (m.pinned) continue;
    const t = tokensOf(m);
    if (total + t > budget) continue;
    total += t;
    chosen.push(m);
  }
  return chosen;
}

const memoryBudget = (limit: number) => Math.floor(limit / 2);
const memoryLine = (m: MemoryItem) => `- [${m.kind}] ${m.text}`;
const decisionLine = (d: DecisionItem) => `- ${d.code}: ${d.title}${d.why ? ` — ${d.why}` : ""}`;
const inForce = (decisions: readonly DecisionItem[]) => decisions.filter((d) => d.status === "vigente");
const relayAgent = (r: Relay) => agentName(r.done_by || r.agent);

// ---- hand-offs -------------------------------------------------------------------

const FIELDS = ["Hecho", "Archivos", "Pendiente", "Riesgos", "Dudas", "Detalle"] as const;
const FIELD_LINE = new RegExp(`^(?:[-*]\\s+)?(?:\\*\\*)?\\s*(${FIELDS.join("|")})\\s*(?:\\*\\*)?\\s*:\\s*(?:\\*\\*)?\\s*(.*?)\\s*$`, "i");

function fieldOf(line: string): { field: (typeof FIELDS)[number]; value: string } | null {
  const m = FIELD_LINE.exec(line.trim());
  if (!m || m[2] === "") return null;
  const field = FIELDS.find((f) => f.toLowerCase() === m[1]!.toLowerCase())!;
  return { field, value: m[2]! };
}

/** A hand-off as a subtask keeps it: its field lines in canonical form, else its text cut to 700 characters. */
export function condenseHandoff(text: string): string {
  const fields = text.split("\n").map(fieldOf).filter((f) => f !== null);
  if (fields.length > 0) return fields.map((f) => `- ${f.field}: ${f.value}`).join("\n");
  return cut(text.trim(), 700);
}

/** One line of a hand-off: its "Hecho" value, else its first non-empty line. */
export function handoffSummary(text: string, max = 160): string {
  const lines = text.split("\n");
  const done = lines.map(fieldOf).find((f) => f?.field === "Hecho");
  const line = done ? done.value : (lines.find((l) => l.trim() !== "") ?? "");
  return clip(line.trim().replace(/^[-*]\s*/, "").trim(), max);
}

// ---- the shared context ---------------------------------------------------------

export function relayBlock(relays: readonly Relay[]): string {
  const recent = relays.slice(0, 3);
  const parts = ["# Relevos recientes del hilo"];
  parts.push(recent.length === 0 ? "Sin trabajo previo en este hilo." : recent.map((r) => `## ${r.title} (${relayAgent(r)})\n${r.handoff}`).join("\n\n"));
  const older = relays.slice(3);
  if (older.length > 0) {
    parts.push("# Trabajo anterior del hilo (resumido)");
    for (const r of older) parts.push(`- ${r.title} (${relayAgent(r)}): ${handoffSummary(r.handoff, 160)}`);
  }
  return parts.join("\n");
}

const PENDING_STATE: Record<string, string> = { failed: "falló", stopped: "en pausa" };

export function pendingBlock(pending: readonly PendingSubtask[]): string {
  return pending.map((p) => `## ${p.title} (${PENDING_STATE[p.status] ?? "sin empezar"})\n${p.instructions.slice(0, 800)}`).join("\n\n");
}

export function buildSharedContext(shared: SharedContext): string {
  const memory = selectMemory(shared.memory, memoryBudget(shared.limit));
  const decisions = inForce(shared.decisions);
  const sections = [
    "# Brief del proyecto",
    shared.brief.trim() || "(sin brief)",
    "# Memoria compartida",
    memory.length ? memory.map(memoryLine).join("\n") : "(vacía)",
    "# Decisiones vigentes (respétalas)",
    decisions.length ? decisions.map(decisionLine).join("\n") : "(ninguna)",
    relayBlock(shared.relays),
  ];
  if (shared.codeMap.length > 0) {
    sections.push("# Mapa del código (graphify: los símbolos más conectados del proyecto)", shared.codeMap.map((l) => `- ${l}`).join("\n"));
  }
  if (shared.artifacts.length > 0) {
    sections.push(
      "# Resultados privados de tu cuenta (referencias de Savrun, no rutas; sus copias temporales van al final, ábrelas solo si las necesitas)",
      shared.artifacts.map((a) => `- \`${a.path}\` — ${a.title}${a.summary ? `: ${a.summary}` : ""}`).join("\n"),
    );
  }
  if (shared.pending.length > 0) {
    sections.push("# Pendiente en este hilo (retómalo si la petición lo pide, p. ej. «continúa»)", pendingBlock(shared.pending));
  }
  if (shared.requests.length > 0) {
    sections.push(
      "# Solicitudes al usuario en este hilo (no repitas las pendientes ni las rechazadas; las aprobadas ya están en tus permisos)",
      shared.requests.map((r) => requestLine({ status: r.status as RequestStatus, text: r.text, result: r.result ?? undefined })).join("\n"),
    );
  }
  return sections.join("\n");
}

export const sharedContextTokens = (shared: SharedContext) => estimateTokens(buildSharedContext(shared));

export interface ContextRow {
  key: "brief" | "pinned" | "memory" | "decisions" | "relays" | "graph" | "pending";
  label: string;
  tokens: number;
}

/** The context meter: tokens per part (parts without any left out), and the memory that did not fit. */
export function contextBreakdown(shared: SharedContext): { rows: ContextRow[]; dropped: { items: number; tokens: number } } {
  const selected = selectMemory(shared.memory, memoryBudget(shared.limit));
  const lines = (list: readonly string[]) => estimateTokens(list.join("\n"));
  const rows: ContextRow[] = [
    { key: "brief", label: "Brief", tokens: estimateTokens(shared.brief.trim()) },
    { key: "pinned", label: "Memoria fijada", tokens: lines(selected.filter((m) => m.pinned).map(memoryLine)) },
    { key: "memory", label: "Memoria", tokens: lines(selected.filter((m) => !m.pinned).map(memoryLine)) },
    { key: "decisions", label: "Decisiones", tokens: lines(inForce(shared.decisions).map(decisionLine)) },
    { key: "relays", label: "Relevos del hilo", tokens: shared.relays.length ? estimateTokens(relayBlock(shared.relays)) : 0 },
    { key: "graph", label: "Mapa de código", tokens: lines(shared.codeMap.map((l) => `- ${l}`)) },
    {
      key: "pending",
      label: "Pendientes y solicitudes",
      tokens: lines([...(shared.pending.length ? [pendingBlock(shared.pending)] : []), ...shared.requests.map((r) => r.text)]),
    },
  ];
  const dropped = shared.memory.filter((m) => !selected.includes(m));
  return {
    rows: rows.filter((r) => r.tokens > 0),
    dropped: { items: dropped.length, tokens: dropped.reduce((sum, m) => sum + tokensOf(m), 0) },
  };
}

// ---- fixed blocks -------------------------------------------------------------------

const PROCESSES_RULE =
  "IMPORTANTE: tus procesos terminan cuando acaba tu respuesta, así que no puedes dejar servidores ni servicios corriendo (npm run dev, supabase start…). Puedes arrancarlos para comprobar algo, pero no digas que quedaron corriendo: indica el comando para que el usuario lo levante. Si un comando falla por permisos de tu entorno (Docker, archivos fuera del proyecto), dilo tal cual y no lo reintentes.";

export function terminalInstructions(level: TerminalLevel, commands: readonly string[]): string {
  if (level === "none") {
    return "IMPORTANTE: no tienes permiso para ejecutar comandos de terminal; si lo intentas se rechaza y se corta tu trabajo. Usa solo tus herramientas de archivos para listar, leer y escribir. Savrun corre la verificación (build, pruebas) al final. Si de verdad necesitas terminal para hacer bien la tarea, pídela en `## SOLICITUDES`.";
  }
  const list = commands.length ? commands.join(", ") : "(ninguno)";
  if (level === "project") {
    return `${PROCESSES_RULE}\nComandos permitidos: ${list}. Trabaja dentro de la carpeta del proyecto y no uses la red; si algo necesita otro comando o la red, no lo intentes por otra vía: pídelo en \`## SOLICITUDES\`.`;
  }
  return [
    PROCESSES_RULE,
    `Puedes usar la terminal con red y SSH. Comandos permitidos: ${list}.`,
    "Para servidores remotos usa los alias de ~/.ssh/config (p. ej. `ssh mi-servidor`) con la llave ya configurada en este equipo: nunca leas, muestres ni pidas llaves privadas, contraseñas o tokens. En servidores remotos usa solo comandos de lectura (estado, logs, uso de disco y memoria) salvo que la tarea pida un cambio explícito; nada destructivo (borrar, reiniciar, detener servicios) sin que el usuario lo haya pedido.",
  ].join("\n");
}

export interface TeamSkillRef {
  name: string;
  description: string;
  path: string;
}

export function skillsBlock(skills: readonly TeamSkillRef[]): string {
  return [
    "# Skills disponibles (instrucciones guardadas por el usuario; abre el archivo solo si tu tarea coincide con su descripción, y síguelas)",
    ...skills.map((s) => `- ${s.name} — ${s.description} · \`${s.path}\``),
  ].join("\n");
}

export type GraphForm = "mcp" | "cli";

/** How an agent is offered the code map: over MCP for Claude, Codex and the adapters; by command line for Antigravity with a terminal. */
export function graphFormFor(agent: AgentId, level: TerminalLevel, hasCodeMap: boolean): GraphForm | null {
  if (!hasCodeMap) return null;
  if (agent === "claude" || agent === "codex" || ACP_ADAPTER_AGENTS.includes(agent)) return "mcp";
  if (agent === "antigravity" && level !== "none") return "cli";
  return null;
}

export function graphToolsBlock(form: GraphForm): string {
  if (form === "mcp") {
    return "Tienes las herramientas de graphify (servidor MCP «graphify»: query_graph, get_node, get_neighbors, shortest_path…) sobre el mapa del código del proyecto. Úsalas para ubicar código y sus relaciones ANTES de buscar o leer archivo por archivo; después lee solo los archivos y líneas que necesites.";
  }
  return 'Para ubicar código usa primero el mapa del proyecto: `graphify explain "<símbolo o archivo>" --graph .savrun/graphify-out/graph.json` (también `graphify path "A" "B"` y `graphify query "…"` con el mismo --graph); después lee solo los archivos y líneas que necesites.';
}

/** What the agent is told about outside services in each permission mode (none in auto). */
export function servicesRule(mode: PermMode): string | null {
  if (mode === "auto") return null;
  if (mode === "plan") {
    return "Modo «Solo planear»: puedes leer, pero no crees, cambies ni envíes nada en servicios externos (Jira, calendarios, mensajes…). Propón lo que harías. Tampoco puedes crear ni editar archivos del proyecto: si te piden dejar algo en un archivo (un plan, un .md), entrega su contenido completo en tu respuesta, en un bloque de código con la ruta sugerida, y dile que cambie el modo a «Pedir permiso» o «Editar» si quiere que Savrun lo cree.";
  }
  return "Antes de crear, cambiar o enviar algo en un servicio externo (Jira, calendarios, mensajes…), describe exactamente qué harás y pide confirmación; hazlo solo si el usuario ya lo confirmó en su mensaje.";
}

export function proposeChangesBlock(): string {
  return [
    "# Modo «Pedir permiso»",
    "Todavía NO tienes permiso de editar archivos ni de ejecutar comandos que cambien algo. Sí puedes leer el proyecto (con tus herramientas o, si tienes terminal, con comandos de solo lectura). Lee lo necesario y, al final de tu respuesta, agrega esta sección con los cambios EXACTOS que harías:",
    "## CAMBIOS PROPUESTOS",
    "Una línea: qué hace el cambio y por qué.",
    "```diff",
    "--- a/ruta/del/archivo",
    "+++ b/ruta/del/archivo",
    "@@ …",
    "```",
    "(un bloque por archivo, en formato unificado y con unas líneas de contexto). El usuario verá el diff y, si lo aprueba, retomarás tu sesión con permiso para aplicarlo tal cual. Si no hace falta cambiar nada, omite la sección.",
  ].join("\n");
}

export function approvedDiffBlock(lines: readonly string[], hidden: number): string {
  const out = [
    "# Cambios ya aprobados por el usuario",
    "Aplica estos cambios (tienes permiso de editar); ajústalos lo mínimo si el archivo cambió:",
    "```diff",
    ...lines,
    "```",
  ];
  if (hidden > 0) out.push(`El usuario solo vio estas líneas: las ${hidden} siguientes del diff original NO están aprobadas; no las apliques.`);
  return out.join("\n");
}

const KEEP_PROGRESS =
  "Sigue escribiendo `AVANCE: …` al terminar cada parte. Al final responde con el mismo formato que se te pidió (tu respuesta, `## RELEVO` y, si aplica, `## MEMORIA`, `## DECISIONES` y `## SOLICITUDES`).";
const NO_NEW_PROPOSAL =
  "No vuelvas a escribir `## CAMBIOS PROPUESTOS`. Al final responde con el mismo formato que se te pidió (tu respuesta, `## RELEVO` y, si aplica, `## MEMORIA`, `## DECISIONES` y `## SOLICITUDES`).";

export function resumeAfterApproval(title: string): string {
  return `El usuario aprobó los cambios que propusiste para «${title}». Ya tienes permiso de editar: aplícalos exactamente como los propusiste (si al revisar ves que algo del diff no cuadra con el archivo, ajústalo lo mínimo).\n\n${NO_NEW_PROPOSAL}`;
}

export function resumeAfterCut(title: string, reason: string): string {
  return `Savrun cortó tu ejecución anterior (${reason}). Continúa la tarea «${title}» exactamente donde ibas, sin repetir lo que ya hiciste. Los archivos pueden tener cambios a medias: revísalos antes de seguir.\n\n${KEEP_PROGRESS}`;
}

/** The line of a request that works on a branch. */
const branchRule = (branch: string) =>
  "Trabajas en la rama de git `{branch}`. No cambies de rama ni hagas commits: Savrun guarda el trabajo al terminar.".replace("{branch}", () => branch);

export const PROGRESS_RULE =
  "Si tu tarea tiene varias partes, al terminar cada una escribe en tu respuesta una línea `AVANCE: <qué quedó listo>`. Si tu ejecución se corta, esas líneas le dicen al que continúe qué ya está hecho.";

export const SPLIT_BLOCK = [
  "Antes de empezar, calcula el tamaño de la tarea. Si claramente no cabe en una sola sesión de unos 30 minutos (p. ej. más de ~8 archivos, o varias piezas independientes en distintas capas como Rust, frontend y SQL), NO la hagas: responde SOLO con esta sección y Savrun la repartirá en piezas que se ejecutan en orden:",
  "## DIVIDIR",
  "- título corto de la pieza 1 :: instrucciones autocontenidas (qué hacer, archivos concretos y cómo saber que terminó)",
  "- título corto de la pieza 2 :: …",
  "(2 a 4 piezas. Quien haga cada pieza NO verá esta tarea completa: solo sus instrucciones y los relevos.)",
].join("\n");

export interface AnswerFormatSettings {
  autoMemory: boolean;
  autoDecisions: boolean;
  learnSkills: boolean;
  proposeDocs: boolean;
}

export function answerFormat(agent: AgentId, s: AnswerFormatSettings): string {
  const lines = [
    "# Formato de tu respuesta",
    "Responde en español. Si tu resultado es largo (salidas de comandos, métricas, análisis), ponlo completo en tu respuesta: Savrun la guarda como resultado privado de la cuenta y los demás agentes solo verán tu RELEVO y su referencia. Al final agrega:",
    "## RELEVO",
    "(máx. 120 palabras; una línea por campo y omite los que no apliquen. Otro agente de otro proveedor continuará desde aquí sin ver esta conversación.)",
    "- Hecho: qué lograste, en una frase",
    "- Archivos: rutas que creaste o cambiaste",
    "- Pendiente: qué falta y quién debería hacerlo",
    "- Riesgos: lo que puede fallar o no pudiste comprobar",
    "- Dudas: preguntas abiertas para el usuario u otro agente",
  ];
  if (s.autoMemory) {
    lines.push(
      "## MEMORIA",
      "(opcional) Solo datos duraderos que convenga recordar en el proyecto, uno por línea:",
      "- [hecho|preferencia|archivo|glosario] texto breve",
    );
  }
  if (s.autoDecisions) {
    lines.push(
      "## DECISIONES",
      "(opcional) Solo si elegiste un enfoque que los demás deban respetar, uno por línea:",
      "- Título de la decisión — razón",
    );
  }
  lines.push(
    "## SOLICITUDES",
    "(opcional) Solo si te falta algo NECESARIO para hacer bien tu trabajo y no puedes dártelo tú: no cambies tus permisos ni la configuración de Savrun por tu cuenta. El usuario aprueba o rechaza cada una. Una por línea:",
    "- [terminal] <claude|codex|antigravity> <proyecto|red> — por qué la necesita",
    "- [comando] <nombre del comando, p. ej. docker> — por qué",
    "- [externo] qué debe hacer el usuario — por qué :: comando exacto o pasos para hacerlo",
    "Si lo que te falta es un PERMISO (terminal, red o un comando que se te niega), pide `[terminal]` o `[comando]`: el usuario lo aprueba con un clic. Usa `[externo]` solo para lo que Savrun no puede hacer (aplicar un SQL en Supabase, iniciar sesión, un secreto, algo fuera de este equipo) y siempre con el `::` y el comando o los pasos exactos. Si necesitas el resultado (p. ej. la salida de un comando), dilo: el usuario lo pegará al marcarla como hecha.",
  );
  if (s.learnSkills && agent !== "ollama") {
    lines.push(
      "## SKILL",
      "(casi siempre omítela) Solo si acabas de terminar una tarea compleja y aprendiste un procedimiento que se va a repetir, o si el usuario te corrigió y de ahí salió una regla reutilizable. Una sola, sin datos de este proyecto que no sirvan en otro caso. Con este formato exacto:",
      "nombre: título corto",
      "descripcion: una línea con cuándo usarla",
      "cuando: en qué situación aplica",
      "pasos:",
      "1. …",
      "errores:",
      "- lo que sale mal si no se sabe",
      "verificacion: cómo comprobar que quedó bien",
      "correcciones: cuántas veces te corrigió el usuario (solo el número; omítela si fue ninguna)",
    );
  }
  if (s.proposeDocs && agent !== "ollama") {
    lines.push(
      "## PROPUESTA",
      "(casi siempre omítela) Solo si lo que entregas ES un documento para que la persona lo apruebe y se ejecute después: una planeación, un diagnóstico con pasos, un cambio de arquitectura o un plan de implementación. No para explicaciones, salidas de comandos ni respuestas informativas, y no si ya hiciste los cambios. Pon aquí el documento completo y, en el resto de tu respuesta, solo resume en 2 líneas lo esencial y di que quedó guardado como propuesta. Formato exacto:",
      "titulo: título corto",
      "resumen: 1 o 2 líneas",
      "contenido:",
      "(el documento completo en markdown, con sus secciones: contexto, propuesta, pasos, riesgos y cómo verificarlo)",
      "## FIN PROPUESTA",
    );
  }
  return lines.join("\n");
}

// ---- the prompt of a subtask run ----------------------------------------------------

export interface AgentPromptOptions {
  agent: AgentId;
  shared: SharedContext;
  /** The request's plan; shown when it has more than one subtask. */
  plan?: ReadonlyArray<{ localId: string; agent: string; title: string }>;
  /** Work taken over from another agent. */
  takeover?: { agent: string; reason: string; progress: readonly string[]; answer: string } | null;
  title: string;
  instructions: string;
  terminal: TerminalLevel;
  commands: readonly string[];
  /** After the user approved a proposed diff. */
  approvedDiff?: { lines: readonly string[]; hidden: number } | null;
  /** Mode ask, for a subtask that edits and is not approved yet. */
  proposeChanges?: boolean;
  permMode: PermMode;
  branch?: string | null;
  graph?: GraphForm | null;
  skills?: readonly TeamSkillRef[];
  maySplit?: boolean;
  settings: AnswerFormatSettings;
}

export function buildAgentPrompt(o: AgentPromptOptions): string {
  const blocks = [
    `Eres ${agentName(o.agent)}, un agente de Savrun trabajando en el proyecto del directorio actual. Otros agentes de otros proveedores comparten este mismo contexto.`,
    buildSharedContext(o.shared),
  ];
  if (o.plan && o.plan.length > 1) {
    blocks.push(["# Plan general (otros agentes hacen el resto)", ...o.plan.map((p) => `- ${p.localId} (${agentName(p.agent)}): ${p.title}`)].join("\n"));
  }
  if (o.takeover) {
    const t = o.takeover;
    const lines = [`# Trabajo interrumpido de ${agentName(t.agent)} (${t.reason})`];
    if (t.progress.length > 0) {
      lines.push("Partes que confirmó como terminadas (no las repitas; revisa los archivos si dudas):", ...t.progress.map((p) => `- ${p}`));
    }
    lines.push("Continúa desde aquí sin repetir lo que ya está hecho. Los archivos pueden tener cambios a medias:", t.answer.slice(-2000));
    blocks.push(lines.join("\n"));
  }
  blocks.push(`# Tu tarea: ${o.title}\n${o.instructions.trim()}`);
  blocks.push(terminalInstructions(o.terminal, o.commands));
  if (o.approvedDiff) blocks.push(approvedDiffBlock(o.approvedDiff.lines, o.approvedDiff.hidden));
  if (o.proposeChanges) blocks.push(proposeChangesBlock());
  const services = servicesRule(o.permMode);
  if (services) blocks.push(services);
  if (o.branch) blocks.push(branchRule(o.branch));
  if (o.graph) blocks.push(graphToolsBlock(o.graph));
  if (o.skills && o.skills.length > 0) blocks.push(skillsBlock(o.skills));
  blocks.push(PROGRESS_RULE);
  if (o.maySplit) blocks.push(SPLIT_BLOCK);
  blocks.push(answerFormat(o.agent, o.settings));
  return blocks.join("\n\n");
}
