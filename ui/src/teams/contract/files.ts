/**
 * Each file of a Dornell project checked by itself, key by key in the order
 * the format gives: project.json, agents, capabilities, policies, skills and
 * workflows. Rules across files are contrato.ts's.
 */
import { falla, type Path } from "./report";
import {
  boolean,
  field,
  en,
  integerIn,
  listOf,
  object,
  objectWith,
  repository,
  safePath,
  sha256,
  slug,
  texto,
  oneOf,
  version,
  type Objeto,
} from "./format";
import type {
  DornellAgent,
  DornellCapability,
  RecordSchema,
  DornellFlow,
  DornellPolicy,
  DornellProject,
  SkillDornell,
} from "./types";

const ROOT: Path = [];
const MAX_SAFE = Number.MAX_SAFE_INTEGER;

export function checkProject(value: unknown): DornellProject {
  const p = objectWith(
    value,
    ROOT,
    ["schema_version", "id", "tenant", "name", "version", "repository", "agents", "shared", "migration_paths"],
    ["workflows"],
  );
  oneOf(p.schema_version, ["schema_version"], ["pelmora.project/v1"], "UNSUPPORTED_SCHEMA");
  slug(p.id, ["id"]);
  slug(p.tenant, ["tenant"]);
  texto(p.name, ["name"]);
  version(p.version, ["version"]);
  repository(p.repository, ["repository"]);
  const agents = listOf(p.agents, ["agents"], safePath);
  if (agents.length === 0) falla("AGENTS_REQUIRED", ["agents"]);
  const shared = objectWith(p.shared, ["shared"], ["capabilities", "policies", "skills"]);
  for (const k of Object.keys(shared)) listOf(shared[k], ["shared", k], safePath);
  listOf(p.migration_paths, ["migration_paths"], safePath);
  if (Object.hasOwn(p, "workflows")) listOf(p.workflows, ["workflows"], safePath);
  return p as unknown as DornellProject;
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
export function knownTimeZone(name: string): boolean {
  // Offsets such as "+01:00" are accepted by newer engines but are no IANA names.
  if (/^[+-]/.test(name)) return false;
  try {
    new Intl.DateTimeFormat("en-US", { timeZone: name });
    return true;
  } catch {
    return false;
  }
}

function checkCadence(value: unknown, path: Path): void {
  const c = objectWith(value, path, ["id", "capability", "timezone", "schedule", "enabled"]);
  slug(c.id, en(path, "id"));
  slug(c.capability, en(path, "capability"));
  texto(c.schedule, en(path, "schedule"));
  const zone = texto(c.timezone, en(path, "timezone"));
  if (!knownTimeZone(zone)) falla("INVALID_TIMEZONE", en(path, "timezone"), { valor: zone });
  boolean(c.enabled, en(path, "enabled"), "INVALID_CADENCE");
}

const DECISIONS = ["maintain", "adjust", "stop", "wait", "escalate"] as const;
const BOOLEAN_LOOP = { permitidos: [true, false] };

function checkLoop(value: unknown, path: Path, agentCapabilities: readonly string[], adaptationEnabled: boolean): void {
  const l = objectWith(value, path, [
    "id",
    "kind",
    "signals",
    "decisions",
    "capabilities",
    "approval_required",
    "review",
    "operable",
  ]);
  slug(l.id, en(path, "id"));
  oneOf(l.kind, en(path, "kind"), ["operational", "technical"], "INVALID_FEEDBACK_LOOP");
  oneOf(l.review, en(path, "review"), ["cadence", "event", "cadence_and_event"], "INVALID_FEEDBACK_LOOP");
  boolean(l.operable, en(path, "operable"), "INVALID_FEEDBACK_LOOP", BOOLEAN_LOOP);
  const approval = boolean(l.approval_required, en(path, "approval_required"), "INVALID_FEEDBACK_LOOP", BOOLEAN_LOOP);
  const signals = listOf(l.signals, en(path, "signals"), (s, at) => texto(s, at, 200));
  if (signals.length === 0) falla("FEEDBACK_LOOP_WITHOUT_SIGNAL", en(path, "signals"));
  const decisions = listOf(l.decisions, en(path, "decisions"), (d, at) =>
    oneOf(d, at, DECISIONS, "INVALID_FEEDBACK_DECISION", false),
  );
  const covers =
    decisions.includes("wait") && decisions.includes("escalate") && decisions.some((d) => d === "maintain" || d === "adjust" || d === "stop");
  if (!covers) falla("FEEDBACK_LOOP_WITHOUT_DECISION", en(path, "decisions"));
  const capabilities = listOf(l.capabilities, en(path, "capabilities"), slug);
  capabilities.forEach((c, i) => {
    if (!agentCapabilities.includes(c)) falla("FEEDBACK_CAPABILITY_OUTSIDE_AGENT", en(path, "capabilities", i), { referencia: c });
  });
  if (!adaptationEnabled && (decisions.includes("adjust") || decisions.includes("stop")) && approval !== true) {
    falla("ADJUST_REQUIRES_HUMAN_APPROVAL", en(path, "approval_required"), { valor: approval });
  }
}

function checkRetro(value: unknown, agentCapabilities: readonly string[]): void {
  const path: Path = ["feedback"];
  const f = objectWith(value, path, ["contract", "discovery", "contract_digest", "adaptation", "loops"]);
  if (f.contract !== "pelmora.feedback/v1") falla("UNSUPPORTED_FEEDBACK_CONTRACT", en(path, "contract"), { valor: f.contract });
  const discovery = safePath(f.discovery, en(path, "discovery"));
  if (!discovery.endsWith(".json")) falla("INVALID_FEEDBACK_DISCOVERY", en(path, "discovery"), { valor: discovery });
  sha256(f.contract_digest, en(path, "contract_digest"));
  const a = objectWith(f.adaptation, en(path, "adaptation"), ["enabled", "requested"]);
  const enabled = boolean(a.enabled, en(path, "adaptation", "enabled"), "INVALID_FEEDBACK");
  boolean(a.requested, en(path, "adaptation", "requested"), "INVALID_FEEDBACK");
  const loops = listOf(
    f.loops,
    en(path, "loops"),
    (l, at) => {
      checkLoop(l, at, agentCapabilities, enabled);
      return l as Objeto;
    },
    20,
  );
  if (loops.length === 0) falla("FEEDBACK_LOOP_REQUIRED", en(path, "loops"));
  const seen = new Set<unknown>();
  loops.forEach((l, i) => {
    if (seen.has(l.id)) falla("DUPLICATE_ID", en(path, "loops", i, "id"), { valor: l.id });
    seen.add(l.id);
  });
}

export function checkAgent(value: unknown): DornellAgent {
  const a = object(value, ROOT);
  // The schema version decides the key set before the keys are checked.
  const v2 = field(a, "schema_version") === "pelmora.agent/v2";
  objectWith(a, ROOT, v2 ? [...AGENT_KEYS, "feedback"] : AGENT_KEYS);
  oneOf(a.schema_version, ["schema_version"], ["pelmora.agent/v1", "pelmora.agent/v2"], "UNSUPPORTED_SCHEMA");
  slug(a.id, ["id"]);
  version(a.version, ["version"]);
  texto(a.name, ["name"]);
  texto(a.mission, ["mission"], 2000);
  oneOf(a.purpose, ["purpose"], ["operational", "commercial"], "INVALID_PROFILE");
  oneOf(a.audience, ["audience"], ["internal", "public", "customer"], "INVALID_PROFILE");
  const capabilities = listOf(a.capabilities, ["capabilities"], slug);
  listOf(a.skills, ["skills"], slug);
  slug(a.policy, ["policy"]);
  listOf(a.cadences, ["cadences"], (c, at) => checkCadence(c, at));
  const m = objectWith(a.memory, ["memory"], ["mode", "retention_days"]);
  oneOf(m.mode, ["memory", "mode"], ["session", "reviewed"], "INVALID_MEMORY_POLICY");
  const days = m.retention_days;
  if (!Number.isInteger(days) || (days as number) < 1 || (days as number) > 365) {
    falla("INVALID_MEMORY_POLICY", ["memory", "retention_days"], { valor: days });
  }
  if (v2) checkRetro(a.feedback, capabilities);
  return a as unknown as DornellAgent;
}

/** How a schema of records is checked: a capability's input, or a worker's input and output. */
interface SchemaRules {
  llaves: readonly string[];
  cerrado: "INVALID_INPUT_SCHEMA" | "INVALID_RECORD_SCHEMA";
  propiedadesNoObjeto: "INVALID_INPUT_SCHEMA" | "INVALID_OBJECT";
  maxRequeridos: number;
  propiedad: (p: Objeto, path: Path) => void;
}

function checkSchema(value: unknown, path: Path, rules: SchemaRules): RecordSchema {
  const s = objectWith(value, path, rules.llaves);
  if (s.type !== "object" || s.additionalProperties !== false) falla(rules.cerrado, path);
  const at = en(path, "properties");
  const properties = s.properties;
  if (typeof properties !== "object" || properties === null || Array.isArray(properties)) {
    if (rules.propiedadesNoObjeto === "INVALID_OBJECT") falla("INVALID_OBJECT", at, { valor: properties });
    falla(rules.cerrado, at);
  }
  const names = Object.keys(properties);
  if (names.length > 20) falla(rules.cerrado, at, { valor: names.length });
  const required = listOf(s.required, en(path, "required"), slug, rules.maxRequeridos);
  for (const name of names) {
    slug(name, en(at, name));
    const p = objectWith((properties as Objeto)[name], en(at, name), ["type"], ["maxLength", "minimum", "maximum"]);
    rules.propiedad(p, en(at, name));
  }
  required.forEach((name, i) => {
    if (!Object.hasOwn(properties, name)) falla(rules.cerrado, en(path, "required", i), { valor: name });
  });
  return s as unknown as RecordSchema;
}

const ENTRY_SCHEMA: SchemaRules = {
  llaves: ["type", "additionalProperties", "properties", "required"],
  cerrado: "INVALID_INPUT_SCHEMA",
  propiedadesNoObjeto: "INVALID_INPUT_SCHEMA",
  maxRequeridos: 100,
  propiedad(p, path) {
    if (p.type !== "string" && p.type !== "boolean" && p.type !== "integer") {
      falla("UNSUPPORTED_INPUT_TYPE", en(path, "type"), { valor: p.type });
    }
    for (const bound of ["maxLength", "minimum", "maximum"]) {
      if (Object.hasOwn(p, bound) && !Number.isFinite(p[bound])) falla("INVALID_BOUND", en(path, bound), { valor: p[bound] });
    }
  },
};

const WORKER_SCHEMA: SchemaRules = {
  llaves: ["type", "properties", "required", "additionalProperties"],
  cerrado: "INVALID_RECORD_SCHEMA",
  propiedadesNoObjeto: "INVALID_OBJECT",
  maxRequeridos: 20,
  propiedad(p, path) {
    if (p.type !== "string" && p.type !== "integer" && p.type !== "boolean") {
      falla("INVALID_RECORD_SCHEMA", en(path, "type"), { valor: p.type });
    }
    if (p.type === "string") integerIn(field(p, "maxLength"), en(path, "maxLength"), 1, 10_000);
    if (p.type === "integer") {
      const minimum = integerIn(field(p, "minimum"), en(path, "minimum"), -MAX_SAFE, MAX_SAFE);
      integerIn(field(p, "maximum"), en(path, "maximum"), minimum, MAX_SAFE);
    }
  },
};

const PRINCIPALS = ["anonymous", "customer", "human", "service"] as const;

export function checkCapability(value: unknown): DornellCapability {
  const c = objectWith(value, ROOT, [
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
  oneOf(c.effect, ["effect"], ["read", "write"], "INVALID_CAPABILITY");
  const dataClass = oneOf(c.data_class, ["data_class"], ["public", "private"], "INVALID_CAPABILITY");
  oneOf(c.approval, ["approval"], ["none", "review"], "INVALID_CAPABILITY");
  const principals = listOf(c.principals, ["principals"], (p, at) => oneOf(p, at, PRINCIPALS, "INVALID_PRINCIPAL", false));
  if (principals.length === 0 || (dataClass === "private" && principals.includes("anonymous"))) {
    falla("UNSAFE_PUBLIC_CAPABILITY", ["principals"], { valor: c.principals });
  }
  checkSchema(c.input, ["input"], ENTRY_SCHEMA);
  return c as unknown as DornellCapability;
}

export function checkPolicy(value: unknown): DornellPolicy {
  const p = objectWith(value, ROOT, ["id", "version", "default", "allowed_capabilities", "max_calls_per_run", "coverage"]);
  slug(p.id, ["id"]);
  version(p.version, ["version"]);
  listOf(p.allowed_capabilities, ["allowed_capabilities"], slug);
  oneOf(p.default, ["default"], ["deny"], "INVALID_POLICY");
  oneOf(p.coverage, ["coverage"], ["gateway_only", "runtime_full"], "INVALID_POLICY");
  const calls = p.max_calls_per_run;
  if (!Number.isInteger(calls) || (calls as number) < 1 || (calls as number) > 50) {
    falla("INVALID_POLICY", ["max_calls_per_run"], { valor: calls });
  }
  return p as unknown as DornellPolicy;
}

// "---", "name: <name>", "description: <up to the line's end>", a line that begins with "---"; LF or CR LF.
const SKILL_HEADER = /^---\r?\nname: ([a-z][a-z0-9-]*)\r?\ndescription: ([^\n]+)\n---[^\n]*\n/;

export function checkSkill(text: string, path: string): SkillDornell {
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
export function checkFlow(value: unknown): DornellFlow {
  const w = objectWith(
    value,
    ROOT,
    ["schema_version", "id", "version", "director", "workers", "qa", "limits", "evaluation"],
    ["publication"],
  );
  if (Object.hasOwn(w, "publication")) {
    const pub = objectWith(w.publication, ["publication"], ["backend", "destination", "require_qa"]);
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
  const workers = listOf(
    w.workers,
    ["workers"],
    (x, at) => {
      const k = objectWith(x, at, ["id", "agent", "capabilities", "input", "output"]);
      slug(k.id, en(at, "id"));
      slug(k.agent, en(at, "agent"));
      listOf(k.capabilities, en(at, "capabilities"), slug);
      checkSchema(k.input, en(at, "input"), WORKER_SCHEMA);
      checkSchema(k.output, en(at, "output"), WORKER_SCHEMA);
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
  const qa = objectWith(w.qa, ["qa"], ["agent", "required_checks", "max_revisions"]);
  const qaAgent = slug(qa.agent, ["qa", "agent"]);
  const checks = listOf(qa.required_checks, ["qa", "required_checks"], slug, 20);
  if (checks.length === 0) falla("QA_CHECKS_REQUIRED", ["qa", "required_checks"]);
  integerIn(qa.max_revisions, ["qa", "max_revisions"], 0, 3);
  if (qaAgent === director || workers.some((k) => k.agent === qaAgent)) {
    falla("QA_MUST_BE_INDEPENDENT", ["qa", "agent"], { valor: qaAgent });
  }
  const asDirector = workers.findIndex((k) => k.agent === director);
  if (asDirector >= 0) falla("DIRECTOR_CANNOT_BE_WORKER", ["workers", asDirector, "agent"], { valor: director });
  const limits = objectWith(w.limits, ["limits"], [...LIMITS.map(([k]) => k), "max_depth"]);
  let maxCost = 0;
  for (const [k, max] of LIMITS) {
    const n = integerIn(limits[k], ["limits", k], k === "max_tool_calls" ? 0 : 1, k === "max_step_cost_microusd" ? maxCost : max);
    if (k === "max_cost_microusd") maxCost = n;
  }
  if (limits.max_depth !== 1) falla("UNSUPPORTED_DELEGATION_DEPTH", ["limits", "max_depth"], { valor: limits.max_depth });
  const ev = objectWith(w.evaluation, ["evaluation"], ["min_pass_rate", "max_cost_microusd", "max_latency_ms"]);
  const rate = ev.min_pass_rate;
  if (typeof rate !== "number" || !Number.isFinite(rate) || rate < 0 || rate > 1) {
    falla("INVALID_EVAL_THRESHOLD", ["evaluation", "min_pass_rate"], { valor: rate });
  }
  integerIn(ev.max_cost_microusd, ["evaluation", "max_cost_microusd"], 1, 100_000_000);
  integerIn(ev.max_latency_ms, ["evaluation", "max_latency_ms"], 1, 300_000);
  return w as unknown as DornellFlow;
}
