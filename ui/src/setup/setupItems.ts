/**
 * The first run's set-up items and what the set-up screen, the done screen
 * and the floating card derive from them. Pure: every input is handed in,
 * "now" included, so a render recomputes everything.
 */
import type { AgentId, AgentInfo } from "../base/agentCatalog";
import type { AutoJobState } from "../base/autoJobState";

export type SetupItemId = "claude" | "codex" | "antigravity" | "codemap" | "ollama";
export type SetupStatus =
  | "waiting"
  | "preparing"
  | "ready"
  | "already"
  | "error"
  | "connecting"
  | "connected"
  | "offered"
  | "skipped"
  // Not installed and with no automatic install on this system: installed by hand, never awaited.
  | "manual";
export type SetupPhase = "download" | "install" | "verify";
export type ErrorClass = "network" | "space" | "permission" | "unknown";

export interface SetupItem {
  id: SetupItemId;
  status: SetupStatus;
  progress: number;
  phase: SetupPhase | null;
  errorClass: ErrorClass | null;
  detail: string | null;
}

export const SETUP_ITEMS: ReadonlyArray<{ id: SetupItemId; name: string; desc: string }> = [
  { id: "claude", name: "Claude", desc: "Razona, redacta y programa" },
  { id: "codex", name: "Codex", desc: "Escribe y revisa código" },
  { id: "antigravity", name: "Antigravity", desc: "Construye y prueba apps" },
  { id: "codemap", name: "Mapa de código", desc: "Ayuda a tus agentes a entender tus proyectos" },
  { id: "ollama", name: "Modelos locales", desc: "Privado y sin costo" },
];
export const REQUIRED_ITEMS: readonly SetupItemId[] = ["claude", "codex", "antigravity", "codemap"];
export const CONNECTABLE_ITEMS: readonly SetupItemId[] = ["claude", "codex", "antigravity"];
export const itemName = (id: SetupItemId) => SETUP_ITEMS.find((i) => i.id === id)!.name;

const READY_SET: readonly SetupStatus[] = ["ready", "already", "connecting", "connected"];
export const isReadyStatus = (s: SetupStatus) => READY_SET.includes(s);

/** Nominal durations of the estimate. */
export const AGENT_INSTALL_S = 90;
export const CODEMAP_INSTALL_S = 60;
/** Ollama's installation takes longer than the agents': its progress runs on twice their scale. */
export const OLLAMA_INSTALL_S = 180;
export const OLLAMA_SKIP_KEY = "savrun.arranque.ollama";

/**
 * An installer says nothing about its progress: the bar follows a curve
 * that slows down and stays below 0.9, so it never looks finished before
 * the real end.
 */
export function progressEstimate(elapsedMs: number, nominalS: number): { progress: number; phase: SetupPhase } {
  const t = Math.max(0, elapsedMs) / 1000;
  const progress = Math.min(0.9, 0.9 * (1 - Math.exp(-t / (nominalS / 2))));
  return { progress, phase: progress < 0.6 ? "download" : progress < 0.85 ? "install" : "verify" };
}

const CLASS_WORDS: ReadonlyArray<[ErrorClass, RegExp]> = [
  ["space", /espacio|space|disk full|enospc|no space/],
  ["permission", /permis|denied|access is denied|acceso denegado|eacces|eperm|uac|elevat/],
  ["network", /internet|network|\bred\b|conexi|connection|time ?out|timed ?out|tiempo|resolve|dns|enotfound|econnreset|unreachable|ssl|tls/],
];

/** The kind of an installer's failure, from its words; the first match wins. */
export function errorClass(text: string): ErrorClass {
  const lower = text.toLowerCase();
  return CLASS_WORDS.find(([, words]) => words.test(lower))?.[0] ?? "unknown";
}

export const ERROR_REASONS: Record<ErrorClass, string> = {
  network: "Se interrumpió la descarga. Revisa tu internet y vuelve a intentarlo.",
  space: "Tu equipo no tiene espacio suficiente. Libera un poco y vuelve a intentarlo.",
  permission: "Tu equipo pidió permiso para instalar y no se concedió. Al reintentar, acepta el aviso.",
  unknown: "Algo salió mal mientras lo preparábamos. Reintentar suele resolverlo.",
};

/** What "Copiar detalle" puts on the clipboard. */
export function copiedDetail(item: SetupItem): string {
  const reason = ERROR_REASONS[item.errorClass ?? "unknown"];
  return `${itemName(item.id)}: ${reason}${item.detail ? `\n${item.detail}` : ""}`;
}

/** The code-map tool's preparation, as its subsystem reports it. */
export type { CodeMapState } from "../session/backgroundJobs";
import type { CodeMapState } from "../session/backgroundJobs";

export interface SetupInputs {
  agents: Partial<Record<AgentId, AgentInfo>>;
  /** Detection answered at least once. */
  detected: boolean;
  /** The stored `agent_auth` answers. */
  auth: Partial<Record<AgentId, Record<string, unknown>>>;
  jobs: Partial<Record<AgentId, AutoJobState>>;
  codeMap: CodeMapState;
  codeMapOn: boolean;
  /** The agent whose sign-in dialog is open. */
  signingIn: AgentId | null;
  ollamaSkipped: boolean;
  /** Agents this system never installs by itself: not installed, they are left to the user. */
  manualAgents: readonly AgentId[];
  now: number;
}

const item = (id: SetupItemId, status: SetupStatus, extra: Partial<SetupItem> = {}): SetupItem => ({
  id,
  status,
  progress: isReadyStatus(status) ? 1 : 0,
  phase: null,
  errorClass: null,
  detail: null,
  ...extra,
});

const preparing = (id: SetupItemId, startedAt: number, now: number, nominalS: number): SetupItem => {
  const { progress, phase } = progressEstimate(now - startedAt, nominalS);
  return item(id, "preparing", { progress, phase });
};

const failed = (id: SetupItemId, text: string): SetupItem => item(id, "error", { errorClass: errorClass(text), detail: text });

function codeMapItem(i: SetupInputs): SetupItem {
  const s = i.codeMap;
  if (s.kind === "error") return failed("codemap", s.text);
  if (!i.codeMapOn) return item("codemap", "already");
  if (s.kind === "ready") return item("codemap", "already");
  if (s.kind === "installing") return preparing("codemap", s.startedAt, i.now, CODEMAP_INSTALL_S);
  return item("codemap", "waiting");
}

function ollamaItem(i: SetupInputs): SetupItem {
  if (i.agents.ollama?.installed) return item("ollama", "already");
  const job = i.jobs.ollama;
  if (job?.kind === "installing") return preparing("ollama", job.startedAt ?? i.now, i.now, OLLAMA_INSTALL_S);
  return item("ollama", i.ollamaSkipped ? "skipped" : "offered");
}

function agentItem(id: "claude" | "codex" | "antigravity", i: SetupInputs): SetupItem {
  const job = i.jobs[id];
  const info = i.agents[id];
  if (job?.kind === "queued") return item(id, "waiting");
  if (job?.kind === "installing") return preparing(id, job.startedAt ?? i.now, i.now, AGENT_INSTALL_S);
  // A failed install of a program that is there anyway is no failure.
  if (job?.kind === "failed" && !info?.installed) return failed(id, job.error);
  if (!i.detected || !info) return item(id, "waiting");
  if (info.installed) {
    if (i.signingIn === id) return item(id, "connecting");
    if (i.auth[id]?.loggedIn === true) return item(id, "connected");
    return item(id, job?.kind === "ok" ? "ready" : "already");
  }
  return item(id, i.manualAgents.includes(id) ? "manual" : "waiting");
}

export function setupItems(i: SetupInputs): Record<SetupItemId, SetupItem> {
  return {
    claude: agentItem("claude", i),
    codex: agentItem("codex", i),
    antigravity: agentItem("antigravity", i),
    codemap: codeMapItem(i),
    ollama: ollamaItem(i),
  };
}

export interface SetupSummary {
  ready: number;
  total: number;
  errors: number;
  busy: number;
  optBusy: boolean;
  settled: boolean;
  allReady: boolean;
  pct: number;
  label: string;
  toConnect: number;
}

const busyStatus = (s: SetupStatus) => s === "waiting" || s === "preparing";

/**
 * The required items this system can prepare: an agent installed by hand here
 * ("manual") is shown as optional and counted apart, so "{n} de {total}
 * listos" agrees with "Todo preparado" and "Tu equipo está listo".
 */
export const countedItems = (items: Record<SetupItemId, SetupItem>): SetupItem[] =>
  REQUIRED_ITEMS.map((id) => items[id]).filter((r) => r.status !== "manual");

export function summarize(items: Record<SetupItemId, SetupItem>): SetupSummary {
  const required = countedItems(items);
  const ready = required.filter((r) => isReadyStatus(r.status)).length;
  const errors = required.filter((r) => r.status === "error").length;
  const busy = required.filter((r) => busyStatus(r.status)).length;
  const optBusy = busyStatus(items.ollama.status);
  const total = required.length;
  const pct =
    required.reduce((sum, r) => sum + (isReadyStatus(r.status) ? 1 : r.status === "preparing" ? r.progress : 0), 0) / total;
  const toConnect = CONNECTABLE_ITEMS.filter((id) => items[id].status !== "connected" && items[id].status !== "manual").length;
  return {
    ready,
    total,
    errors,
    busy,
    optBusy,
    settled: busy === 0,
    allReady: ready === total && !optBusy,
    pct,
    label: `${ready} de ${total} listos`,
    toConnect,
  };
}

export type CardCase = "ready" | "optional" | "attention" | "preparing";

export interface CardView {
  case: CardCase;
  title: string;
  line: string;
  danger: boolean;
  rows: SetupItem[];
  /** The bar's fill, 0 to 1. */
  bar: number;
  closable: boolean;
  detailsLabel: string;
}

const percent = (p: number) => Math.round(p * 100);

/** The floating card that follows the set-up once the user left its screen. */
export function cardView(items: Record<SetupItemId, SetupItem>, summary: SetupSummary): CardView {
  const required = countedItems(items);
  const opt = items.ollama;
  const optionalShown = busyStatus(opt.status) || opt.status === "error";
  const rows = optionalShown ? [...required, opt] : required;
  const d = required.some((r) => busyStatus(r.status));
  const f = busyStatus(opt.status) ? opt : null;
  const u = rows.filter((r) => r.status === "error").length;
  const ready = `${summary.ready} de ${required.length} listos`;
  const requiredBar = required.reduce((s, r) => s + r.progress, 0) / required.length;
  if (!d && !f && u === 0) {
    return {
      case: "ready",
      // Only an answer that says every required item is ready titles it so.
      title: summary.ready === required.length ? "Tu equipo está listo" : ready,
      line: summary.toConnect > 0 ? "Ya puedes conectarlos con tu cuenta" : "Todos tus agentes están conectados",
      danger: false,
      rows,
      bar: requiredBar,
      closable: true,
      detailsLabel: "Ver mi equipo",
    };
  }
  if (!d && f) {
    return {
      case: "optional",
      title: `Agregando ${itemName(f.id)}`,
      line: f.status === "preparing" ? `Descargando · ${percent(f.progress)}%` : "En espera",
      danger: false,
      rows,
      bar: f.progress,
      closable: false,
      detailsLabel: "Ver detalles",
    };
  }
  if (u > 0 && !d) {
    // The code map is no agent: a card that names what failed says so.
    const failing = rows.filter((r) => r.status === "error");
    const agentsOnly = failing.every((r) => r.id !== "codemap");
    const title = agentsOnly
      ? u === 1
        ? "Un agente necesita atención"
        : `${u} agentes necesitan atención`
      : u === 1
        ? `${itemName(failing[0]!.id)} necesita atención`
        : "Algo necesita atención";
    return {
      case: "attention",
      title,
      line: ready,
      danger: true,
      rows,
      bar: requiredBar,
      closable: true,
      detailsLabel: "Revisar",
    };
  }
  return {
    case: "preparing",
    title: "Preparando agentes",
    line: u > 0 ? `${ready} · ${u} con error` : ready,
    danger: false,
    rows,
    bar: requiredBar,
    closable: false,
    detailsLabel: "Ver detalles",
  };
}

/** A row's short state on the card. */
export function cardRowState(r: SetupItem): string {
  switch (r.status) {
    case "waiting":
      return "En espera";
    case "preparing":
      return `${percent(r.progress)}%`;
    case "connecting":
      return "Conectando…";
    case "connected":
      return "Conectado";
    case "error":
      return "No se pudo";
    case "manual":
      return "No instalado";
    case "offered":
    case "skipped":
      return "Sin agregar";
    default:
      return "Listo";
  }
}

export const PHASE_TEXT: Record<SetupPhase, string> = { download: "Descargando", install: "Instalando", verify: "Verificando" };

/** A row's status line on the set-up and done screens. */
export function statusLine(r: SetupItem): string {
  const connectable = CONNECTABLE_ITEMS.includes(r.id);
  switch (r.status) {
    case "waiting":
      return "En espera";
    case "preparing":
      return `${r.phase ? PHASE_TEXT[r.phase] : "Preparando"} · ${percent(r.progress)}%`;
    case "ready":
      return connectable ? "Listo para conectar" : "Listo";
    case "already":
      return connectable ? "Ya estaba listo · falta conectar" : "Ya estaba listo";
    case "error":
      return "No se pudo preparar";
    case "connecting":
      return "Confirma en tu navegador para terminar";
    case "connected":
      return "Usará tu suscripción";
    case "offered":
      return "Funcionan con Ollama, sin salir de tu equipo";
    case "skipped":
      return "Puedes agregarlos después desde Ajustes";
    case "manual":
      return "Instálalo desde su sitio oficial cuando quieras; no hace falta para continuar";
  }
}
