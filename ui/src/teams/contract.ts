/** `validarContrato`:
 * The validation of a Dornell bundle (path → text): every referenced file is
 * read once and checked by itself, then the rules across files, then the
 * lock of the files read and its digest. It stops at the first failure and
 * answers it as one `InformeDeFallo`; it never throws and never changes its
 * input.
 */
import { isPlainObject } from "../base/values";
import { revisarAgente, revisarCapacidad, revisarFlujo, revisarPolitica, revisarProyecto, revisarSkill } from "./files";
import { campo, hasOwn } from "./format";
import { bytesUtf8, jsonCanonico, sha256Hex } from "./fingerprint";
import { armarInforme, falla, type Ruta } from "./report";
import type {
  AgenteDornell,
  CandadoProyecto,
  CapacidadDornell,
  Conjunto,
  FlujoDornell,
  PoliticaDornell,
  ProyectoValidado,
  ResultadoContrato,
} from "./types";

/** The validator's version, written into every lock. */
export const COMPILER_VERSION = "0.3.0";
/** The most a file of a bundle may weigh, in UTF-8 bytes. */
export const MAX_ARCHIVO_BYTES = 1_048_576;

const ROOT_FILE = "project.json";

/** The bundle's files as they are read: the current file names every failure that does not name its own. */
class Lector {
  current = ROOT_FILE;
  readonly leidos = new Map<string, string>();

  constructor(private readonly conjunto: Conjunto) {}

  /** The text of `path`, referenced from `from` at `at`. */
  texto(path: string, from: string, at: Ruta): string {
    this.current = path;
    const known = this.leidos.get(path);
    if (known !== undefined) return known;
    if (!hasOwn(this.conjunto, path)) falla("MISSING_SOURCE", at, { archivoFaltante: path }, from);
    const text = this.conjunto[path];
    if (typeof text !== "string") falla("INVALID_SOURCE", []);
    if (text.length > MAX_ARCHIVO_BYTES || bytesUtf8(text) > MAX_ARCHIVO_BYTES) falla("SOURCE_TOO_LARGE", []);
    this.leidos.set(path, text);
    return text;
  }

  json(path: string, from: string, at: Ruta): unknown {
    const text = this.texto(path, from, at);
    try {
      return JSON.parse(text);
    } catch {
      return falla("INVALID_JSON", []);
    }
  }
}

/** Validates a bundle; the answer is the validated project, or the first failure. */
export async function validarContrato(conjunto: unknown): Promise<ResultadoContrato> {
  let lector: Lector | null = null;
  try {
    if (!isPlainObject(conjunto)) falla("INVALID_BUNDLE", [], {}, "");
    lector = new Lector(conjunto);
    return { ok: true, proyecto: await validar(lector) };
  } catch (failure) {
    return { ok: false, error: armarInforme(failure, lector?.current ?? ROOT_FILE) };
  }
}

async function validar(lector: Lector): Promise<ProyectoValidado> {
  const project = revisarProyecto(lector.json(ROOT_FILE, ROOT_FILE, []));

  const agentPaths = project.agents;
  const agents = agentPaths.map((path, i) => revisarAgente(lector.json(path, ROOT_FILE, ["agents", i])));

  const shared = project.shared;
  const capPaths = shared.capabilities;
  const capabilities = capPaths.map((path, i) =>
    revisarCapacidad(lector.json(path, ROOT_FILE, ["shared", "capabilities", i])),
  );
  const policyPaths = shared.policies;
  const policies = policyPaths.map((path, i) => revisarPolitica(lector.json(path, ROOT_FILE, ["shared", "policies", i])));
  const skillPaths = shared.skills;
  const skills = skillPaths.map((path, i) => revisarSkill(lector.texto(path, ROOT_FILE, ["shared", "skills", i]), path));
  project.migration_paths.forEach((path, i) => lector.texto(path, ROOT_FILE, ["migration_paths", i]));
  const flowPaths = project.workflows ?? [];
  const flowValues = flowPaths.map((path, i) => lector.json(path, ROOT_FILE, ["workflows", i]));

  // Identifiers are unique per kind; the later duplicate is reported in its own file.
  unicos(lector, agentPaths, agents.map((a) => a.id), "id");
  unicos(lector, capPaths, capabilities.map((c) => c.id), "id");
  unicos(lector, policyPaths, policies.map((p) => p.id), "id");
  unicos(lector, skillPaths, skills.map((s) => s.id), "name");
  const flowIds = flowValues.map((w, i) => {
    lector.current = flowPaths[i]!;
    if (w === null) falla("INVALID_OBJECT", [], { valor: null });
    return isPlainObject(w) ? campo(w, "id") : undefined;
  });
  unicos(lector, flowPaths, flowIds, "id");

  const capById = new Map(capabilities.map((c) => [c.id, c]));
  agents.forEach((a, i) => {
    lector.current = agentPaths[i]!;
    revisarAgenteEnProyecto(a, capById, policies, new Set(skills.map((s) => s.id)));
  });
  policies.forEach((p, i) => {
    lector.current = policyPaths[i]!;
    p.allowed_capabilities.forEach((c, j) => {
      if (!capById.has(c)) falla("UNRESOLVED_POLICY_CAPABILITY", ["allowed_capabilities", j], { referencia: c });
    });
  });
  const agentById = new Map(agents.map((a) => [a.id, a]));
  const workflows = flowValues.map((value, i) => {
    lector.current = flowPaths[i]!;
    const flow = revisarFlujo(value);
    resolverFlujo(flow, agentById);
    return flow;
  });

  lector.current = ROOT_FILE;
  const sources: Record<string, string> = {};
  for (const [path, text] of lector.leidos) sources[path] = text;
  const lock = await candado(project.id, project.version, lector.leidos);
  const source_digest = await sha256Hex(jsonCanonico(lock));
  return { project, agents, capabilities, policies, skills, workflows, lock, sources, source_digest };
}

function unicos(lector: Lector, paths: readonly string[], ids: readonly unknown[], key: string): void {
  const seen = new Set<string>();
  ids.forEach((id, i) => {
    if (id === undefined) return;
    const canonical = jsonCanonico(id);
    if (seen.has(canonical)) {
      lector.current = paths[i]!;
      falla("DUPLICATE_ID", [key], { valor: id });
    }
    seen.add(canonical);
  });
}

function revisarAgenteEnProyecto(
  a: AgenteDornell,
  capById: ReadonlyMap<string, CapacidadDornell>,
  policies: readonly PoliticaDornell[],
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

function resolverFlujo(flow: FlujoDornell, agentById: ReadonlyMap<string, AgenteDornell>): void {
  const agente = (id: string, at: Ruta) => agentById.get(id) ?? falla("UNRESOLVED_WORKFLOW_AGENT", at, { referencia: id });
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
async function candado(projectId: string, projectVersion: string, leidos: ReadonlyMap<string, string>): Promise<CandadoProyecto> {
  const paths = [...leidos.keys()].sort();
  const hashes = await Promise.all(paths.map((p) => sha256Hex(leidos.get(p)!)));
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
