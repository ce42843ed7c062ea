import { describe, expect, it } from "vitest";
import {
  branchDecision,
  branchSlug,
  clipTrim,
  commitFailedText,
  commitGroups,
  commitLine,
  commitMessage,
  commitNote,
  commitsMadeText,
  COMMIT_NOTES,
  outsideApprovalText,
  suggestBranch,
} from "./branch";
import { wantsCrossReview } from "./finishing";
import { directItem, effortFor, executionOrder, parsePlan, pickAgent, routingRules } from "./plan";

const item = (over: Record<string, unknown> = {}) => ({ titulo: "Algo", tipo: "backend", agente: "codex", motivo: "m", instrucciones: "i", ...over });
const fenced = (o: unknown) => "Aquí va:\n```json\n" + JSON.stringify(o) + "\n```\nFin";

describe("reading a plan", () => {
  it("keeps six subtasks and drops a dependency on the seventh", () => {
    const subtasks = Array.from({ length: 8 }, (_, i) => item({ id: `t${i + 1}`, depende_de: i === 5 ? ["t7", "t1", "t6"] : [] }));
    const plan = parsePlan(fenced({ resumen: "r", subtareas: subtasks }), ["claude", "codex"], true, []);
    expect(plan.items.map((i) => i.id)).toEqual(["t1", "t2", "t3", "t4", "t5", "t6"]);
    expect(plan.items[5]!.depende_de).toEqual(["t1"]);
  });

  it("reads JSON without a fence from the first { to the last }", () => {
    const plan = parsePlan(`Plan: {"resumen":"x","rama":"feat/a","subtareas":[{"titulo":"Uno","agente":"codex"}]} listo`, ["codex"], true, []);
    expect(plan).toMatchObject({ resumen: "x", rama: "feat/a", items: [{ id: "t1", titulo: "Uno", tipo: "otro", editar: true }] });
  });

  it.each([
    ["an empty list", fenced({ subtareas: [] }), "plan sin subtareas"],
    ["no list", fenced({ resumen: "x" }), "plan sin subtareas"],
  ])("throws for %s", (_n, answer, message) => {
    expect(() => parsePlan(answer, ["codex"], true, [])).toThrow(message);
  });

  it("throws the JSON error for broken JSON", () => {
    expect(() => parsePlan("```json\n{nope\n```", ["codex"], true, [])).toThrow(SyntaxError);
  });

  it.each([
    ["an unavailable agent goes to the cheapest", [], "antigravity", "(reasignado: Claude no está disponible) m"],
    ["a rule of its kind overrides", [{ category: "backend", agent: "codex" }], "codex", "regla: Backend / lógica → Codex"],
  ])("%s", (_n, rules, agent, reason) => {
    const plan = parsePlan(fenced({ subtareas: [item({ agente: "claude" })] }), ["codex", "antigravity"], true, rules as never);
    expect(plan.items[0]).toMatchObject({ agente: agent, motivo: reason });
  });

  it("edits only when allowed and the planner did not say false; effort only when a level", () => {
    const answer = fenced({ subtareas: [item({ editar: false, esfuerzo: "high" }), item({ esfuerzo: "enorme" })] });
    expect(parsePlan(answer, ["codex"], true, []).items.map((i) => [i.editar, i.esfuerzo])).toEqual([[false, "high"], [true, null]]);
    expect(parsePlan(answer, ["codex"], false, []).items.map((i) => i.editar)).toEqual([false, false]);
  });

  it("routing rules: the project's, else the global set-up's, only known kinds and available agents", () => {
    const global = { routing_rules: [{ category: "docs", agent: "antigravity" }] };
    expect(routingRules([], global, ["antigravity"])).toEqual([{ category: "docs", agent: "antigravity" }]);
    expect(routingRules([{ category: "x", agent: "codex" }, { category: "db", agent: "claude" }], global, ["codex"])).toEqual([]);
  });
});

describe("choosing and ordering", () => {
  it("direct item: title collapsed and cut to 90", () => {
    const d = directItem("codex", `  hola\n${"a".repeat(100)}`, true, "asignado por ti");
    expect(d.titulo).toHaveLength(90);
    expect(d.titulo.startsWith("hola a")).toBe(true);
    expect(d.titulo.endsWith("…")).toBe(true);
    expect(d).toMatchObject({ id: "t1", tipo: "directa", editar: true, esfuerzo: null });
  });

  it.each([
    ["preferred when open", "codex", ["claude", "codex"], [], [], "codex"],
    ["first available not blocked", "codex", ["claude", "codex"], ["codex"], [], "claude"],
    ["most capable spare", "codex", ["codex"], ["codex"], ["antigravity", "claude"], "claude"],
    ["none", "codex", ["codex"], ["codex"], [], null],
  ] as const)("pickAgent: %s", (_n, pref, avail, blocked, spare, want) => {
    expect(pickAgent(pref, [...avail], [...blocked], [...spare])).toBe(want);
  });

  it.each([
    [1, "high", "medium"],
    [3, "low", "high"],
    [2, null, null],
    [4, "low", "max"],
  ] as const)("auto effort at level %s with planned %s runs at %s", (level, planned, want) => {
    expect(effortFor("claude", { claude: { effort: "auto" } } as never, level, planned)).toBe(want);
  });

  it("runs dependencies first and cuts a cycle where it closes", () => {
    const rows = [
      { local_id: "a", depends_on: ["c"] },
      { local_id: "b", depends_on: [] },
      { local_id: "c", depends_on: ["a", "zz"] },
    ];
    expect(executionOrder(rows).map((r) => r.local_id)).toEqual(["c", "a", "b"]);
  });
});

describe("branches", () => {
  const edit = (type = "backend") => ({ editar: true, tipo: type });
  it.each([
    ["nothing edits", [{ editar: false, tipo: "backend" }], "crea una rama", true, "feat/x", "ninguna"],
    ["asked, plan proposed", [edit()], "Crea una rama para el login", true, "feat/x", "propuesta"],
    ["asked, none proposed", [edit()], "hazla en una rama", false, "", "sugerida"],
    ["asked with crearla", [edit()], "puedes crearla en la rama nueva", true, "", "sugerida"],
    ["off main", [edit(), edit()], "cambia todo", false, "feat/x", "ninguna"],
    ["one editing item on main", [edit()], "cambia todo", true, "feat/x", "ninguna"],
    ["two edits on main", [edit(), edit()], "cambia todo", true, "feat/x", "propuesta"],
    ["only docs", [edit("docs"), edit("docs")], "cambia todo", true, "docs/x", "ninguna"],
  ] as const)("%s", (_n, items, text, onMain, proposed, want) => {
    expect(branchDecision(items, text, onMain, proposed)).toBe(want);
  });

  it.each([
    ["Crea una rama y haz commit de los cambios", "", "chore/guardar-cambios"],
    ["guarda todos los cambios porfa", "", "chore/guardar-cambios"],
    ["crea una rama para el login con GitHub", "", "feat/rama-login-github"],
    ["haz una rama", "Arreglar el error del carrito de compras al pagar", "fix/error-carrito-compras-pagar"],
    ["rama nueva", "", "feat/rama"],
    ["en una rama: el README", "", "docs/rama-readme"],
  ])("suggests for %j", (text, summary, want) => {
    expect(suggestBranch(text, summary)).toBe(want);
  });

  it("slugs", () => {
    expect(branchSlug(" Feat//Añadir  Ñandú--x/ ")).toBe("feat/anadir-nandu-x");
    expect(branchSlug(`feat/${"a".repeat(70)}`)).toHaveLength(60);
  });
});

describe("commits", () => {
  it("a file two contributions touched goes with the first; the rest form the last group", () => {
    const groups = commitGroups(
      [
        { title: "Uno", agent: "Codex", files: ["a.ts", "b.ts"] },
        { title: "Dos", agent: "Claude", files: ["b.ts"] },
        { title: "Tres", agent: "Claude", files: ["ignorado.log"] },
      ],
      ["a.ts", "b.ts", "c.ts"],
    );
    expect(groups).toEqual([
      { title: "Uno", agent: "Codex", files: ["a.ts", "b.ts"] },
      { title: "Otros cambios de la petición", agent: null, files: ["c.ts"] },
    ]);
  });

  it("message: title cut to 72, the request cut to 120, the author", () => {
    const msg = commitMessage(`${"T".repeat(80)}`, `Pide   ${"p".repeat(130)}`, "Codex").split("\n");
    expect(msg[0]).toBe(`${"T".repeat(71)}…`);
    expect(msg[1]).toBe("");
    expect(msg[2]).toHaveLength("Petición: ".length + 120);
    expect(msg[2]!.startsWith("Petición: Pide p")).toBe(true);
    expect(msg.slice(3)).toEqual(["", "Hecho con Savrun por Codex."]);
    expect(commitMessage("x", "y", null).endsWith("Hecho con Savrun.")).toBe(true);
  });

  const long = `${"a".repeat(58)} bcdef`; // a blank is the 59th character
  it.each([
    ["two commits on a branch", commitsMadeText("savrun/x", [commitLine("abc1234", "Uno", 1), commitLine("def5678", "Dos", 3)]), "2 commits en savrun/x:\n- abc1234 Uno (1 archivo)\n- def5678 Dos (3 archivos)"],
    ["one commit without a branch", commitsMadeText(null, [commitLine("abc1234", "Uno", 2)]), "1 commit en la rama actual:\n- abc1234 Uno (2 archivos)"],
    ["a long title is cut to 60 without trailing blanks", commitLine("h", long, 1), `h ${"a".repeat(58)}… (1 archivo)`],
    [
      "a failed commit",
      commitFailedText("Uno  dos", "Git no respondió"),
      "No se pudo hacer el commit «Uno dos» (Git no respondió); esos archivos siguen sin guardar en git.",
    ],
    [
      "eight files outside the approval",
      outsideApprovalText("Codex", ["a", "b", "c", "d", "e", "f", "g", "h"]),
      "Ojo: Codex cambió archivos que no estaban en lo que aprobaste: a, b, c, d, e, f, g, h. Revísalos en los cambios del hilo antes de seguir.",
    ],
    [
      "ten files outside the approval",
      outsideApprovalText("Claude Code", ["a", "b", "c", "d", "e", "f", "g", "h", "i", "j"]),
      "Ojo: Claude Code cambió archivos que no estaban en lo que aprobaste: a, b, c, d, e, f, g, h y 2 más. Revísalos en los cambios del hilo antes de seguir.",
    ],
  ])("thread text: %s", (_name, got, want) => {
    expect(got).toBe(want);
  });

  it.each([
    ["exactly n characters stay whole", "abcde", 5, "abcde"],
    ["one more keeps n − 1 and the ellipsis", "abcdef", 5, "abcd…"],
    ["trailing blanks before the ellipsis go", "abc  def", 6, "abc…"],
    ["a character outside the basic plane counts once and is never split", "ab😀cdef", 4, "ab😀…"],
  ])("cutting: %s", (_name, text, n, want) => {
    expect(clipTrim(text, n)).toBe(want);
  });

  it.each([
    [{ cancelled: true, edited: false }, COMMIT_NOTES.stopped],
    [{ commitOn: false }, COMMIT_NOTES.off],
    [{ repo: false }, COMMIT_NOTES.noRepo],
    [{ branch: "main" }, COMMIT_NOTES.main],
    [{ branch: null }, COMMIT_NOTES.main],
    [{ edited: false }, null],
    [{}, null],
  ])("note %j", (over, want) => {
    expect(commitNote({ cancelled: false, edited: true, commitOn: true, repo: true, branch: "feat/x", main: "main", ...over })).toBe(want);
  });

  it.each([
    ["max", 3, ["a.ts"], false],
    ["max", 4, ["a.ts"], true],
    ["edits", 2, ["README.md", "notas.TXT"], false],
    ["edits", 2, ["README.md", "a.ts"], true],
    ["off", 4, ["a.ts"], false],
    [undefined, 4, ["a.ts"], true],
  ] as const)("cross review %s at level %s", (setting, level, files, want) => {
    expect(wantsCrossReview(setting, level, [...files])).toBe(want);
  });
});
