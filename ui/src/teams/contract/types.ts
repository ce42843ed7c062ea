/**
 * The records of an accepted Dornell project, as the validator answers them
 * and as a team version stores them.
 */
import type { InformeDeFallo } from "./report";

export type { InformeDeFallo } from "./report";

/** A map from relative path to the text of that file. */
export type Set = Record<string, unknown>;

export interface SchemaProperty {
  type: "string" | "integer" | "boolean";
  maxLength?: number;
  minimum?: number;
  maximum?: number;
}

/** A worker's input or output, and a capability's input. */
export interface RecordSchema {
  type: "object";
  properties: Record<string, SchemaProperty>;
  required: string[];
  additionalProperties: false;
}

export interface Cadence {
  id: string;
  capability: string;
  timezone: string;
  schedule: string;
  enabled: boolean;
}

export interface RetroLoop {
  id: string;
  kind: "operational" | "technical";
  signals: string[];
  decisions: string[];
  capabilities: string[];
  approval_required: boolean;
  review: "cadence" | "event" | "cadence_and_event";
  operable: boolean;
}

export interface Feedback {
  contract: "pelmora.feedback/v1";
  discovery: string;
  contract_digest: string;
  adaptation: { enabled: boolean; requested: boolean };
  loops: RetroLoop[];
}

export interface DornellAgent {
  schema_version: "pelmora.agent/v1" | "pelmora.agent/v2";
  id: string;
  name: string;
  version: string;
  purpose: "operational" | "commercial";
  audience: "internal" | "public" | "customer";
  mission: string;
  capabilities: string[];
  skills: string[];
  policy: string;
  cadences: Cadence[];
  memory: { mode: "session" | "reviewed"; retention_days: number };
  feedback?: Feedback;
}

export interface DornellCapability {
  id: string;
  version: string;
  description: string;
  effect: "read" | "write";
  principals: Array<"anonymous" | "customer" | "human" | "service">;
  data_class: "public" | "private";
  approval: "none" | "review";
  input: RecordSchema;
  handler: string;
}

export interface DornellPolicy {
  id: string;
  version: string;
  default: "deny";
  allowed_capabilities: string[];
  max_calls_per_run: number;
  coverage: "gateway_only" | "runtime_full";
}

export interface SkillDornell {
  id: string;
  content: string;
  path: string;
}

export interface WorkerDornell {
  id: string;
  agent: string;
  capabilities: string[];
  input: RecordSchema;
  output: RecordSchema;
}

export interface DornellFlow {
  schema_version: "pelmora.workflow/v1";
  id: string;
  version: string;
  director: string;
  workers: WorkerDornell[];
  qa: { agent: string; required_checks: string[]; max_revisions: number };
  limits: {
    max_tasks: number;
    max_tool_calls: number;
    max_cost_microusd: number;
    max_step_cost_microusd: number;
    timeout_ms: number;
    max_depth: 1;
  };
  evaluation: { min_pass_rate: number; max_cost_microusd: number; max_latency_ms: number };
  publication?: { backend: "postgresql"; destination: "project_result_store"; require_qa: true };
}

export interface DornellProject {
  schema_version: "pelmora.project/v1";
  id: string;
  tenant: string;
  name: string;
  version: string;
  repository: string;
  agents: string[];
  shared: { capabilities: string[]; policies: string[]; skills: string[] };
  migration_paths: string[];
  workflows?: string[];
}

export interface ProjectLock {
  schema_version: "pelmora.project-lock/v1";
  project_id: string;
  project_version: string;
  compiler_version: string;
  /** Each file read, by path in ascending order, to the SHA-256 of its text. */
  files: Record<string, string>;
}

export interface ProyectoValidado {
  project: DornellProject;
  agents: DornellAgent[];
  capabilities: DornellCapability[];
  policies: DornellPolicy[];
  skills: SkillDornell[];
  workflows: DornellFlow[];
  lock: ProjectLock;
  /** Every file read, in the order each was first read. */
  sources: Record<string, string>;
  source_digest: string;
}

export type ContractResult = { ok: true; proyecto: ProyectoValidado } | { ok: false; error: InformeDeFallo };

export interface PromptAgent {
  agent: string;
  path: string;
  text: string;
}

export type RejectionReason = "falta" | "nulo" | "vacio" | "grande";

export interface RejectedPrompt {
  agent: string;
  path: string;
  motivo: RejectionReason;
  bytes: number;
}

/** The contract a team version stores: the validated project and each agent's prompt. */
export interface ContratoGuardado extends ProyectoValidado {
  savrun: { prompts: PromptAgent[]; sin_prompt: string[] };
}
