/**
 * Each file of a Dornell project checked by itself, key by key in the order
 * the format gives: project.json, agents, capabilities, policies, skills and
 * workflows. Rules across files are contrato.ts's.
 */
import { falla, type Ruta } from "./report";
import {
  booleano,
  campo,
  en,
  enteroEn,
  hasOwn,
  lista,
  objeto,
  objetoCon,
  repositorio,
  rutaSegura,
  sha256,
  slug,
  texto,
  unoDe,
  version,
  type Objeto,
} from "./format";
import type {
  AgenteDornell,
  CapacidadDornell,
  EsquemaRegistro,
  FlujoDornell,
  PoliticaDornell,
  ProyectoDornell,
  SkillDornell,
} from "./types";

const ROOT: Ruta = [];
const MAX_SAFE = Number.MAX_SAFE_INTEGER;

export function revisarProyecto(value: unknown): ProyectoDornell {
  const p = objetoCon(
    value,
    ROOT,
    ["schema_version", "id", "tenant", "name", "version", "repository", "agents", "shared", "migration_paths"],
    ["workflows"],
  );
  unoDe(p.schema_version, ["schema_version"], ["pelmora.project/v1"], "UNSUPPORTED_SCHEMA");
  slug(p.id, ["id"]);
  slug(p.tenant, ["tenant"]);
  texto(p.name, ["name"]);
  version(p.version, ["version"]);
  repositorio(p.repository, ["repository"]);
  const agents = lista(p.agents, ["agents"], rutaSegura);
  if (agents.length === 0) falla("AGENTS_REQUIRED", ["agents"]);
  const shared = objetoCon(p.shared, ["shared"], ["capabilities", "policies", "skills"]);
  for (const k of Object.keys(shared)) lista(shared[k], ["shared", k], rutaSegura);
  lista(p.migration_paths, ["migration_paths"], rutaSegura);
  if (hasOwn(p, "workflows")) lista(p.workflows, ["workflows"], rutaSegura);
  return p as unknown as ProyectoDornell;
}

const AGENT_KEYS = [
  "schema_version",
  "id",
  "name",
  "version",
  "purpose",
  "audience",
  "mission",
  "capabilities",
  "skills",
  "policy",
  "cadences",
  "memory",
];

/** Whether a time-zone name is one of the platform's IANA names, letter case aside. */
export function zonaHorariaConocida(name: string): boolean {
  // Offsets such as "+01:00" are accepted by newer engines but are no IANA names.
  if (/^[+-]/.test(name)) return false;
  try {
    new Intl.DateTimeFormat("en-US", { timeZone: name });
    return true;
  } catch {
    return false;
  }
}

function revisarCadencia(value: unknown, ruta: Ruta): void {
  const c = objetoCon(value, ruta, ["id", "capability", "timezone", "schedule", "enabled"]);
  slug(c.id, en(ruta, "id"));
  slug(c.capability, en(ruta, "capability"));
  texto(c.schedule, en(ruta, "schedule"));
  const zone = texto(c.timezone, en(ruta, "timezone"));
  if (!zonaHorariaConocida(zone)) falla("INVALID_TIMEZONE", en(ruta, "timezone"), { valor: zone });
  booleano(c.enabled, en(ruta, "enabled"), "INVALID_CADENCE");
}

const DECISIONS = ["maintain", "adjust", "stop", "wait", "escalate"] as const;
const BOOLEAN_LOOP = { permitidos: [true, false] };

function revisarBucle(value: unknown, ruta: Ruta, agentCapabilities: readonly string[], adaptationEnabled: boolean): void {
  const l = objetoCon(value, ruta, [
    "id",
    "kind",
    "signals",
    "decisions",
    "capabilities",
    "approval_required",
    "review",
    "operable",
  ]);
  slug(l.id, en(ruta, "id"));
  unoDe(l.kind, en(ruta, "kind"), ["operational", "technical"], "INVALID_FEEDBACK_LOOP");
  unoDe(l.review, en(ruta, "review"), ["cadence", "event", "cadence_and_event"], "INVALID_FEEDBACK_LOOP");
  booleano(l.operable, en(ruta, "operable"), "INVALID_FEEDBACK_LOOP", BOOLEAN_LOOP);
  const approval = booleano(l.approval_required, en(ruta, "approval_required"), "INVALID_FEEDBACK_LOOP", BOOLEAN_LOOP);
  const signals = lista(l.signals, en(ruta, "signals"), (s, at) => texto(s, at, 200));
  if (signals.length === 0) falla("FEEDBACK_LOOP_WITHOUT_SIGNAL", en(ruta, "signals"));
  const decisions = lista(l.decisions, en(ruta, "decisions"), (d, at) =>
    unoDe(d, at, DECISIONS, "INVALID_FEEDBACK_DECISION", false),
  );
  const covers =
    decisions.includes("wait") && decisions.includes("escalate") && decisions.some((d) => d === "maintain" || d === "adjust" || d === "stop");
  if (!covers) falla("FEEDBACK_LOOP_WITHOUT_DECISION", en(ruta, "decisions"));
  const capabilities = lista(l.capabilities, en(ruta, "capabilities"), slug);
  capabilities.forEach((c, i) => {
    if (!agentCapabilities.includes(c)) falla("FEEDBACK_CAPABILITY_OUTSIDE_AGENT", en(ruta, "capabilities", i), { referencia: c });
  });
  if (!adaptationEnabled && (decisions.includes("adjust") || decisions.includes("stop")) && approval !== true) {
    falla("ADJUST_REQUIRES_HUMAN_APPROVAL", en(ruta, "approval_required"), { valor: approval });
  }
}

function revisarRetro(value: unknown, agentCapabilities: readonly string[]): void {
  const ruta: Ruta = ["feedback"];
  const f = objetoCon(value, ruta, ["contract", "discovery", "contract_digest", "adaptation", "loops"]);
  if (f.contract !== "pelmora.feedback/v1") falla("UNSUPPORTED_FEEDBACK_CONTRACT", en(ruta, "contract"), { valor: f.contract });
  const discovery = rutaSegura(f.discovery, en(ruta, "discovery"));
  if (!discovery.endsWith(".json")) falla("INVALID_FEEDBACK_DISCOVERY", en(ruta, "discovery"), { valor: discovery });
  sha256(f.contract_digest, en(ruta, "contract_digest"));
  const a = objetoCon(f.adaptation, en(ruta, "adaptation"), ["enabled", "requested"]);
  const enabled = booleano(a.enabled, en(ruta, "adaptation", "enabled"), "INVALID_FEEDBACK");
  booleano(a.requested, en(ruta, "adaptation", "requested"), "INVALID_FEEDBACK");
  const loops = lista(
    f.loops,
    en(ruta, "loops"),
    (l, at) => {
      revisarBucle(l, at, agentCapabilities, enabled);
      return l as Objeto;
    },
    20,
  );
  if (loops.length === 0) falla("FEEDBACK_LOOP_REQUIRED", en(ruta, "loops"));
  const seen = new Set<unknown>();
  loops.forEach((l, i) => {
    if (seen.has(l.id)) falla("DUPLICATE_ID", en(ruta, "loops", i, "id"), { valor: l.id });
    seen.add(l.id);
  });
}

export function revisarAgente(value: unknown): AgenteDornell {
  const a = objeto(value, ROOT);
  // The schema version decides the key set before the keys are checked.
  const v2 = campo(a, "schema_version") === "pelmora.agent/v2";
  objetoCon(a, ROOT, v2 ? [...AGENT_KEYS, "feedback"] : AGENT_KEYS);
  unoDe(a.schema_version, ["schema_version"], ["pelmora.agent/v1", "pelmora.agent/v2"], "UNSUPPORTED_SCHEMA");
  slug(a.id, ["id"]);
  version(a.version, ["version"]);
  texto(a.name, ["name"]);
  texto(a.mission, ["mission"], 2000);
  unoDe(a.purpose, ["purpose"], ["operational", "commercial"], "INVALID_PROFILE");
  unoDe(a.audience, ["audience"], ["internal", "public", "customer"], "INVALID_PROFILE");
  const capabilities = lista(a.capabilities, ["capabilities"], slug);
  lista(a.skills, ["skills"], slug);
  slug(a.policy, ["policy"]);
  lista(a.cadences, ["cadences"], (c, at) => revisarCadencia(c, at));
  const m = objetoCon(a.memory, ["memory"], ["mode", "retention_days"]);
  unoDe(m.mode, ["memory", "mode"], ["session", "reviewed"], "INVALID_MEMORY_POLICY");
  const days = m.retention_days;
  if (!Number.isInteger(days) || (days as number) < 1 || (days as number) > 365) {
    falla("INVALID_MEMORY_POLICY", ["memory", "retention_days"], { valor: days });
  }
  if (v2) revisarRetro(a.feedback, capabilities);
  return a as unknown as AgenteDornell;
}

/** How a schema of records is checked: a capability's input, or a worker's input and output. */
interface ReglasEsquema {
  llaves: readonly string[];
  cerrado: "INVALID_INPUT_SCHEMA" | "INVALID_RECORD_SCHEMA";
  propiedadesNoObjeto: "INVALID_INPUT_SCHEMA" | "INVALID_OBJECT";
  maxRequeridos: number;
  propiedad: (p: Objeto, ruta: Ruta) => void;
}

function revisarEsquema(value: unknown, ruta: Ruta, reglas: ReglasEsquema): EsquemaRegistro {
  const s = objetoCon(value, ruta, reglas.llaves);
  if (s.type !== "object" || s.additionalProperties !== false) falla(reglas.cerrado, ruta);
  const at = en(ruta, "properties");
  const properties = s.properties;
  if (typeof properties !== "object" || properties === null || Array.isArray(properties)) {
    if (reglas.propiedadesNoObjeto === "INVALID_OBJECT") falla("INVALID_OBJECT", at, { valor: properties });
    falla(reglas.cerrado, at);
  }
  const names = Object.keys(properties);
  if (names.length > 20) falla(reglas.cerrado, at, { valor: names.length });
  const required = lista(s.required, en(ruta, "required"), slug, reglas.maxRequeridos);
  for (const name of names) {
    slug(name, en(at, name));
    const p = objetoCon((properties as Objeto)[name], en(at, name), ["type"], ["maxLength", "minimum", "maximum"]);
    reglas.propiedad(p, en(at, name));
  }
  required.forEach((name, i) => {
    if (!hasOwn(properties, name)) falla(reglas.cerrado, en(ruta, "required", i), { valor: name });
  });
  return s as unknown as EsquemaRegistro;
}

const ESQUEMA_DE_ENTRADA: ReglasEsquema = {
  llaves: ["type", "additionalProperties", "properties", "required"],
  cerrado: "INVALID_INPUT_SCHEMA",
  propiedadesNoObjeto: "INVALID_INPUT_SCHEMA",
  maxRequeridos: 100,
  propiedad(p, ruta) {
    if (p.type !== "string" && p.type !== "boolean" && p.type !== "integer") {
      falla("UNSUPPORTED_INPUT_TYPE", en(ruta, "type"), { valor: p.type });
    }
    for (const bound of ["maxLength", "minimum", "maximum"]) {
      if (hasOwn(p, bound) && !Number.isFinite(p[bound])) falla("INVALID_BOUND", en(ruta, bound), { valor: p[bound] });
    }
  },
};

const ESQUEMA_DE_WORKER: ReglasEsquema = {
  llaves: ["type", "properties", "required", "additionalProperties"],
  cerrado: "INVALID_RECORD_SCHEMA",
  propiedadesNoObjeto: "INVALID_OBJECT",
  maxRequeridos: 20,
  propiedad(p, ruta) {
    if (p.type !== "string" && p.type !== "integer" && p.type !== "boolean") {
      falla("INVALID_RECORD_SCHEMA", en(ruta, "type"), { valor: p.type });
    }
    if (p.type === "string") enteroEn(campo(p, "maxLength"), en(ruta, "maxLength"), 1, 10_000);
    if (p.type === "integer") {
      const minimum = enteroEn(campo(p, "minimum"), en(ruta, "minimum"), -MAX_SAFE, MAX_SAFE);
      enteroEn(campo(p, "maximum"), en(ruta, "maximum"), minimum, MAX_SAFE);
    }
  },
};

const PRINCIPALS = ["anonymous", "customer", "human", "service"] as const;

export function revisarCapacidad(value: unknown): CapacidadDornell {
  const c = objetoCon(value, ROOT, [
    "id",
    "version",
    "description",
    "effect",
    "principals",
    "data_class",
    "approval",
    "input",
    "handler",
  ]);
  slug(c.id, ["id"]);
  version(c.version, ["version"]);
  texto(c.description, ["description"]);
  slug(c.handler, ["handler"]);
  unoDe(c.effect, ["effect"], ["read", "write"], "INVALID_CAPABILITY");
  const dataClass = unoDe(c.data_class, ["data_class"], ["public", "private"], "INVALID_CAPABILITY");
  unoDe(c.approval, ["approval"], ["none", "review"], "INVALID_CAPABILITY");
  const principals = lista(c.principals, ["principals"], (p, at) => unoDe(p, at, PRINCIPALS, "INVALID_PRINCIPAL", false));
  if (principals.length === 0 || (dataClass === "private" && principals.includes("anonymous"))) {
    falla("UNSAFE_PUBLIC_CAPABILITY", ["principals"], { valor: c.principals });
  }
  revisarEsquema(c.input, ["input"], ESQUEMA_DE_ENTRADA);
  return c as unknown as CapacidadDornell;
}

export function revisarPolitica(value: unknown): PoliticaDornell {
  const p = objetoCon(value, ROOT, ["id", "version", "default", "allowed_capabilities", "max_calls_per_run", "coverage"]);
  slug(p.id, ["id"]);
  version(p.version, ["version"]);
  lista(p.allowed_capabilities, ["allowed_capabilities"], slug);
  unoDe(p.default, ["default"], ["deny"], "INVALID_POLICY");
  unoDe(p.coverage, ["coverage"], ["gateway_only", "runtime_full"], "INVALID_POLICY");
  const calls = p.max_calls_per_run;
  if (!Number.isInteger(calls) || (calls as number) < 1 || (calls as number) > 50) {
    falla("INVALID_POLICY", ["max_calls_per_run"], { valor: calls });
  }
  return p as unknown as PoliticaDornell;
}

// "---", "name: <name>", "description: <up to the line's end>", a line that begins with "---"; LF or CR LF.
const SKILL_HEADER = /^---\r?\nname: ([a-z][a-z0-9-]*)\r?\ndescription: ([^\n]+)\n---[^\n]*\n/;

export function revisarSkill(text: string, path: string): SkillDornell {
  const header = SKILL_HEADER.exec(text);
  if (!header || header[2]!.length > 1024) falla("INVALID_SKILL", ROOT);
  return { id: header[1]!, content: text, path };
}

const LIMITS: ReadonlyArray<[string, number]> = [
  ["max_tasks", 20],
  ["max_tool_calls", 50],
  ["max_cost_microusd", 100_000_000],
  ["max_step_cost_microusd", 0], // up to the workflow's max_cost_microusd
  ["timeout_ms", 300_000],
];

/** A workflow's own checks; agents are resolved against the project afterwards. */
export function revisarFlujo(value: unknown): FlujoDornell {
  const w = objetoCon(
    value,
    ROOT,
    ["schema_version", "id", "version", "director", "workers", "qa", "limits", "evaluation"],
    ["publication"],
  );
  if (hasOwn(w, "publication")) {
    const pub = objetoCon(w.publication, ["publication"], ["backend", "destination", "require_qa"]);
    for (const [k, allowed] of [
      ["backend", "postgresql"],
      ["destination", "project_result_store"],
      ["require_qa", true],
    ] as const) {
      if (pub[k] !== allowed) falla("UNSUPPORTED_PUBLICATION_CONTRACT", ["publication", k], { valor: pub[k], permitidos: [allowed] });
    }
  }
  if (w.schema_version !== "pelmora.workflow/v1") falla("UNSUPPORTED_WORKFLOW_SCHEMA", ["schema_version"], { valor: w.schema_version });
  slug(w.id, ["id"]);
  version(w.version, ["version"]);
  const director = slug(w.director, ["director"]);
  const workers = lista(
    w.workers,
    ["workers"],
    (x, at) => {
      const k = objetoCon(x, at, ["id", "agent", "capabilities", "input", "output"]);
      slug(k.id, en(at, "id"));
      slug(k.agent, en(at, "agent"));
      lista(k.capabilities, en(at, "capabilities"), slug);
      revisarEsquema(k.input, en(at, "input"), ESQUEMA_DE_WORKER);
      revisarEsquema(k.output, en(at, "output"), ESQUEMA_DE_WORKER);
      return k as { id: string; agent: string };
    },
    10,
  );
  if (workers.length === 0) falla("INVALID_WORKERS", ["workers"]);
  const ids = new Set<string>();
  workers.forEach((k, i) => {
    if (ids.has(k.id)) falla("INVALID_WORKERS", ["workers", i, "id"], { valor: k.id });
    ids.add(k.id);
  });
  const qa = objetoCon(w.qa, ["qa"], ["agent", "required_checks", "max_revisions"]);
  const qaAgent = slug(qa.agent, ["qa", "agent"]);
  const checks = lista(qa.required_checks, ["qa", "required_checks"], slug, 20);
  if (checks.length === 0) falla("QA_CHECKS_REQUIRED", ["qa", "required_checks"]);
  enteroEn(qa.max_revisions, ["qa", "max_revisions"], 0, 3);
  if (qaAgent === director || workers.some((k) => k.agent === qaAgent)) {
    falla("QA_MUST_BE_INDEPENDENT", ["qa", "agent"], { valor: qaAgent });
  }
  const asDirector = workers.findIndex((k) => k.agent === director);
  if (asDirector >= 0) falla("DIRECTOR_CANNOT_BE_WORKER", ["workers", asDirector, "agent"], { valor: director });
  const limits = objetoCon(w.limits, ["limits"], [...LIMITS.map(([k]) => k), "max_depth"]);
  let maxCost = 0;
  for (const [k, max] of LIMITS) {
    const n = enteroEn(limits[k], ["limits", k], k === "max_tool_calls" ? 0 : 1, k === "max_step_cost_microusd" ? maxCost : max);
    if (k === "max_cost_microusd") maxCost = n;
  }
  if (limits.max_depth !== 1) falla("UNSUPPORTED_DELEGATION_DEPTH", ["limits", "max_depth"], { valor: limits.max_depth });
  const ev = objetoCon(w.evaluation, ["evaluation"], ["min_pass_rate", "max_cost_microusd", "max_latency_ms"]);
  const rate = ev.min_pass_rate;
  if (typeof rate !== "number" || !Number.isFinite(rate) || rate < 0 || rate > 1) {
    falla("INVALID_EVAL_THRESHOLD", ["evaluation", "min_pass_rate"], { valor: rate });
  }
  enteroEn(ev.max_cost_microusd, ["evaluation", "max_cost_microusd"], 1, 100_000_000);
  enteroEn(ev.max_latency_ms, ["evaluation", "max_latency_ms"], 1, 300_000);
  return w as unknown as FlujoDornell;
}
