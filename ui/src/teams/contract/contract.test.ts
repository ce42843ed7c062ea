// @vitest-environment node
import { createHash } from "node:crypto";
import { describe, expect, it, vi } from "vitest";
import {
  DIGEST_BASE,
  conjuntoBase,
  largeSet,
  write,
  baseValues,
  type Json,
  type JsonObject,
} from "../testing/dornellBundle";
import { validarContrato } from "./contract";
import type { InformeDeFallo } from "./report";

type Values = Record<string, Json>;
const o = (v: Values, path: string) => v[path] as JsonObject;
const at = (value: Json, ...keys: (string | number)[]) =>
  keys.reduce<Json>((x, k) => (x as Record<string, Json>)[k as string]!, value) as JsonObject;

async function failure(values: Values | Record<string, unknown>): Promise<InformeDeFallo> {
  const bundle = Object.fromEntries(
    Object.entries(values).map(([k, v]) => [k, typeof v === "string" || typeof v !== "object" ? v : JSON.stringify(v)]),
  );
  const result = await validarContrato(bundle);
  if (result.ok) throw new Error("the bundle was accepted");
  return result.error;
}

async function accepts(values: Values) {
  const result = await validarContrato(write(values));
  if (!result.ok) throw new Error(`refused: ${JSON.stringify(result.error)}`);
  return result.proyecto;
}

describe("validarContrato: the bundle and its files", () => {
  it.each([
    ["a list", []],
    ["null", null],
  ])("a bundle that is %s is refused as a whole", async (_name, bundle) => {
    expect(await validarContrato(bundle)).toEqual({
      ok: false,
      error: {
        codigo: "INVALID_BUNDLE",
        archivo: "",
        ruta: "",
        ubicacion: "conjunto de archivos",
        mensaje: "El conjunto de archivos no es un objeto. Se esperaba un objeto que asigne cada ruta a su texto.",
      },
    });
  });

  it("accepts the base bundle with its lock, sources and digest", async () => {
    const p = await accepts(baseValues());
    expect(p.source_digest).toBe(DIGEST_BASE);
    const files = conjuntoBase();
    const read = [
      "project.json",
      "agents/lider/agent.json",
      "agents/hacedor/agent.json",
      "agents/revisor/agent.json",
      "capabilities/leer-repo.json",
      "policies/base.json",
      "skills/revision.md",
      "migrations/001.sql",
      "workflows/entrega.json",
    ];
    expect(Object.keys(p.sources)).toEqual(read);
    const sha = (t: string) => createHash("sha256").update(t, "utf8").digest("hex");
    const sorted = [...read].sort();
    expect(p.lock).toEqual({
      schema_version: "pelmora.project-lock/v1",
      project_id: "equipo-web",
      project_version: "1.0.0",
      compiler_version: "0.3.0",
      files: Object.fromEntries(sorted.map((f) => [f, sha(files[f]!)])),
    });
    expect(Object.keys(p.lock.files)).toEqual(sorted);
    // The digest is that of the lock's canonical text, written here by hand.
    const canonical =
      `{"compiler_version":"0.3.0","files":{${sorted.map((f) => `"${f}":"${sha(files[f]!)}"`).join(",")}},` +
      `"project_id":"equipo-web","project_version":"1.0.0","schema_version":"pelmora.project-lock/v1"}`;
    expect(p.source_digest).toBe(sha(canonical));
    expect(p.skills).toEqual([{ id: "revision", content: files["skills/revision.md"], path: "skills/revision.md" }]);
    expect(p.agents.map((a) => a.id)).toEqual(["lider", "hacedor", "revisor"]);
  });

  it("without a SHA-256 service it answers DIGEST_UNAVAILABLE at project.json", async () => {
    vi.stubGlobal("crypto", undefined);
    try {
      expect(await failure(baseValues())).toEqual({
        codigo: "DIGEST_UNAVAILABLE",
        archivo: "project.json",
        ruta: "",
        ubicacion: "project.json",
        mensaje:
          "Este entorno no ofrece «crypto.subtle» y no se pudo calcular el digest. Se esperaba un entorno con «crypto.subtle» (contexto seguro).",
      });
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("never changes its input", async () => {
    const bundle = conjuntoBase();
    const before = JSON.stringify(bundle);
    await validarContrato(Object.freeze(bundle));
    expect(JSON.stringify(bundle)).toBe(before);
  });

  it("a fault inside becomes UNEXPECTED_ERROR at the file being read", async () => {
    const bundle: Record<string, unknown> = conjuntoBase();
    Object.defineProperty(bundle, "agents/hacedor/agent.json", {
      enumerable: true,
      get() {
        throw new Error("boom");
      },
    });
    expect((await validarContrato(bundle) as { error: unknown }).error).toEqual({
      codigo: "UNEXPECTED_ERROR",
      archivo: "agents/hacedor/agent.json",
      ruta: "",
      ubicacion: "agents/hacedor/agent.json",
      mensaje: "La validación falló por un motivo que no estaba previsto. Reporta este caso a quien mantiene Savrun.",
    });
  });

  it("a missing project.json is named as the missing file", async () => {
    const values = baseValues();
    delete values["project.json"];
    expect(await failure(values)).toMatchObject({
      codigo: "MISSING_SOURCE",
      archivo: "project.json",
      ubicacion: "project.json",
      mensaje: "Falta el archivo «project.json» en el conjunto. Se esperaba que el conjunto traiga ese archivo.",
    });
  });

  it("a missing agent file is located at its reference", async () => {
    const values = baseValues();
    delete values["agents/hacedor/agent.json"];
    expect(await failure(values)).toEqual({
      codigo: "MISSING_SOURCE",
      archivo: "project.json",
      ruta: "agents[1]",
      ubicacion: "project.json → agents[1]",
      mensaje: "Falta el archivo «agents/hacedor/agent.json» en el conjunto. Se esperaba que el conjunto traiga ese archivo.",
    });
  });

  it("the same agent path twice is a repeated entry; two agent files with one id a repeated id", async () => {
    const twice = baseValues();
    (o(twice, "project.json").agents as string[])[1] = "agents/lider/agent.json";
    expect(await failure(twice)).toMatchObject({ codigo: "DUPLICATE_ENTRY", archivo: "project.json", ruta: "agents[1]" });

    const sameId = baseValues();
    o(sameId, "agents/revisor/agent.json").id = "hacedor";
    expect(await failure(sameId)).toMatchObject({
      codigo: "DUPLICATE_ID",
      archivo: "agents/revisor/agent.json",
      ruta: "id",
      mensaje: '«id» repite un identificador que ya existe: "hacedor". Se esperaba identificadores distintos.',
    });
  });
});

const MIB = 1_048_576;
const withMigration = (path: string, text: string) => (v: Values) => {
  o(v, "project.json").migration_paths = [path];
  v[path] = text;
};
const leader = (v: Values) => o(v, "agents/lider/agent.json");
const reviewer = (v: Values) => o(v, "agents/revisor/agent.json");
const flow = (v: Values) => o(v, "workflows/entrega.json");
const loop = (v: Values) => at(reviewer(v), "feedback", "loops", 0);
const worker = (v: Values) => at(flow(v), "workers", 0);

describe("validarContrato: the rules", () => {
  const refused: Array<[string, (v: Values) => void, Partial<InformeDeFallo>]> = [
    ["a//b.json", (v) => void ((o(v, "project.json").agents as string[])[0] = "a//b.json"), { codigo: "UNSAFE_PATH", ruta: "agents[0]" }],
    ["a/./b.json", (v) => void ((o(v, "project.json").agents as string[])[0] = "a/./b.json"), { codigo: "UNSAFE_PATH", ruta: "agents[0]" }],
    ["x/.git/y", withMigration("x/.git/y", "-- x"), { codigo: "UNSAFE_PATH", ruta: "migration_paths[0]" }],
    ["x/node_modules/y", withMigration("x/node_modules/y", "-- x"), { codigo: "UNSAFE_PATH", ruta: "migration_paths[0]" }],
    [
      "./a.json",
      withMigration("./a.json", "-- x"),
      {
        codigo: "INVALID_STRING",
        ruta: "migration_paths[0]",
        mensaje:
          '«migration_paths» no tiene el formato de texto correcto. Se recibió "./a.json". Se esperaba una ruta relativa segura de hasta 240 caracteres (letras, números, «/», «_», «.» y «-», empezando con letra o número).',
      },
    ],
    [
      "a file of 1,048,577 UTF-8 bytes",
      withMigration("migrations/big.sql", "é".repeat(MIB / 2) + "a"),
      { codigo: "SOURCE_TOO_LARGE", archivo: "migrations/big.sql", ruta: "", ubicacion: "migrations/big.sql" },
    ],
    ["a file that is not text", withMigration("migrations/n.sql", 5 as unknown as string), { codigo: "INVALID_SOURCE", archivo: "migrations/n.sql" }],
    ["a file that is not JSON", (v) => void (v["policies/base.json"] = "{"), { codigo: "INVALID_JSON", archivo: "policies/base.json" }],
    ["a v1 agent with feedback", (v) => void (leader(v).feedback = {}), { codigo: "UNKNOWN_FIELD", archivo: "agents/lider/agent.json", ruta: "feedback" }],
    [
      "a v3 agent with feedback",
      (v) => void (reviewer(v).schema_version = "pelmora.agent/v3"),
      { codigo: "UNKNOWN_FIELD", archivo: "agents/revisor/agent.json", ruta: "feedback" },
    ],
    [
      "a v2 agent without feedback",
      (v) => void (leader(v).schema_version = "pelmora.agent/v2"),
      { codigo: "MISSING_FIELD", archivo: "agents/lider/agent.json", ruta: "feedback" },
    ],
    [
      "an unknown time zone",
      (v) => void (at(leader(v), "cadences", 0).timezone = "Mars/Olympus_Mons"),
      { codigo: "INVALID_TIMEZONE", ruta: "cadences[0].timezone" },
    ],
    ["an offset for a time zone", (v) => void (at(leader(v), "cadences", 0).timezone = "+01:00"), { codigo: "INVALID_TIMEZONE" }],
    [
      "an enabled cadence",
      (v) => void (at(leader(v), "cadences", 0).enabled = true),
      { codigo: "CADENCE_ACTIVATION_REQUIRES_DEPLOYMENT", archivo: "agents/lider/agent.json", ruta: "cadences[0].enabled" },
    ],
    [
      "an enabled cadence, and a workflow file missing",
      (v) => {
        at(leader(v), "cadences", 0).enabled = true;
        delete v["workflows/entrega.json"];
      },
      { codigo: "MISSING_SOURCE", archivo: "project.json", ruta: "workflows[0]" },
    ],
    [
      "a cadence whose capability lacks the service principal",
      (v) => void (v["capabilities/leer-repo.json"] = { ...o(v, "capabilities/leer-repo.json"), principals: ["human"] }),
      { codigo: "INVALID_CADENCE_AUTHORITY", archivo: "agents/lider/agent.json", ruta: "cadences[0].capability" },
    ],
    [
      "enabled adaptation",
      (v) => void (at(reviewer(v), "feedback", "adaptation").enabled = true),
      { codigo: "ADAPTATION_ACTIVATION_REQUIRES_DEPLOYMENT", ruta: "feedback.adaptation.enabled" },
    ],
    [
      "a loop with only wait and escalate",
      (v) => void (loop(v).decisions = ["wait", "escalate"]),
      { codigo: "FEEDBACK_LOOP_WITHOUT_DECISION", ruta: "feedback.loops[0].decisions" },
    ],
    [
      "a loop that may adjust without approval",
      (v) => {
        loop(v).decisions = ["wait", "escalate", "adjust"];
        loop(v).approval_required = false;
      },
      { codigo: "ADJUST_REQUIRES_HUMAN_APPROVAL", ruta: "feedback.loops[0].approval_required" },
    ],
    [
      "a loop capability the agent lacks",
      (v) => void (loop(v).capabilities = ["otra"]),
      { codigo: "FEEDBACK_CAPABILITY_OUTSIDE_AGENT", ruta: "feedback.loops[0].capabilities[0]" },
    ],
    [
      "a private capability open to anonymous",
      (v) => void (o(v, "capabilities/leer-repo.json").principals = ["human", "anonymous"]),
      { codigo: "UNSAFE_PUBLIC_CAPABILITY", archivo: "capabilities/leer-repo.json", ruta: "principals" },
    ],
    [
      "a capability without principals",
      (v) => void (o(v, "capabilities/leer-repo.json").principals = []),
      {
        codigo: "UNSAFE_PUBLIC_CAPABILITY",
        mensaje:
          "«principals» no trae ningún principal, así que nadie podría usar la capacidad. Se esperaba al menos un principal y, si «data_class» es «private», ninguno «anonymous».",
      },
    ],
    [
      "a string property without maxLength",
      (v) => void delete at(worker(v), "input", "properties", "tarea").maxLength,
      {
        codigo: "INVALID_WORKFLOW_LIMIT",
        archivo: "workflows/entrega.json",
        ruta: "workers[0].input.properties.tarea.maxLength",
        mensaje: "«maxLength» no está dentro del límite del workflow. Se esperaba un número entero seguro entre 1 y 10000.",
      },
    ],
    [
      "an integer property with minimum 5 and maximum 4",
      (v) => void Object.assign(at(worker(v), "input", "properties", "prioridad"), { minimum: 5, maximum: 4 }),
      { codigo: "INVALID_WORKFLOW_LIMIT", ruta: "workers[0].input.properties.prioridad.maximum" },
    ],
    ["a QA agent that is the director", (v) => void (at(flow(v), "qa").agent = "lider"), { codigo: "QA_MUST_BE_INDEPENDENT", ruta: "qa.agent" }],
    ["a worker whose agent is the director", (v) => void (worker(v).agent = "lider"), { codigo: "DIRECTOR_CANNOT_BE_WORKER", ruta: "workers[0].agent" }],
    ["max_depth 2", (v) => void (at(flow(v), "limits").max_depth = 2), { codigo: "UNSUPPORTED_DELEGATION_DEPTH", ruta: "limits.max_depth" }],
    [
      "a step cost above the whole cost",
      (v) => void (at(flow(v), "limits").max_step_cost_microusd = 1_000_001),
      { codigo: "INVALID_WORKFLOW_LIMIT", ruta: "limits.max_step_cost_microusd" },
    ],
    ["a director nobody declares", (v) => void (flow(v).director = "nadie"), { codigo: "UNRESOLVED_WORKFLOW_AGENT", ruta: "director" }],
    [
      "a worker of another audience",
      (v) => void (o(v, "agents/hacedor/agent.json").audience = "public"),
      { codigo: "WORKFLOW_AUDIENCE_MISMATCH", archivo: "workflows/entrega.json", ruta: "workers[0].agent" },
    ],
    [
      "a worker capability its agent lacks",
      (v) => void (worker(v).capabilities = ["escribir"]),
      { codigo: "DELEGATION_ESCALATION", ruta: "workers[0].capabilities[0]" },
    ],
    ["an agent policy nobody declares", (v) => void (leader(v).policy = "otra"), { codigo: "MISSING_POLICY", ruta: "policy" }],
    ["an agent skill nobody declares", (v) => void (leader(v).skills = ["otra"]), { codigo: "UNRESOLVED_SKILL", ruta: "skills[0]" }],
    [
      "a policy allowing an unknown capability",
      (v) => void (o(v, "policies/base.json").allowed_capabilities = ["leer-repo", "otra"]),
      { codigo: "UNRESOLVED_POLICY_CAPABILITY", archivo: "policies/base.json", ruta: "allowed_capabilities[1]" },
    ],
    ["a skill without its header", (v) => void (v["skills/revision.md"] = "# Revisión\n"), { codigo: "INVALID_SKILL", archivo: "skills/revision.md" }],
    ["a workflow that holds null", (v) => void (v["workflows/entrega.json"] = "null"), { codigo: "INVALID_OBJECT", archivo: "workflows/entrega.json", ruta: "" }],
    ["a repository on another host", (v) => void (o(v, "project.json").repository = "https://gitlab.com/a/b"), { codigo: "INVALID_STRING", ruta: "repository" }],
    ["no agents", (v) => void (o(v, "project.json").agents = []), { codigo: "AGENTS_REQUIRED", ruta: "agents" }],
  ];

  it.each(refused)("%s is refused", async (_name, change, expected) => {
    const values = baseValues();
    change(values);
    expect(await failure(values)).toMatchObject(expected);
  });

  const accepted: Array<[string, (v: Values) => void]> = [
    ["x/.GIT/y", withMigration("x/.GIT/y", "-- x")],
    ["a file of exactly 1,048,576 UTF-8 bytes", withMigration("migrations/big.sql", "é".repeat(MIB / 2))],
    ["a time zone in other letter case", (v) => void (at(leader(v), "cadences", 0).timezone = "AMERICA/Mexico_City")],
    ["a name with a line separator and a right-to-left mark", (v) => void (o(v, "project.json").name = "Equipo\u2028\u200fweb")],
    ["a skill header ended by CR LF", (v) => void (v["skills/revision.md"] = "---\r\nname: revision\r\ndescription: Revisa.\r\n---\r\n")],
  ];

  it.each(accepted)("%s passes", async (_name, change) => {
    const values = baseValues();
    change(values);
    await accepts(values);
  });
});

describe("validarContrato: the digest", () => {
  it("keeps the digest when a prompt or an unreferenced file changes", async () => {
    const values = baseValues();
    values["agents/lider/prompt.md"] = "Otro prompt.";
    values["README.md"] = "Otro texto.";
    values["otro/archivo.json"] = "{}";
    expect((await accepts(values)).source_digest).toBe(DIGEST_BASE);
  });

  it.each(["project.json", "agents/revisor/agent.json", "skills/revision.md", "migrations/001.sql", "workflows/entrega.json"])(
    "changes it when one byte of %s changes",
    async (path) => {
      const files = conjuntoBase();
      const changed = path.endsWith(".json") ? files[path]!.replace("\n  ", "\n \t") : `${files[path]!.slice(0, -1)}\t`;
      expect(changed.length).toBe(files[path]!.length);
      files[path] = changed;
      const result = await validarContrato(files);
      expect(result.ok && result.proyecto.source_digest).not.toBe(DIGEST_BASE);
      expect(result.ok).toBe(true);
    },
  );

  it("counts two list items that are objects with the same keys in another order as equal", async () => {
    const values = baseValues();
    const cadence = at(leader(values), "cadences", 0);
    const reordered = Object.fromEntries(Object.entries(cadence).reverse()) as JsonObject;
    (leader(values).cadences as Json[]).push(reordered);
    expect(await failure(values)).toMatchObject({ codigo: "DUPLICATE_ENTRY", ruta: "cadences[1]" });
  });
});

describe("validarContrato: hostile input", () => {
  it.each([
    ["project.json", "{", "__proto__", "__proto__"],
    ["agents/lider/agent.json", "{", "constructor", "constructor"],
    ["workflows/entrega.json", "{", "prototype", "prototype"],
    ["workflows/entrega.json", '"limits": {', "__proto__", "limits.__proto__"],
  ])("in %s a key %s … %s is an unknown field", async (path, before, key, ruta) => {
    const files = conjuntoBase();
    files[path] = files[path]!.replace(before, `${before}"${key}": {"polluted": true},`);
    expect(await failure(files)).toMatchObject({ codigo: "UNKNOWN_FIELD", archivo: path, ruta });
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });

  it("reads __proto__ in a file as an ordinary key, and keeps every prototype", async () => {
    const files = conjuntoBase();
    files["project.json"] = files["project.json"]!.replace("{", '{"__proto__": {"polluted": true},');
    const refused = await validarContrato(files);
    expect(refused).toMatchObject({ ok: false, error: { codigo: "UNKNOWN_FIELD", ruta: "__proto__" } });
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();

    const accepted = await validarContrato(conjuntoBase());
    expect(accepted.ok).toBe(true);
    if (!accepted.ok) return;
    for (const value of [accepted.proyecto, accepted.proyecto.project, accepted.proyecto.sources, accepted.proyecto.lock.files, accepted.proyecto.agents[0]]) {
      expect(Object.getPrototypeOf(value)).toBe(Object.prototype);
    }
  });

  it("finds a path of the bundle only among its own keys", async () => {
    const files: Record<string, unknown> = JSON.parse(JSON.stringify(conjuntoBase()));
    // "constructor" and "toString" are safe paths that every object inherits.
    const values = baseValues();
    o(values, "project.json").migration_paths = ["constructor", "toString"];
    files["project.json"] = JSON.stringify(o(values, "project.json"));
    expect(await validarContrato(files)).toMatchObject({ ok: false, error: { codigo: "MISSING_SOURCE", ruta: "migration_paths[0]" } });
    Object.assign(files, JSON.parse('{"constructor": "-- a", "toString": "-- b"}'));
    const result = await validarContrato(files);
    expect(result.ok).toBe(true);
    if (result.ok) {
      expect(Object.keys(result.proyecto.sources)).toContain("constructor");
      expect(Object.getPrototypeOf(result.proyecto.sources)).toBe(Object.prototype);
    }
  });

  it("answers a project.json nested 100,000 lists deep with one failure", async () => {
    const files = conjuntoBase();
    files["project.json"] = "[".repeat(100_000) + "]".repeat(100_000);
    expect(await failure(files)).toMatchObject({
      codigo: "INVALID_OBJECT",
      archivo: "project.json",
      mensaje: "El contenido no es un objeto: llegó una lista. Se esperaba un objeto JSON ({…}).",
    });
  });

  it("cuts a deeply nested value in a message", async () => {
    const values = baseValues();
    const files = write(values);
    files["project.json"] = files["project.json"]!.replace('"Equipo web"', "[".repeat(100_000) + "]".repeat(100_000));
    const error = await failure(files);
    expect(error).toMatchObject({ codigo: "INVALID_STRING", ruta: "name" });
    expect(error.mensaje).toContain(`Se recibió ${"[".repeat(60)}….`);
  });

  it.each([
    ["a lone surrogate in an id", (v: Values) => void (leader(v).id = "lider\ud800"), "INVALID_STRING", "id"],
    ["a NUL in a path", (v: Values) => void ((o(v, "project.json").agents as string[])[0] = "agents/\u0000.json"), "INVALID_STRING", "agents[0]"],
    ["a right-to-left mark in a path", (v: Values) => void ((o(v, "project.json").agents as string[])[0] = "agents/\u200f.json"), "INVALID_STRING", "agents[0]"],
    ["a line separator in an id", (v: Values) => void (leader(v).id = "a\u2028b"), "INVALID_STRING", "id"],
  ])("%s is refused", async (_name, change, code, ruta) => {
    const values = baseValues();
    change(values);
    expect(await failure(values)).toMatchObject({ codigo: code, ruta });
  });

  it("cuts long values to 60 units without splitting a surrogate pair", async () => {
    const values = baseValues();
    // The JSON text opens with a quote: the pair starts at unit 60.
    leader(values).id = `${"a".repeat(58)}😀${"b".repeat(20)}`;
    const error = await failure(values);
    expect(error.mensaje).toContain(`Se recibió "${"a".repeat(58)}….`);
  });

  it("refuses a bundle of 300 files and 20 MiB with one file over 1 MiB at that file", async () => {
    const files = largeSet();
    files["migrations/extra-89.sql"] = "x".repeat(MIB + 1);
    const started = performance.now();
    expect(await failure(files)).toMatchObject({ codigo: "SOURCE_TOO_LARGE", archivo: "migrations/extra-89.sql" });
    expect(performance.now() - started).toBeLessThan(30_000);
  });
});
