// @vitest-environment node
/**
 * Saving run configurations and activating versions against the backend
 * stand-in over PostgreSQL, so the schema's own guards answer. The data
 * layer's `db_request` goes to the stand-in's REST layer as the native
 * side sends it. Run through tests/fakes/supabase/with-backend.sh (see
 * the README); without it the test is skipped.
 */
import { describe, expect, it } from "vitest";
import { conjuntoBase, pairs } from "../testing/dornellBundle";
import { backendReady, standInAccount, data } from "../../test/supabaseStandIn";
import { activarVersion } from "./activation";
import { configPorDefecto, revisarFormato, type AgentConfig } from "./config";
import { guardarConfigs, type Inventory, type SaveOperations } from "./saving";
import { importarCarpeta } from "./teamImport";

const ORIGIN = "- Plugin: equipo-web\n- Versión: 1.0.0\n- Repo: https://ejemplo.test/e.git\n- Ruta: web\n- Commit: abc123\n";

async function baseContract(origin: boolean) {
  const imported = await importarCarpeta(pairs(conjuntoBase()));
  if (!imported.ok) throw new Error(imported.message);
  const contract = imported.contract;
  if (origin) contract.skills.push({ id: "origen", content: ORIGIN, path: "skills/origen.md" });
  return { contract, digest: imported.digest };
}

const cfg = (agent_id: string, over: Partial<AgentConfig> = {}): AgentConfig => ({ ...configPorDefecto(agent_id), ...over });

const filas = (rows: Array<Record<string, unknown>>) => rows.map((r) => [r.agent_id, r.engine, r.model, r.terminal, r.env_keys]);

describe.skipIf(!backendReady)("run configurations and activation in the backend", () => {
  it("saves against the schema, refuses what the schema refuses, and activates a template only with every engine", async () => {
    const db = data(await standInAccount());
    const team = (await db.teams.create(`equipo-${Math.random().toString(16).slice(2, 8)}`, "Equipo web"))!;
    const { contract, digest } = await baseContract(true);
    const version = (await db.teams.addVersion(String(team.id), contract, digest))! as { id: string; team_id: string };

    let account = "a";
    const ops = (over: Partial<SaveOperations> = {}): SaveOperations => ({
      detect: async () => ({ claude: { id: "claude", installed: true }, codex: { id: "codex", installed: true } }) as Inventory,
      readModels: async (engine) => (engine === "codex" ? [{ id: "gpt-5", label: "GPT-5" }] : []),
      write: (configs) => db.teams.saveConfigs(version.id, configs.map((c) => ({ ...c }))),
      current: () => account === "a",
      ...over,
    });

    // Two of the three agents configured.
    const two = [
      cfg("lider", { env_keys: ["GITHUB_TOKEN"] }),
      cfg("hacedor", { engine: "codex", model: "gpt-5", terminal: "project", fallback_engine: "claude" }),
    ];
    expect(await guardarConfigs(version.id, two, {}, ops())).toMatchObject({ state: "saved" });
    expect(filas(await db.teams.configs(version.id))).toEqual([
      ["hacedor", "codex", "gpt-5", "project", []],
      ["lider", "claude", null, "none", ["GITHUB_TOKEN"]],
    ]);

    // The account changes after detection: nothing is written for the old one.
    const stale = guardarConfigs(version.id, [cfg("revisor")], {}, ops({ detect: async () => ((account = "b"), {}) }));
    expect(await stale).toEqual({ state: "stale" });
    account = "a";
    expect(filas(await db.teams.configs(version.id)).map((r) => r[0])).toEqual(["hacedor", "lider"]);

    // Names the form refuses are the names the schema refuses.
    for (const env_keys of [["1TOKEN"], ["FOO=secreto"], Array.from({ length: 51 }, (_, i) => `V${i}`)]) {
      expect(revisarFormato([cfg("lider", { env_keys })])).not.toEqual([]);
      await expect(db.teams.saveConfigs(version.id, [{ ...cfg("lider", { env_keys }) }])).rejects.toMatch(/Supabase respondió 400/);
    }

    expect(await activarVersion(db.teams, version)).toEqual({
      ok: false,
      pendientes: [],
      avisoMotores: "Falta el motor de 1 agente de la plantilla: abre Motores y guarda, o vuelve a usar la plantilla.",
    });
    expect((await db.teams.activeVersion(String(team.id))) ?? null).toBeNull();

    const three = [...two, cfg("revisor", { engine: "claude", terminal: "project" })];
    expect(await guardarConfigs(version.id, three, {}, ops())).toMatchObject({ state: "saved" });
    expect(await activarVersion(db.teams, version)).toEqual({ ok: true });
    expect((await db.teams.activeVersion(String(team.id)))?.id).toBe(version.id);

    // A version in force keeps its configurations: the guard refuses the write.
    await expect(guardarConfigs(version.id, [cfg("lider")], {}, ops())).rejects.toMatch(/Solo cambia la configuración de un borrador/);
    expect(filas(await db.teams.configs(version.id)).map((r) => r[0])).toEqual(["hacedor", "lider", "revisor"]);

    // A contract without the template origin activates without configurations and retires the one in force.
    const plain = await baseContract(false);
    const second = (await db.teams.addVersion(String(team.id), plain.contract, plain.digest))! as { id: string; team_id: string };
    expect(await activarVersion(db.teams, second)).toEqual({ ok: true });
    const statuses = (await db.teams.versionsByTeam(String(team.id))).map((v) => [v.number, v.status]);
    expect(statuses).toEqual([
      [2, "vigente"],
      [1, "retirada"],
    ]);
  });
});
