import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { Identity } from "../../base/identity";
import type { ExportCheck, ExportFile, ExportWrite } from "../../ipc/readers/dornell";
import { deferred, fakeDoor } from "../../test/fakeIpc";
import { storedContract } from "../testing/teamContract";
import { DialogoExportar, type ExportOperations } from "./ExportDialog";

type Row = Record<string, unknown>;

const ME: Identity = Object.freeze({ userId: "u1", generation: 1 });
const ROWS = [{ agent_id: "lider", engine: "claude", model: null, effort: null, terminal: "none", fallback_engine: null, env_keys: ["GITHUB_TOKEN"] }];

interface Fake extends ExportOperations {
  forgotten: string[];
  writes: Array<{ token: string; files: ExportFile[]; replace: string[] }>;
  picks: string[][];
  /** The migration files each pick named. */
  pickMigrations: string[][];
  checks: Array<{ token: string; paths: string[] }>;
}

async function mount(o: {
  edit?: (contract: Row) => void;
  pick?: (paths: string[]) => Promise<ExportCheck | null>;
  check?: (token: string, paths: string[]) => Promise<ExportCheck>;
  write?: (token: string, files: ExportFile[], replace: string[]) => Promise<ExportWrite>;
  rows?: Row[];
}) {
  const { contract, digest } = await storedContract();
  o.edit?.(contract);
  const ops: Fake = {
    forgotten: [],
    writes: [],
    picks: [],
    pickMigrations: [],
    checks: [],
    contract: async () => contract,
    configs: async () => o.rows ?? ROWS,
    calls: {
      ...fakeDoor({
        dornell_export_pick: ({ paths, migrations = [] }) => {
          ops.picks.push(paths);
          ops.pickMigrations.push(migrations);
          return o.pick ? o.pick(paths) : Promise.resolve({ kind: "ready", token: "t1", destino: "repo/dornell/", existing: [] });
        },
        dornell_export_check: ({ token, paths }) => {
          ops.checks.push({ token, paths });
          return o.check ? o.check(token, paths) : Promise.resolve({ kind: "ready", token, destino: "repo/dornell/", existing: [] });
        },
        dornell_export_write: ({ token, files, replace }) => {
          ops.writes.push({ token, files, replace });
          return o.write
            ? o.write(token, files, replace)
            : Promise.resolve({ kind: "done", created: files.length, replaced: 0, readBack: { files: files.map((f) => [f.path, f.text] as [string, string]) } });
        },
        dornell_export_forget: ({ token }) => {
          ops.forgotten.push(token);
          return null;
        },
      }),
      isCurrentIdentity: (i) => i === ME,
    },
  };
  let closed = 0;
  const view = render(<DialogoExportar identity={ME} version={{ id: "v2", number: 2, digest }} close={() => closed++} ops={ops} />);
  return { ops, view, digest, closed: () => closed };
}

const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;

async function choose() {
  // The dialog checks the version's contract first: on a loaded machine that takes more than a second.
  await waitFor(() => expect(button("Elegir carpeta…").disabled).toBe(false), { timeout: 15_000 });
  fireEvent.click(button("Elegir carpeta…"));
  await screen.findByText("repo/dornell/", undefined, { timeout: 15_000 });
}

describe("the export dialog", () => {
  it("names the contract's migration files to the pick, which writes them like any other file", async () => {
    const { ops } = await mount({});
    await choose();
    expect(ops.pickMigrations).toEqual([["migrations/001.sql"]]);
    expect(ops.picks[0]).toContain("migrations/001.sql");
  });

  it("refuses a version whose sources no longer give its digest: «Cerrar» is the only button", async () => {
    const { closed } = await mount({ edit: (c) => ((c.sources as Row)["workflows/entrega.json"] += " ") });
    expect(await screen.findByText("No se puede exportar la v2")).toBeTruthy();
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Cerrar"]);
    fireEvent.click(button("Cerrar"));
    expect(closed()).toBe(1);
  });

  it("checks the folder again when the engines box changes, and writes the engines file with names only", async () => {
    const again = deferred<ExportCheck>();
    const { ops, digest } = await mount({ check: () => again.promise });
    await choose();
    expect(screen.getByText(/^Se crean \d+ archivos nuevos\.$/)).toBeTruthy();
    expect(button("Exportar").disabled).toBe(false);

    fireEvent.click(screen.getByLabelText("Incluir los motores en savrun-motores.json"));
    expect(button("Exportar").disabled).toBe(true);
    expect(ops.checks[0]!.paths).toContain("savrun-motores.json");
    await act(async () => again.resolve({ kind: "ready", token: "t1", destino: "repo/dornell/", existing: [] }));
    await waitFor(() => expect(button("Exportar").disabled).toBe(false));
    fireEvent.click(button("Exportar"));

    expect(await screen.findByText("✓ Exportado a repo/dornell/")).toBeTruthy();
    expect(screen.getByText("Con savrun-motores.json, sin valores de variables.")).toBeTruthy();
    expect(screen.getByText(`Al leerla de vuelta da el digest de la v2: ${digest.slice(0, 8)}…${digest.slice(-4)}`)).toBeTruthy();
    const engines = ops.writes[0]!.files.find((f) => f.path === "savrun-motores.json")!;
    expect(JSON.parse(engines.text).agents).toEqual([{ ...ROWS[0], env_keys: ["GITHUB_TOKEN"] }]);
    expect(engines.text.startsWith('{\n  "schema_version": "savrun.motores/v1",')).toBe(true);
    expect(screen.getAllByRole("button").map((b) => b.textContent)).toEqual(["Cerrar"]);
  });

  it("disables the box for sources that already hold the engines file", async () => {
    await mount({ edit: (c) => ((c.sources as Row)["savrun-motores.json"] = "{}\n") });
    expect(await screen.findByText("Este proyecto ya usa savrun-motores.json, así que los motores no se pueden exportar aparte.")).toBeTruthy();
    expect((screen.getByLabelText("Incluir los motores en savrun-motores.json") as HTMLInputElement).disabled).toBe(true);
  });

  it("shows the new replacements after a «changed» answer and writes only on a second click", async () => {
    let n = 0;
    const { ops } = await mount({
      write: async (_t, files) =>
        ++n === 1
          ? { kind: "changed", existing: ["project.json"] }
          : { kind: "done", created: files.length - 1, replaced: 1, readBack: { files: files.map((f) => [f.path, f.text] as [string, string]) } },
    });
    await choose();
    fireEvent.click(button("Exportar"));
    const note = await screen.findByRole("note");
    expect(note.textContent).toContain("repo/dornell/ ya tiene 1 de estos archivos:");
    expect(within(note).getByText("project.json")).toBeTruthy();
    expect(ops.writes).toHaveLength(1);
    fireEvent.click(button("Reemplazar y exportar"));
    expect(await screen.findByText("✓ Exportado a repo/dornell/")).toBeTruthy();
    expect(ops.writes[1]!.replace).toEqual(["project.json"]);
  });

  it.each([
    [{ kind: "limits" } as const, false],
    [{ kind: "path", ruta: "x/../y" } as const, false],
    [{ kind: "io", ruta: "agents/lider/prompt.md", motivo: "permiso" } as const, true],
  ])("after a %o failure offers «Reintentar»: %s", async (problem, retry) => {
    await mount({ write: async () => ({ kind: "failed", problem, written: 0 }) });
    await choose();
    fireEvent.click(button("Exportar"));
    await screen.findByRole("alert");
    expect(screen.queryByRole("button", { name: "Reintentar" }) !== null).toBe(retry);
    if (problem.kind === "io") {
      expect(screen.getByText("La exportación se detuvo en agents/lider/prompt.md")).toBeTruthy();
      expect(screen.getByText("No hay permiso para escribir ahí. No se escribió nada.")).toBeTruthy();
    }
  });

  it("forgets the token on closing, cannot be closed while writing, and forgets a token that comes after closing", async () => {
    const writing = deferred<ExportWrite>();
    const { ops, closed, view } = await mount({ write: () => writing.promise });
    await choose();
    fireEvent.click(button("Exportar"));
    expect(button("Exportando…").disabled).toBe(true);
    expect(button("Cancelar").disabled).toBe(true);
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    expect(closed()).toBe(0);
    // Gone anyway (unmounted): the token is forgotten at once, and again when the write answers.
    view.unmount();
    expect(ops.forgotten).toEqual(["t1"]);
    await act(async () => writing.resolve({ kind: "changed", existing: [] }));
    expect(ops.forgotten).toEqual(["t1", "t1"]);

    const late = deferred<ExportCheck | null>();
    const second = await mount({ pick: () => late.promise });
    await waitFor(() => expect(button("Elegir carpeta…").disabled).toBe(false));
    fireEvent.click(button("Elegir carpeta…"));
    fireEvent.click(button("Cancelar"));
    expect(second.closed()).toBe(1);
    await act(async () => late.resolve({ kind: "ready", token: "tarde", destino: "x/", existing: [] }));
    expect(second.ops.forgotten).toEqual(["tarde"]);
  });
});
