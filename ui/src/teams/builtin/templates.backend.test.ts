// @vitest-environment node
/**
 * Using the built-in template against the backend stand-in over
 * PostgreSQL: the team, its draft and its ten configurations as rows, the
 * repair of a missing configuration, and two clients of one account
 * creating the same team at once. Run through
 * tests/fakes/supabase/with-backend.sh (see the README); without it the
 * test is skipped.
 */
import { describe, expect, it } from "vitest";
import { backendReady, accountWithSessions, data } from "../../test/supabaseStandIn";
import { loadTemplates, configsDePlantilla, instalarPlantilla, type TemplateData, type ReadyTemplate } from "./templates";

async function template(): Promise<ReadyTemplate> {
  const [loaded] = await loadTemplates();
  if (!loaded?.ok) throw new Error(loaded?.message ?? "sin plantilla");
  return loaded;
}

const motores = (rows: Array<Record<string, unknown>>) => rows.map((r) => [r.agent_id, r.engine, r.terminal]);

describe.skipIf(!backendReady)("the built-in template in the backend", () => {
  it("stores the team with a draft and ten configurations, repairs a missing one when opened, and is recognised afterwards", async () => {
    const c = await template();
    const db = data(await (await accountWithSessions())());
    const first = await instalarPlantilla(db.teams, c);
    expect(first.accion).toBe("creado");
    expect(first.equipo).toMatchObject({ dornell_id: "equipo-desarrollo", name: "Equipo de desarrollo" });
    expect(first.version).toMatchObject({ number: 1, status: "borrador", digest: c.digest });
    const versionId = String(first.version.id);
    const expected = configsDePlantilla(c.plantilla, c.contract)
      .map((x) => [x.agent_id, x.engine, x.terminal])
      .sort((a, b) => (a[0]! < b[0]! ? -1 : 1));
    expect(motores(await db.teams.configs(versionId))).toEqual(expected);
    expect(await db.teams.contract(versionId)).toEqual(JSON.parse(JSON.stringify(c.contract)));

    // A configuration lost from the draft comes back when the template is opened again.
    const kept = (await db.teams.configs(versionId)).filter((r) => r.agent_id !== "programador");
    await db.teams.saveConfigs(versionId, kept);
    expect(await db.teams.configs(versionId)).toHaveLength(9);
    const again = await instalarPlantilla(db.teams, c);
    expect(again).toMatchObject({ accion: "abierto", version: { id: versionId } });
    expect(motores(await db.teams.configs(versionId))).toEqual(expected);
    expect(await db.teams.versionsByTeam(String(first.equipo.id))).toHaveLength(1);
  });

  it("adds the version to the team another client of the account created meanwhile, never a second team", async () => {
    const c = await template();
    const session = await accountWithSessions();
    const a = data(await session());
    const b = data(await session());
    let other: Record<string, unknown> | null = null;
    const racing: TemplateData = {
      ...a.teams,
      create: async (dornellId, name) => {
        other = await b.teams.create(dornellId, "Creado en otra ventana");
        return a.teams.create(dornellId, name);
      },
    };
    const result = await instalarPlantilla(racing, c);
    expect(other).not.toBeNull();
    expect(result).toMatchObject({ accion: "agregado", equipo: { id: other!.id }, version: { number: 1 } });
    const teams = (await a.teams.list()).filter((t) => t.dornell_id === "equipo-desarrollo");
    expect(teams.map((t) => t.name)).toEqual(["Creado en otra ventana"]);
    expect(await a.teams.configs(String(result.version.id))).toHaveLength(10);
  });
});
