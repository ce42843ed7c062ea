import { describe, expect, it } from "vitest";
import { createDataLayer, DataMemory } from "../data/dataLayer";
import { defaultSettings } from "../session/settings";
import type { DbRequest } from "../ipc/commands";
import { FakeIpc, IDENTITY, signedInCalls, spyDoor, type Spies } from "../test/fakeIpc";
import {
  changesOutsideApproval,
  createProposal,
  createSkillDraft,
  intakeDecisions,
  intakeMemory,
  intakeRequests,
  nextDecisionCode,
  parseAnswer,
  readProposedDiff,
  summaryOfContent,
  type IntakeContext,
} from "./answers";

const DOC = "## Contexto\nEl login falla con cuentas nuevas.\n## Pasos\n1. Revisar la sesión";
const SKILL = ["nombre: Migrar esquemas", "descripcion: cuando cambia la base", "pasos:", "1. Escribir la migración", "2. Probarla", "correcciones: 120"];

describe("reading an answer", () => {
  it("without a RELEVO hands off the last 800 characters of the body", () => {
    const body = `${"a".repeat(500)}${"b".repeat(800)}`;
    const parsed = parseAnswer(`${body}\n## MEMORIA\n- [hecho] usa pnpm`);
    expect(parsed.handoff).toBe("b".repeat(800));
    expect(parsed.memory).toEqual([{ kind: "hecho", text: "usa pnpm" }]);
  });

  it("a heading opens its section only as the whole word, in any case and level 2 or 3", () => {
    const parsed = parseAnswer(
      ["Hecho.", "### decisiones", "- Usar Zod — valida en el borde", "## RELEVOS de ayer", "- Quitar Redux", "#### RELEVO", "## Relevo", "- Hecho: todo"].join("\r\n"),
    );
    // "## RELEVOS" and "#### RELEVO" open nothing: their lines stay in DECISIONES, where only bullets count.
    expect(parsed.decisions).toEqual([
      { title: "Usar Zod", why: "valida en el borde" },
      { title: "Quitar Redux", why: "" },
    ]);
    expect(parsed.handoff).toBe("- Hecho: todo");
    expect(parsed.body).toBe("Hecho.");
  });

  it("template lines add nothing", () => {
    const parsed = parseAnswer(
      [
        "## DECISIONES",
        "(opcional) Solo si elegiste un enfoque que los demás deban respetar, uno por línea:",
        "- (opcional) Título de la decisión — razón",
        "- opcional: nada",
        "## MEMORIA",
        "- [hecho|preferencia|archivo|glosario] texto breve",
        "- [idea] no es un tipo",
        "## DIVIDIR",
        "- título corto de la pieza 1 :: instrucciones",
        "- Base :: crea la tabla",
        "- Front :: …",
        "## SKILL",
        "nombre: título corto",
        "descripcion: x",
        "pasos:",
        "1. …",
      ].join("\n"),
    );
    expect(parsed.decisions).toEqual([]);
    expect(parsed.memory).toEqual([]);
    expect(parsed.split).toEqual([{ title: "Base", instructions: "crea la tabla" }]);
    expect(parsed.skill).toBeNull();
  });

  it("keeps at most five request lines and four pieces", () => {
    const parsed = parseAnswer(["## SOLICITUDES", ...Array.from({ length: 7 }, (_, i) => `- [comando] c${i} — x`), "texto", "## DIVIDIR", ...Array.from({ length: 6 }, (_, i) => `* p${i} :: hacer ${i}`)].join("\n"));
    expect(parsed.requests).toHaveLength(5);
    expect(parsed.split.map((s) => s.title)).toEqual(["p0", "p1", "p2", "p3"]);
  });

  it.each([
    ["the example text", "## PROPUESTA\ntitulo: título corto\nresumen: 1 o 2 líneas\ncontenido:\n(el documento completo en markdown, con sus secciones: contexto, propuesta, pasos, riesgos y cómo verificarlo)\n## FIN PROPUESTA", null],
    ["content under 40 characters", "## PROPUESTA\ntitulo: Plan\ncontenido: corto\n## FIN PROPUESTA", null],
  ])("a PROPUESTA with %s stays in the body", (_n, block, doc) => {
    const parsed = parseAnswer(`Antes\n${block}\nDespués`);
    expect(parsed.proposalDoc).toBe(doc);
    expect(parsed.body).toContain("titulo:");
  });

  it("a valid PROPUESTA block is cut out of the text", () => {
    const parsed = parseAnswer(`Resumen breve.\n### Propuesta\ntítulo: Plan de login\nresumen: arreglar sesiones\ncontenido: ${DOC}\n## fin propuesta\n## RELEVO\n- Hecho: plan`);
    expect(parsed.proposalDoc).toEqual({ title: "Plan de login", summary: "arreglar sesiones", content: DOC });
    expect(parsed.body).toBe("Resumen breve.");
    expect(parsed.handoff).toBe("- Hecho: plan");
  });

  it("reads a skill with its joins and limits", () => {
    expect(parseAnswer(["## SKILL", ...SKILL].join("\n")).skill).toEqual({
      name: "Migrar esquemas",
      description: "cuando cambia la base",
      when: "cuando cambia la base",
      steps: "1. Escribir la migración\n2. Probarla",
      mistakes: "",
      verify: "",
      corrections: 99,
    });
  });

  it("summarises a proposal's content", () => {
    expect(summaryOfContent("# Título\n- punto\n> El **resumen**\nOtra")).toBe("El resumen");
    expect(summaryOfContent("# Título\n1. paso\n| tabla |\nEl `login` _falla_")).toBe("El login falla");
  });
});

describe("proposed changes", () => {
  it("keeps 400 lines of a 450-line diff and reports 50 hidden", () => {
    const lines = ["Cambia el login porque falla.", "```diff", "--- a/src/login.ts", "+++ b/src/login.ts", "@@ -1,3 +1,3 @@", ...Array.from({ length: 447 }, (_, i) => (i % 2 ? `+nueva ${i}` : `-vieja ${i}`)), "```"];
    const diff = readProposedDiff(lines)!;
    expect(diff.lines).toHaveLength(400);
    expect(diff.hidden).toBe(50);
    expect(diff.files).toEqual(["src/login.ts"]);
    expect([diff.add, diff.del]).toEqual([223, 224]);
    expect(diff.summary).toBe("Cambia el login porque falla.");
  });

  it("reads unfenced diff lines and proposes nothing without changed lines", () => {
    const diff = readProposedDiff(["- Agrega un campo", "--- a/x.ts", "+++ /dev/null", "@@ -1 +0,0 @@", "-borrar"])!;
    expect(diff.files).toEqual(["x.ts"]);
    expect(diff.summary).toBe("");
    expect(readProposedDiff(["Nada que cambiar.", "```diff", "--- a/x.ts", "+++ b/x.ts", "```"])).toBeNull();
  });

  it("finds changes outside the approved files, comparing paths as written", () => {
    expect(
      changesOutsideApproval(["M  src/foo.ts", "M  Foo.ts", 'A  "docs/a b.md"', "M  lib/x.ts"], ['./src/foo.ts\t+3', "foo.ts", '"docs/a b.md"', "/home/ana/p/lib/x.ts"]),
    ).toEqual(["M  Foo.ts"]);
  });
});

type Tables = Record<string, Array<Record<string, unknown>>>;

function intake(tables: Tables, change: Record<string, unknown> = {}, commands: Spies = {}) {
  const ipc = new FakeIpc();
  const calls = signedInCalls(ipc);
  ipc.on("db_request", ({ req }: { req: DbRequest }) => {
    const table = req.table.replace("savrun_", "");
    const rows = (tables[table] ??= []);
    if (req.method === "GET") return rows;
    const added = (Array.isArray(req.body) ? req.body : [req.body]).map((r, i) => ({ id: `${table}-${rows.length + i}`, ...(r as object) }));
    rows.push(...added);
    return added;
  });
  const signals: string[] = [];
  const ctx: IntakeContext = {
    db: createDataLayer(calls, IDENTITY, new DataMemory()),
    commands: spyDoor({
      skillDraftsList: async () => [],
      skillDraftAdd: async () => "draft-1",
      skillsList: async () => [],
      saveArtifact: async () => "savrun-artifact:9",
      proposalAdd: async () => "prop-1",
      ...commands,
    }),
    settings: { ...defaultSettings(), ...change },
    projectId: "p1",
    threadId: "t1",
    signal: (s) => signals.push(s),
  };
  return { ctx, tables, signals };
}

describe("taking the sections in", () => {
  it("memory: known texts and repeats are dropped, at most 8", async () => {
    const { ctx, tables, signals } = intake({ memory: [{ text: "Usa PNPM" }] });
    const items = ["usa pnpm", ...Array.from({ length: 10 }, (_, i) => `dato ${i}`), "dato 1"].map((text) => ({ kind: "hecho", text }));
    expect(await intakeMemory(items, "codex", ctx)).toBe(8);
    expect(tables.memory!.slice(1).map((m) => m.text)).toEqual(Array.from({ length: 8 }, (_, i) => `dato ${i}`));
    expect(tables.memory![1]).toMatchObject({ project_id: "p1", kind: "hecho", source: "Codex", agent: "codex", pinned: false, tokens: 2 });
    expect(signals).toEqual(["memory"]);
  });

  it("decisions get the next code; with approval always they wait as propuesta", async () => {
    const { ctx, tables } = intake({ decisions: [{ code: "D-7", title: "Usar Vite" }, { code: "X", title: "Otro" }] }, { approval: "always" });
    await intakeDecisions(
      [
        { title: "usar vite", why: "" },
        { title: "Usar Zod", why: "valida" },
        { title: "Quitar Redux", why: "" },
      ],
      "claude",
      ctx,
    );
    expect(tables.decisions!.slice(2).map((d) => [d.code, d.title, d.status, d.approved_by])).toEqual([
      ["D-8", "Usar Zod", "propuesta", ""],
      ["D-9", "Quitar Redux", "propuesta", ""],
    ]);
    expect(tables.messages![0]).toMatchObject({
      kind: "decision",
      content: "Usar Zod",
      meta: { decision: { code: "D-8", title: "Usar Zod", proposedBy: "Claude", approvedBy: "pendiente de tu aprobación" } },
    });
    expect(nextDecisionCode([])).toBe("D-1");
  });

  it("requests: granted ones and open repeats are not posted", async () => {
    const open = { meta: { request: { kind: "comando", command: "docker", text: "Permitir el comando `docker`", status: "pendiente" } } };
    const done = { meta: { request: { kind: "externo", text: "Aplica el SQL", status: "hecha" } } };
    const { ctx, tables } = intake({ messages: [open, done] });
    const posted = await intakeRequests(
      [
        "- [comando] `docker` compose up — levantar",
        "- [comando] curl — bajar",
        "- [terminal] codex proyecto — ya la tiene",
        "- [externo] aplica el SQL — otra vez :: psql",
        "- [permiso] codex red — necesito ssh",
      ],
      "codex",
      ctx,
    );
    expect(posted.map((r) => r.content)).toEqual(["aplica el SQL", "Codex: terminal «Con red y SSH» en este proyecto"]);
    expect(tables.messages![2]).toMatchObject({ thread_id: "t1", kind: "system", agent: "codex", meta: { request: { kind: "externo", how: "psql", risky: false } } });
    expect(tables.messages![3]).toMatchObject({ meta: { request: { kind: "terminal", agent: "codex", level: "network", risky: true } } });
  });

  it("a second skill draft from the same thread is not stored", async () => {
    const added: unknown[] = [];
    const drafts: Array<Record<string, unknown>> = [];
    const { ctx } = intake({}, {}, {
      skillDraftsList: async () => drafts,
      skillDraftAdd: async (d: unknown) => {
        added.push(d);
        drafts.push({ id: "d1", ...(d as object) });
        return "d1";
      },
      skillsList: async () => [{ id: "me:migraciones", name: "Migraciones de esquema", description: "cambiar la base", scope: "me" }],
    });
    const skill = parseAnswer(["## SKILL", ...SKILL].join("\n")).skill;
    expect(await createSkillDraft(skill, "codex", "Hilo de login", ctx)).toEqual({ id: "d1", name: "Migrar esquemas" });
    const other = { ...skill!, name: "Revisar estilos" };
    expect(await createSkillDraft(other, "codex", "Hilo de login", ctx)).toBeNull();
    expect(added).toHaveLength(1);
    expect(added[0]).toMatchObject({ name: "Migrar esquemas", thread: "Hilo de login", corrections: 99, agent: "codex" });
  });

  it("a proposal is saved as a private result and listed", async () => {
    const saved: unknown[][] = [];
    const proposals: unknown[] = [];
    const { ctx, signals } = intake({}, {}, {
      saveArtifact: async (...a: unknown[]) => {
        saved.push(a);
        return "savrun-artifact:1";
      },
      proposalAdd: async (p: unknown) => {
        proposals.push(p);
        return "prop-1";
      },
    });
    const doc = { title: "Plan de Login", summary: "", content: `> Arreglar sesiones\n${DOC}` };
    expect(await createProposal(doc, "claude", ctx)).toEqual({ id: "prop-1", title: "Plan de Login" });
    expect(saved[0]).toEqual(["p1", "propuesta-plan-de-login", `# Plan de Login\n\n> Arreglar sesiones\n${DOC}`]);
    expect(proposals[0]).toMatchObject({ summary: "Arreglar sesiones", reference: "savrun-artifact:1", projectId: "p1", threadId: "t1", status: "pending" });
    expect(signals).toEqual(["proposals"]);
    expect(await createProposal(doc, "claude", { ...ctx, settings: { ...ctx.settings, proposeDocs: false } })).toBeNull();
  });
});
