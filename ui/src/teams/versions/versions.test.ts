// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  VERSION_FOUND_NOT,
  conteoDeVersion,
  elegirVersion,
  idDeEquipoValido,
  idDesdeNombre,
  lectorDeVersiones,
  listaConY,
  nombreDeEquipoValido,
  ordenarVersiones,
  panelDeVersiones,
  pendientesDeVersion,
  rolDe,
  rolesDelFlujo,
  versionesDelEquipo,
  type VersionsLoad,
  type Version,
} from "./versions";

const v = (number: number, status: string, team_id = "t"): Version => ({ id: `v${number}`, team_id, number, status });
const four = [v(1, "retirada"), v(3, "borrador"), v(2, "vigente"), v(4, "borrador")];

describe("choosing a version", () => {
  it("orders by number and finds the active version and the newest draft", () => {
    const { sorted, active, draft } = ordenarVersiones(four);
    expect(sorted.map((x) => x.number)).toEqual([4, 3, 2, 1]);
    expect([active?.id, draft?.id]).toEqual(["v2", "v4"]);
  });

  it.each<[string, Version[], string | null, string | null, string | undefined, string | null]>([
    ["without a request opens the active one", four, null, null, "v2", null],
    ["a requested one", four, "v3", null, "v3", null],
    ["an unknown request falls back", four, "v9", null, "v2", null],
    ["without active, the newest draft", [v(1, "retirada"), v(2, "borrador")], null, null, "v2", null],
    ["with neither, the highest number", [v(1, "retirada"), v(5, "retirada")], null, null, "v5", null],
    ["an explicitly opened id that is missing", four, "v9", "v9", undefined, VERSION_FOUND_NOT],
  ])("%s", (_n, versions, requested, opened, id, notice) => {
    const r = elegirVersion(versions, requested, opened);
    expect(r.ver?.id).toBe(id);
    expect(r.aviso).toBe(notice);
  });

  it("the notice begins as the people read it", () => {
    expect(VERSION_FOUND_NOT.startsWith("No se encontró la versión que ibas a abrir")).toBe(true);
  });

  it("versionesDelEquipo takes the team's own load, else the global list plus a version just made", () => {
    const teams = [{ id: "t" }];
    const all = [v(1, "vigente"), v(7, "borrador", "otro")];
    const arrival = v(2, "borrador");
    expect(versionesDelEquipo({ id: "t", llegada: arrival }, teams, all, null).versions.map((x) => x.id)).toEqual(["v1", "v2"]);
    const loaded: VersionsLoad = { team: "t", versions: [v(3, "borrador"), v(9, "borrador", "otro")] };
    expect(versionesDelEquipo({ id: "t" }, teams, all, loaded).versions.map((x) => x.id)).toEqual(["v3"]);
    expect(versionesDelEquipo({ id: "t" }, teams, all, { team: "t", versions: null, desactualizada: true })).toMatchObject({
      desactualizado: true,
      versions: [{ id: "v1" }],
    });
    expect(versionesDelEquipo({ id: "z", team: { id: "z" } }, teams, all, null).team).toEqual({ id: "z" });
    expect(versionesDelEquipo({ id: "z", team: { id: "y" } }, teams, all, null)).toEqual({ team: null, versions: [], desactualizado: false });
  });
});

describe("version loaders", () => {
  function controlled() {
    const calls: Array<{ team: string; resolve: (v: Version[]) => void; reject: (e: unknown) => void }> = [];
    const load = (team: string) => new Promise<Version[]>((resolve, reject) => calls.push({ team, resolve, reject }));
    const seen: Array<VersionsLoad | null> = [];
    return { calls, load, seen, set: (x: VersionsLoad | null) => seen.push(x) };
  }

  it("keeps only the latest answer, keeps a failed team's versions marked out of date, and ignores a closed screen", async () => {
    const c = controlled();
    let alive = true;
    const reader = lectorDeVersiones(c.load, c.set, () => alive);
    const first = reader.leer("t");
    const second = reader.leer("t");
    c.calls[1]!.resolve([v(2, "vigente")]);
    c.calls[0]!.resolve([v(1, "vigente")]);
    await Promise.all([first, second]);
    expect(c.seen).toEqual([{ team: "t", versions: [v(2, "vigente")] }]);

    const failed = reader.leer("t");
    c.calls[2]!.reject(new Error("sin red"));
    await failed;
    expect(c.seen.at(-1)).toEqual({ team: "t", versions: [v(2, "vigente")], desactualizada: true });
    const other = reader.leer("u");
    c.calls[3]!.reject(new Error("sin red"));
    await other;
    expect(c.seen.at(-1)).toEqual({ team: "u", versions: null, desactualizada: true });

    alive = false;
    const late = reader.leer("t");
    c.calls[4]!.resolve([]);
    await late;
    expect(c.seen).toHaveLength(3);
  });

  it("a panel's older opening no longer counts, and soltar drops pending answers", async () => {
    const c = controlled();
    const panel = panelDeVersiones(c.load, c.set, () => true);
    const old = panel.abrir();
    const pending = old.leer("t");
    const fresh = panel.abrir();
    c.calls[0]!.resolve([v(1, "vigente")]);
    await pending;
    expect(c.seen).toEqual([null, null]);
    const mine = fresh.leer("t");
    fresh.soltar();
    c.calls[1]!.resolve([v(1, "vigente")]);
    await mine;
    expect(c.seen).toEqual([null, null, null]);
  });
});

describe("counts and roles", () => {
  it.each([
    [{ refs: { agents: ["a", "b"], workflows: ["w"] }, pending: ["a"] }, { agents: 2, flows: 1 }, 1],
    [{ refs: { agents: ["a", "b"] }, pending: null }, { agents: 2, flows: 0 }, 2],
    [{ refs: "x", pending: undefined }, { agents: 0, flows: 0 }, 0],
  ])("version %j", (version, counts, pending) => {
    expect(conteoDeVersion(version)).toEqual(counts);
    expect(pendientesDeVersion(version)).toBe(pending);
  });

  it("reads the roles of the first flow and the agents outside it", () => {
    const contract = {
      agents: [{ id: "lider" }, { id: "hacedor" }, { id: "revisor" }, { id: "suelto" }],
      workflows: [{ director: "lider", workers: [{ agent: "hacedor" }, 3], qa: { agent: "revisor" } }, { director: "suelto" }],
    };
    const roles = rolesDelFlujo(contract);
    expect(roles).toEqual({ director: "lider", workers: ["hacedor"], qa: ["revisor"], fuera: ["suelto"] });
    expect(["lider", "hacedor", "revisor", "suelto"].map((a) => rolDe(roles, a))).toEqual(["Director", "Worker", "QA", "Fuera del flujo"]);
    expect(rolesDelFlujo({ agents: [{ id: "a" }], workflows: "x" })).toEqual({ director: null, workers: [], qa: [], fuera: ["a"] });
  });
});

describe("a new team's identity", () => {
  it.each([
    ["Equipo de Diseño 2", "equipo-de-diseno-2"],
    ["2024 Equipo", "equipo"],
    ["¡¿!!", ""],
    ["  Ñandú   rápido -- ", "nandu-rapido"],
    [`${"a".repeat(63)} b`, "a".repeat(63)],
  ])("idDesdeNombre(%j)", (name, id) => {
    expect(idDesdeNombre(name)).toBe(id);
  });

  it.each([
    ["equipo-web", true],
    ["", false],
    ["9equipo", false],
    ["equipo--web", false],
    ["a".repeat(65), false],
  ])("idDeEquipoValido(%j)", (id, ok) => {
    expect(idDeEquipoValido(id)).toBe(ok);
  });

  it("names and Spanish lists", () => {
    expect([nombreDeEquipoValido("  x "), nombreDeEquipoValido("   "), nombreDeEquipoValido("x".repeat(121))]).toEqual([true, false, false]);
    expect(listaConY(["a", "b", "c"])).toBe("a, b y c");
  });
});
