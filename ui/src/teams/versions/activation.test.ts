// @vitest-environment node
import { describe, expect, it } from "vitest";
import { activarVersion, avisoSinMotores, origenDePlantilla, pendientesDelContrato, textoDePendiente, type TeamsToActivate } from "./activation";

const ORIGIN = "# Origen\n\n- Plugin: equipo-web\n- Versión: 1.2.0\n- Repo: https://ejemplo.test/equipos.git\n- Ruta: plugins/web\n- Commit: 0123abcd\n";

function contrato({ origen: origin = false, sinPrompt: withoutPrompt = [] as string[], skillsDe: skillsOf = {} as Record<string, string[]> } = {}) {
  const ids = ["lider", "hacedor"];
  return {
    agents: ids.map((id) => ({ id, name: `Agente ${id}`, skills: skillsOf[id] ?? [] })),
    skills: [{ id: "revision", content: "x", path: "skills/revision.md" }, ...(origin ? [{ id: "origen", content: ORIGIN, path: "skills/origen.md" }] : [])],
    savrun: {
      prompts: ids.filter((id) => !withoutPrompt.includes(id)).map((agent) => ({ agent, path: `agents/${agent}/prompt.md`, text: "Hola." })),
      sin_prompt: withoutPrompt,
    },
  };
}

function teams(contract: unknown, rows: Array<Record<string, unknown>> = []) {
  const calls: string[] = [];
  const api: TeamsToActivate = {
    contract: async (id) => (calls.push(`contract ${id}`), contract),
    configs: async (id) => (calls.push(`configs ${id}`), rows),
    activate: async (team, id) => void calls.push(`activate ${team} ${id}`),
  };
  return { api, calls };
}

const version = { id: "v1", team_id: "t1" };

describe("activarVersion", () => {
  it("a template contract with an agent lacking its configuration does not activate", async () => {
    const { api, calls } = teams(contrato({ origen: true }), [{ agent_id: "lider" }]);
    expect(await activarVersion(api, version)).toEqual({
      ok: false,
      pendientes: [],
      avisoMotores: "Falta el motor de 1 agente de la plantilla: abre Motores y guarda, o vuelve a usar la plantilla.",
    });
    expect(calls).toEqual(["contract v1", "configs v1"]);
  });

  it("a template contract with every configuration activates; one without the origin is not asked for them", async () => {
    const full = teams(contrato({ origen: true }), [{ agent_id: "lider" }, { agent_id: "hacedor" }]);
    expect(await activarVersion(full.api, version)).toEqual({ ok: true });
    expect(full.calls.at(-1)).toBe("activate t1 v1");
    const plain = teams(contrato());
    expect(await activarVersion(plain.api, version)).toEqual({ ok: true });
    expect(plain.calls).toEqual(["contract v1", "activate t1 v1"]);
  });

  it("agents without prompt or with unknown skills block it, listed for people", async () => {
    const { api, calls } = teams(contrato({ sinPrompt: ["hacedor"], skillsDe: { hacedor: ["revision", "despliegue"], lider: ["a", "b", "revision"] } }));
    const r = await activarVersion(api, version);
    expect(r).toEqual({
      ok: false,
      avisoMotores: null,
      pendientes: [
        { agent: "lider", nombre: "Agente lider", sinPrompt: false, skillsFaltantes: ["a", "b"] },
        { agent: "hacedor", nombre: "Agente hacedor", sinPrompt: true, skillsFaltantes: ["despliegue"] },
      ],
    });
    expect(calls).toEqual(["contract v1"]);
    expect(!r.ok && r.pendientes.map(textoDePendiente)).toEqual([
      "le faltan las skills «a» y «b»",
      "no tiene prompt y le falta la skill «despliegue»",
    ]);
  });

  it("an unreadable contract fails with its message", async () => {
    await expect(activarVersion(teams(null).api, version)).rejects.toThrow("No se pudo leer el contrato de esta versión");
  });
});

describe("texts and the template origin", () => {
  it("names the missing prompt and skill", () => {
    expect(textoDePendiente({ sinPrompt: true, skillsFaltantes: ["revision"] })).toBe("no tiene prompt y le falta la skill «revision»");
    expect(avisoSinMotores(3)).toBe(
      "Faltan los motores de 3 agentes de la plantilla: abre Motores y guarda, o vuelve a usar la plantilla.",
    );
  });

  it.each([
    [ORIGIN, { plugin: "equipo-web", version: "1.2.0", repo: "https://ejemplo.test/equipos.git", ruta: "plugins/web", commit: "0123abcd" }],
    [ORIGIN.replace("- Commit: 0123abcd\n", "- Commit:  \n"), null],
    [
      ORIGIN.replace("- Plugin: equipo-web", "- Plugin: \n- Plugin: segundo"),
      { plugin: "segundo", version: "1.2.0", repo: "https://ejemplo.test/equipos.git", ruta: "plugins/web", commit: "0123abcd" },
    ],
    ["- Plugin: a\n- Versión: b\n- Repo: c\n- Ruta: d\n- Commit: e\n- Commit: f", { plugin: "a", version: "b", repo: "c", ruta: "d", commit: "e" }],
  ])("origin of %j", (content, expected) => {
    expect(origenDePlantilla({ agents: [], skills: [{ id: "origen", content }] })).toEqual(expected);
  });

  it("a value that is not a contract has no pending agents", () => {
    expect(pendientesDelContrato({ agents: "x" })).toEqual([]);
    expect(pendientesDelContrato(null)).toEqual([]);
  });
});
