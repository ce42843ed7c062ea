/**
 * A small valid Dornell project held in memory, for the contract tests, the
 * benchmark and the page checks: project.json, a director, a worker and a QA
 * agent with their prompts, a capability, a policy, a skill, a migration and
 * a workflow. Tests change one thing of it per case.
 */

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type JsonObject = { [key: string]: Json };

/** The digest of the unchanged bundle, as every environment must compute it. */
export const DIGEST_BASE = "81132e85042bfbf7003e6480f736c1c7e5decee70f25d8b53d9598dcc1660215";

const entrySchema = (): JsonObject => ({
  type: "object",
  additionalProperties: false,
  properties: { ruta: { type: "string", maxLength: 200 } },
  required: ["ruta"],
});

export function capability(id = "leer-repo"): JsonObject {
  return {
    id,
    version: "1.0.0",
    description: "Lee archivos del repositorio.",
    effect: "read",
    principals: ["human", "service"],
    data_class: "private",
    approval: "none",
    input: entrySchema(),
    handler: "archivos-leer",
  };
}

export function agentJson(id: string, extra: JsonObject = {}): JsonObject {
  return {
    schema_version: "pelmora.agent/v1",
    id,
    name: `Agente ${id}`,
    version: "1.0.0",
    purpose: "operational",
    audience: "internal",
    mission: `Misión de ${id}.`,
    capabilities: ["leer-repo"],
    skills: ["revision"],
    policy: "base",
    cadences: [],
    memory: { mode: "session", retention_days: 30 },
    ...extra,
  };
}

export function feedback(): JsonObject {
  return {
    contract: "pelmora.feedback/v1",
    discovery: "feedback/descubrimiento.json",
    contract_digest: "a".repeat(64),
    adaptation: { enabled: false, requested: false },
    loops: [
      {
        id: "calidad",
        kind: "technical",
        signals: ["pruebas fallidas"],
        decisions: ["maintain", "wait", "escalate"],
        capabilities: ["leer-repo"],
        approval_required: true,
        review: "event",
        operable: true,
      },
    ],
  };
}

export function flow(): JsonObject {
  return {
    schema_version: "pelmora.workflow/v1",
    id: "entrega",
    version: "1.0.0",
    director: "lider",
    workers: [
      {
        id: "codigo",
        agent: "hacedor",
        capabilities: ["leer-repo"],
        input: {
          type: "object",
          properties: {
            tarea: { type: "string", maxLength: 2000 },
            prioridad: { type: "integer", minimum: 1, maximum: 5 },
            urgente: { type: "boolean" },
          },
          required: ["tarea"],
          additionalProperties: false,
        },
        output: {
          type: "object",
          properties: { resumen: { type: "string", maxLength: 40 } },
          required: ["resumen"],
          additionalProperties: false,
        },
      },
    ],
    qa: { agent: "revisor", required_checks: ["pruebas"], max_revisions: 1 },
    limits: {
      max_tasks: 5,
      max_tool_calls: 10,
      max_cost_microusd: 1_000_000,
      max_step_cost_microusd: 500_000,
      timeout_ms: 60_000,
      max_depth: 1,
    },
    evaluation: { min_pass_rate: 0.8, max_cost_microusd: 1_000_000, max_latency_ms: 60_000 },
  };
}

export function projectJson(): JsonObject {
  return {
    schema_version: "pelmora.project/v1",
    id: "equipo-web",
    tenant: "acme",
    name: "Equipo web",
    version: "1.0.0",
    repository: "https://github.com/acme/web",
    agents: ["agents/lider/agent.json", "agents/hacedor/agent.json", "agents/revisor/agent.json"],
    shared: {
      capabilities: ["capabilities/leer-repo.json"],
      policies: ["policies/base.json"],
      skills: ["skills/revision.md"],
    },
    migration_paths: ["migrations/001.sql"],
    workflows: ["workflows/entrega.json"],
  };
}

export const SKILL = "---\nname: revision\ndescription: Revisa cambios antes de publicarlos.\n---\n\n# Revisión\n";

/** The bundle as parsed values (texts stay texts); tests change these and then write them out. */
export function baseValues(): Record<string, Json> {
  return {
    "project.json": projectJson(),
    "agents/lider/agent.json": agentJson("lider", {
      cadences: [
        { id: "diaria", capability: "leer-repo", timezone: "america/mexico_city", schedule: "0 9 * * 1-5", enabled: false },
      ],
    }),
    "agents/lider/prompt.md": "Eres el líder del equipo.\n",
    "agents/hacedor/agent.json": agentJson("hacedor"),
    "agents/hacedor/prompt.md": "Escribes el código.\n",
    "agents/revisor/agent.json": agentJson("revisor", { schema_version: "pelmora.agent/v2", feedback: feedback() }),
    "agents/revisor/prompt.md": "Revisas el trabajo.\n",
    "capabilities/leer-repo.json": capability(),
    "policies/base.json": {
      id: "base",
      version: "1.0.0",
      default: "deny",
      allowed_capabilities: ["leer-repo"],
      max_calls_per_run: 10,
      coverage: "gateway_only",
    },
    "skills/revision.md": SKILL,
    "migrations/001.sql": "create table t (id int);\n",
    "workflows/entrega.json": flow(),
    "README.md": "Archivo que nadie referencia.\n",
  };
}

/** Values written out as the files of a folder: JSON for objects and lists, texts as they are. */
export function write(values: Record<string, Json>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [path, value] of Object.entries(values)) out[path] = typeof value === "string" ? value : JSON.stringify(value, null, 2);
  return out;
}

export const conjuntoBase = (): Record<string, string> => write(baseValues());

/** The [path, text] pairs of a bundle, as a picked folder arrives. */
export const pairs = (bundle: Record<string, unknown>): Array<[string, unknown]> => Object.entries(bundle);

/**
 * A large valid bundle: 300 referenced files (100 agents, 6 capabilities,
 * 100 skills, 91 migrations and the rest of the base) that weigh `bytes`
 * together, most of it in the skills and migrations.
 */
export function largeSet(bytes = 20 * 1_048_576): Record<string, string> {
  const values = baseValues();
  const project = values["project.json"] as JsonObject;
  const agents = project.agents as string[];
  const shared = project.shared as { capabilities: string[]; skills: string[] };
  const migrations = project.migration_paths as string[];
  for (let i = 0; i < 97; i++) {
    agents.push(`agents/extra-${i}/agent.json`);
    values[`agents/extra-${i}/agent.json`] = agentJson(`extra-${i}`);
    values[`agents/extra-${i}/prompt.md`] = `Agente extra ${i}.\n`;
  }
  for (let i = 0; i < 5; i++) {
    shared.capabilities.push(`capabilities/extra-${i}.json`);
    values[`capabilities/extra-${i}.json`] = capability(`extra-${i}`);
  }
  const padded: string[] = [];
  for (let i = 0; i < 99; i++) {
    shared.skills.push(`skills/extra-${i}.md`);
    padded.push(`skills/extra-${i}.md`);
    values[`skills/extra-${i}.md`] = `---\nname: extra-${i}\ndescription: Skill de relleno ${i}.\n---\n`;
  }
  for (let i = 0; i < 90; i++) {
    migrations.push(`migrations/extra-${i}.sql`);
    padded.push(`migrations/extra-${i}.sql`);
    values[`migrations/extra-${i}.sql`] = `-- migración ${i}\n`;
  }
  const files = write(values);
  const referenced = (path: string) => !path.endsWith("prompt.md") && path !== "README.md";
  const used = Object.entries(files).reduce((n, [path, text]) => n + (referenced(path) ? text.length : 0), 0);
  const each = Math.floor((bytes - used) / padded.length);
  const line = "insert into registro values (1, 'relleno de prueba para el conjunto grande');\n";
  for (const path of padded) files[path] += line.repeat(Math.floor(each / line.length)) + "x".repeat(each % line.length);
  return files;
}

/**
 * A bundle of the size of a real team's folder: 38 files (8 agents with
 * their prompts, 6 capabilities, 3 policies, 5 skills, 2 migrations, 4
 * workflows, project.json and a README), texts of a few kilobytes.
 */
export function representativeSet(): Record<string, string> {
  const values = baseValues();
  const project = values["project.json"] as JsonObject;
  const agents = project.agents as string[];
  const shared = project.shared as { capabilities: string[]; policies: string[]; skills: string[] };
  const mission = "Revisa, planea y entrega cambios pequeños con pruebas. ".repeat(30);
  for (let i = 0; i < 5; i++) {
    agents.push(`agents/worker-${i}/agent.json`);
    values[`agents/worker-${i}/agent.json`] = agentJson(`worker-${i}`, { mission });
    values[`agents/worker-${i}/prompt.md`] = `# Worker ${i}\n\n${"Sigue el plan del director paso a paso.\n".repeat(60)}`;
    shared.capabilities.push(`capabilities/extra-${i}.json`);
    values[`capabilities/extra-${i}.json`] = capability(`extra-${i}`);
  }
  for (let i = 0; i < 2; i++) {
    shared.policies.push(`policies/extra-${i}.json`);
    values[`policies/extra-${i}.json`] = { ...(values["policies/base.json"] as JsonObject), id: `extra-${i}` };
  }
  for (let i = 0; i < 4; i++) {
    shared.skills.push(`skills/extra-${i}.md`);
    values[`skills/extra-${i}.md`] = `---\nname: extra-${i}\ndescription: Skill ${i}.\n---\n\n${"Paso de la skill.\n".repeat(200)}`;
  }
  (project.migration_paths as string[]).push("migrations/002.sql");
  values["migrations/002.sql"] = "alter table t add column nombre text;\n".repeat(50);
  const workflows = project.workflows as string[];
  for (let i = 0; i < 3; i++) {
    workflows.push(`workflows/extra-${i}.json`);
    const w = flow();
    w.id = `extra-${i}`;
    (w.workers as JsonObject[])[0]!.agent = `worker-${i}`;
    values[`workflows/extra-${i}.json`] = w;
  }
  return write(values);
}
