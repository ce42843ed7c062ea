/** `validarContrato`:
 * The validation of a Dornell bundle (path → text): every referenced file is
 * read once and checked by itself, then the rules across files, then the
 * lock of the files read and its digest. It stops at the first failure and
 * answers it as one `InformeDeFallo`; it never throws and never changes its
 * input.
 */
import { isPlainObject } from "../../base/values";
import { checkAgent, checkCapability, checkFlow, checkPolicy, checkProject, checkSkill } from "./files";
import { field } from "./format";
import { bytesUtf8, jsonCanonico, sha256Hex } from "./fingerprint";
import { armarInforme, falla, type Path } from "./report";
import type {
  DornellAgent,
  ProjectLock,
  DornellCapability,
  Set,
  DornellFlow,
  DornellPolicy,
  ProyectoValidado,
  ContractResult,
} from "./types";

/** The validator's version, written into every lock. */
export const COMPILER_VERSION = "0.3.0";
/** The most a file of a bundle may weigh, in UTF-8 bytes. */
export const MAX_FILE_BYTES = 1_048_576;

const ROOT_FILE = "project.json";

/** The bundle's files as they are read: the current file names every failure that does not name its own. */
class Reader {
  current = ROOT_FILE;
  readonly leidos = new Map<string, string>();

  constructor(private readonly set: Set) {}

  /** The text of `path`, referenced from `from` at `at`. */
  texto(path: string, from: string, at: Path): string {
    this.current = path;
    const known = this.leidos.get(path);
    if (known !== undefined) return known;
    if (!Object.hasOwn(this.set, path)) falla("MISSING_SOURCE", at, { archivoFaltante: path }, from);
    const text = this.set[path];
    if (typeof text !== "string") falla("INVALID_SOURCE", []);
    if (text.length > MAX_FILE_BYTES || bytesUtf8(text) > MAX_FILE_BYTES) falla("SOURCE_TOO_LARGE", []);
    this.leidos.set(path, text);
    return text;
  }

  json(path: string, from: string, at: Path): unknown {
    const text = this.texto(path, from, at);
    try {
      return JSON.parse(text);
    } catch {
      return falla("INVALID_JSON", []);
    }
  }
}

/** Validates a bundle; the answer is the validated project, or the first failure. */
export async function validarContrato(set: unknown): Promise<ContractResult> {
  let reader: Reader | null = null;
  try {
    if (!isPlainObject(set)) falla("INVALID_BUNDLE", [], {}, "");
    reader = new Reader(set);
    return { ok: true, proyecto: await validate(reader) };
  } catch (failure) {
    return { ok: false, error: armarInforme(failure, reader?.current ?? ROOT_FILE) };
  }
}

async function validate(reader: Reader): Promise<ProyectoValidado> {
  const project = checkProject(reader.json(ROOT_FILE, ROOT_FILE, []));

  const agentPaths = project.agents;
  const agents = agentPaths.map((path, i) => checkAgent(reader.json(path, ROOT_FILE, ["agents", i])));

  const shared = project.shared;
  const capPaths = shared.capabilities;
  const capabilities = capPaths.map((path, i) =>
    checkCapability(reader.json(path, ROOT_FILE, ["shared", "capabilities", i])),
  );
  const policyPaths = shared.policies;
  const policies = policyPaths.map((path, i) => checkPolicy(reader.json(path, ROOT_FILE, ["shared", "policies", i])));
  const skillPaths = shared.skills;
  const skills = skillPaths.map((path, i) => checkSkill(reader.texto(path, ROOT_FILE, ["shared", "skills", i]), path));
  project.migration_paths.forEach((path, i) => reader.texto(path, ROOT_FILE, ["migration_paths", i]));
  const flowPaths = project.workflows ?? [];
  const flowValues = flowPaths.map((path, i) => reader.json(path, ROOT_FILE, ["workflows", i]));

  // Identifiers are unique per kind; the later duplicate is reported in its own file.
  unique(reader, agentPaths, agents.map((a) => a.id), "id");
  unique(reader, capPaths, capabilities.map((c) => c.id), "id");
  unique(reader, policyPaths, policies.map((p) => p.id), "id");
  unique(reader, skillPaths, skills.map((s) => s.id), "name");
  const flowIds = flowValues.map((w, i) => {
    reader.current = flowPaths[i]!;
    if (w === null) falla("INVALID_OBJECT", [], { valor: null });
    return isPlainObject(w) ? field(w, "id") : undefined;
  });
  unique(reader, flowPaths, flowIds, "id");

  const capById = new Map(capabilities.map((c) => [c.id, c]));
  agents.forEach((a, i) => {
    reader.current = agentPaths[i]!;
    checkAgentInProject(a, capById, policies, new Set(skills.map((s) => s.id)));
  });
  policies.forEach((p, i) => {
    reader.current = policyPaths[i]!;
    p.allowed_capabilities.forEach((c, j) => {
      if (!capById.has(c)) falla("UNRESOLVED_POLICY_CAPABILITY", ["allowed_capabilities", j], { referencia: c });
    });
  });
  const agentById = new Map(agents.map((a) => [a.id, a]));
  const workflows = flowValues.map((value, i) => {
    reader.current = flowPaths[i]!;
    const flow = checkFlow(value);
    resolverFlow(flow, agentById);
    return flow;
  });

  reader.current = ROOT_FILE;
  const sources: Record<string, string> = {};
  for (const [path, text] of reader.leidos) sources[path] = text;
  const lock = await candado(project.id, project.version, reader.leidos);
  const source_digest = await sha256Hex(jsonCanonico(lock));
  return { project, agents, capabilities, policies, skills, workflows, lock, sources, source_digest };
}

function unique(reader: Reader, paths: readonly string[], ids: readonly unknown[], key: string): void {
  const seen = new Set<string>();
  ids.forEach((id, i) => {
    if (id === undefined) return;
    const canonical = jsonCanonico(id);
    if (seen.has(canonical)) {
      reader.current = paths[i]!;
      falla("DUPLICATE_ID", [key], { valor: id });
    }
    seen.add(canonical);
  });
}

function checkAgentInProject(
  a: DornellAgent,
  capById: ReadonlyMap<string, DornellCapability>,
  policies: readonly DornellPolicy[],
  skillIds: ReadonlySet<string>,
): void {
  const policy = policies.find((p) => p.id === a.policy);
  if (!policy) falla("MISSING_POLICY", ["policy"], { referencia: a.policy });
  a.capabilities.forEach((c, i) => {
    const cap = capById.get(c);
    if (!cap || !policy.allowed_capabilities.includes(c)) falla("UNRESOLVED_CAPABILITY", ["capabilities", i], { referencia: c });
    if (a.audience === "internal" && cap.principals.includes("anonymous")) {
      falla("UNSAFE_INTERNAL_PROFILE", ["capabilities", i], { referencia: c });
    }
  });
  a.skills.forEach((s, i) => {
    if (!skillIds.has(s)) falla("UNRESOLVED_SKILL", ["skills", i], { referencia: s });
  });
  a.cadences.forEach((c, i) => {
    const cap = capById.get(c.capability);
    if (!a.capabilities.includes(c.capability) || !cap || !cap.principals.includes("service")) {
      falla("INVALID_CADENCE_AUTHORITY", ["cadences", i, "capability"], { referencia: c.capability });
    }
    if (c.enabled) falla("CADENCE_ACTIVATION_REQUIRES_DEPLOYMENT", ["cadences", i, "enabled"], { valor: c.enabled });
  });
  if (a.feedback?.adaptation.enabled) {
    falla("ADAPTATION_ACTIVATION_REQUIRES_DEPLOYMENT", ["feedback", "adaptation", "enabled"], { valor: true });
  }
}

function resolverFlow(flow: DornellFlow, agentById: ReadonlyMap<string, DornellAgent>): void {
  const agente = (id: string, at: Path) => agentById.get(id) ?? falla("UNRESOLVED_WORKFLOW_AGENT", at, { referencia: id });
  const director = agente(flow.director, ["director"]);
  const qa = agente(flow.qa.agent, ["qa", "agent"]);
  flow.workers.forEach((w, i) => {
    const agent = agente(w.agent, ["workers", i, "agent"]);
    if (agent.audience !== director.audience) falla("WORKFLOW_AUDIENCE_MISMATCH", ["workers", i, "agent"], { valor: w.agent });
    w.capabilities.forEach((c, j) => {
      if (!agent.capabilities.includes(c) || !director.capabilities.includes(c)) {
        falla("DELEGATION_ESCALATION", ["workers", i, "capabilities", j], { referencia: c });
      }
    });
  });
  if (qa.audience !== director.audience) falla("WORKFLOW_AUDIENCE_MISMATCH", ["qa", "agent"], { valor: flow.qa.agent });
}

/** The lock: each file read with the SHA-256 of its text, by path in ascending UTF-16 order. */
async function candado(projectId: string, projectVersion: string, read: ReadonlyMap<string, string>): Promise<ProjectLock> {
  const paths = [...read.keys()].sort();
  const hashes = await Promise.all(paths.map((p) => sha256Hex(read.get(p)!)));
  const files: Record<string, string> = {};
  paths.forEach((p, i) => (files[p] = hashes[i]!));
  return {
    schema_version: "pelmora.project-lock/v1",
    project_id: projectId,
    project_version: projectVersion,
    compiler_version: COMPILER_VERSION,
    files,
  };
}
