/** The teams screen as a user meets it: one concept, its cases over one harness. */
import { act, configure, fireEvent, render as renderPlain, screen, waitFor, within } from "@testing-library/react";
import type { ReactElement, ReactNode } from "react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { TeamModelField } from "../../agents/TeamModelField";
import { withFills } from "../../base/slots";
import type { Identity } from "../../base/identity";
import { ADD_WITH_CONFIGS_NEEDS_SCHEMA, DUPLICATE_NEEDS_SCHEMA } from "../../data/teams";
import type { PickedProject } from "../../ipc/readers/dornell";
import { conjuntoBase, pairs } from "../testing/dornellBundle";
import { deferred, fakeDoor } from "../../test/fakeIpc";
import { TeamsInMemory } from "../testing/templatesInMemory";
import { storedContract } from "../testing/teamContract";
import type { PendingItem } from "../versions/activation";
import { ListaPendientes } from "./TeamNotices";
import { BloquePlantillas } from "../builtin/TemplateBlock";
import { BUILTIN_TEMPLATES, templateFiles, loadTemplate, loadTemplates } from "../builtin/templates";
import type { TeamsDoor } from "../host/hostTypes";
import { PantallaEquipos, type TeamsHost } from "./TeamsScreen";
import { TERMINAL_EXPLANATION_ROWS } from "../../test/terminalExplanations";

// Loading the template validates 38 files: on a busy machine that takes a while.
configure({ asyncUtilTimeout: 30_000 });
// Every test outlasts its longest wait, so that a wait that is never met
// fails with what it waited for, and no test goes on acting in the
// background on the screens of the tests after it.
vi.setConfig({ testTimeout: 60_000 });
beforeAll(() => loadTemplates(), 30_000);
afterEach(() => vi.useRealTimers());

const ME: Identity = Object.freeze({ userId: "u1", generation: 1 });

const INSTALLED = { claude: { id: "claude", installed: true }, codex: { id: "codex", installed: true } };

/** The screen drawn as the page draws it, with the agents' "Modelo" field in the engines tab's place. */
const fills = withFills({ teamModelField: TeamModelField });
const render = (ui: ReactElement) => renderPlain(ui, { wrapper: ({ children }: { children: ReactNode }) => fills(children) });

/** The door's answers a test changes, and its detection of the installed agents. */
interface DoorChanges {
  answers?: Parameters<typeof fakeDoor>[0];
  detectAgents?: TeamsDoor["detectAgents"];
}

function host(db: TeamsInMemory, door: DoorChanges = {}): TeamsHost {
  return {
    identity: ME,
    calls: {
      ...fakeDoor({
        skills_list: () => [{ id: "team:spec-kit", scope: "team" }],
        dornell_pick_folder: () => null,
        dornell_export_pick: () => null,
        dornell_export_check: () => ({ kind: "failed", problem: { kind: "gone" }, token: null }),
        dornell_export_write: () => ({ kind: "failed", problem: { kind: "gone" }, written: 0 }),
        dornell_export_forget: () => null,
        agent_models: () => [{ id: "sonnet", name: "Sonnet" }],
        ...door.answers,
      }),
      isCurrentIdentity: (i) => i === ME,
      detectAgents: door.detectAgents ?? (async () => INSTALLED as never),
    },
    data: () => db as unknown as ReturnType<TeamsHost["data"]>,
    project: { id: "p1", name: "tienda", path: "/p/tienda" },
    settings: {
      agents: {} as TeamsHost["settings"]["agents"],
      projectTerminal: {},
      commands: { project: [], network: [] },
    } as unknown as TeamsHost["settings"],
    quota: {},
  };
}

/** A team with the base bundle stored as version 1, its contract changed by `edit`. */
async function withTeam(db: TeamsInMemory, status = "borrador", edit?: (contract: Record<string, unknown>) => void) {
  const { contract, digest } = await storedContract();
  edit?.(contract);
  const team = db.addTeam("equipo-web", "Equipo web");
  const version = db.addVersionRow(String(team.id), contract, digest, status);
  return { team, version, contract, digest };
}

async function openTeam(name = "Equipo web") {
  fireEvent.click(await screen.findByRole("article", { name }));
  return screen.findByRole("heading", { name, level: 2 });
}

const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

const templates = () => within(screen.getByRole("region", { name: "Plantillas" }));
const tarjeta = () => templates().getByRole("article", { name: "Equipo de desarrollo" });

async function templateButton(name: string) {
  await screen.findByRole("region", { name: "Plantillas" });
  const card = await templates().findByRole("article", { name: "Equipo de desarrollo" });
  const b = await within(card).findByRole("button", { name });
  await waitFor(() => expect((b as HTMLButtonElement).disabled).toBe(false));
  return b;
}

describe("the teams list", () => {
  it("lists a team found only by its id, filters by versions, and opens a card with Enter", async () => {
    const db = new TeamsInMemory();
    await withTeam(db, "vigente");
    db.addTeam("otro-equipo", "Diseño");
    render(<PantallaEquipos host={host(db)} />);
    await screen.findByRole("article", { name: "Equipo web" });
    expect(screen.getByText("v1 · 81132e85…0215")).toBeTruthy();
    expect(screen.getByText("3 agentes · 1 flujo")).toBeTruthy();

    fireEvent.change(screen.getByRole("searchbox", { name: "Buscar equipos" }), { target: { value: "  OTRO-eq " } });
    expect(screen.queryByRole("article", { name: "Equipo web" })).toBeNull();
    expect(screen.getByRole("article", { name: "Diseño" })).toBeTruthy();
    fireEvent.change(screen.getByRole("searchbox", { name: "Buscar equipos" }), { target: { value: "" } });

    fireEvent.click(button("Con vigente"));
    expect(screen.queryByRole("article", { name: "Diseño" })).toBeNull();
    fireEvent.click(button("Con borrador"));
    expect(screen.getByText("Ningún equipo coincide con tu búsqueda.")).toBeTruthy();
    fireEvent.click(button("Todos"));

    fireEvent.keyDown(screen.getByRole("article", { name: "Equipo web" }), { key: "Enter" });
    expect(await screen.findByRole("heading", { name: "Equipo web", level: 2 })).toBeTruthy();
    expect(screen.getByText("v1 vigente · sha256:81132e85")).toBeTruthy();
  });

  it("offers the import and the templates to an account without teams, and a retry when the list fails", async () => {
    const db = new TeamsInMemory();
    db.failures.set("list", new Error("sin red"));
    render(<PantallaEquipos host={host(db)} />);
    expect(await screen.findByText("No se pudieron cargar los equipos: sin red")).toBeTruthy();
    db.failures.clear();
    fireEvent.click(button("Reintentar"));
    expect(await screen.findByText("Aún no tienes equipos")).toBeTruthy();
    expect(screen.getAllByRole("button", { name: "Importar carpeta dornell/" })).toHaveLength(2);
    expect(screen.queryByRole("searchbox")).toBeNull();
  });
});

describe("the import dialog", () => {
  it("refuses an invalid folder with its message and location", async () => {
    const files = pairs({ ...conjuntoBase(), "project.json": "{" }) as PickedProject["files"];
    render(<PantallaEquipos host={host(new TeamsInMemory(), { answers: { dornell_pick_folder: () => ({ name: "dornell", files }) } })} />);
    fireEvent.click((await screen.findAllByRole("button", { name: "Importar carpeta dornell/" }))[0]!);
    fireEvent.click(button("Elegir carpeta…"));
    const alert = await screen.findByRole("alert");
    expect(within(alert).getByText("El proyecto no es válido")).toBeTruthy();
    expect(alert.textContent).toContain("project.json");
    expect(button("Guardar como borrador").disabled).toBe(true);
    expect(screen.getByText("dornell")).toBeTruthy();
  });

  it("validates, proposes the id, turns into a new version for an existing id, and writes no run configurations", async () => {
    const db = new TeamsInMemory();
    db.addTeam("diseno", "Diseño");
    const bundle = conjuntoBase();
    // Names and prompts with markup are drawn as text.
    bundle["project.json"] = bundle["project.json"]!.replace('"name": "Equipo web"', '"name": "<b>Equipo</b> web"');
    const files = pairs(bundle) as PickedProject["files"];
    render(<PantallaEquipos host={host(db, { answers: { dornell_pick_folder: () => ({ name: "dornell", files }) } })} />);
    fireEvent.click((await screen.findAllByRole("button", { name: "Importar carpeta dornell/" }))[0]!);
    fireEvent.click(button("Elegir carpeta…"));
    await screen.findByText(/✓ Contrato válido/);
    expect(screen.getByText("3 agentes · 1 flujos")).toBeTruthy();
    expect(screen.getByText("Cada agente tiene su prompt.")).toBeTruthy();
    expect((screen.getByLabelText("Nombre") as HTMLInputElement).value).toBe("<b>Equipo</b> web");
    const id = screen.getByLabelText("Identificador") as HTMLInputElement;
    expect(id.value).toBe("equipo-web");
    expect(document.querySelector("b")).toBeNull();

    fireEvent.change(id, { target: { value: "9-malo" } });
    expect(screen.getByText("Minúsculas, números y guiones; empieza con letra.")).toBeTruthy();
    expect(button("Guardar como borrador").disabled).toBe(true);

    fireEvent.change(id, { target: { value: "diseno" } });
    expect(screen.getByText("Ya existe un equipo con ese id: se agrega una versión nueva en borrador.")).toBeTruthy();
    fireEvent.click(button("Guardar como nueva versión"));
    expect(await screen.findByRole("heading", { name: "Diseño", level: 2 })).toBeTruthy();
    expect(db.teams).toHaveLength(1);
    expect(db.versions.map((v) => [v.team_id, v.number, v.status])).toEqual([[db.teams[0]!.id, 1, "borrador"]]);
    expect(db.configsRows).toEqual([]);
    expect(db.calls).not.toContain("saveConfigs");
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("activating a version", () => {
  it("disables «Activar» for agents without prompt and refuses a missing shared skill in the dialog", async () => {
    const db = new TeamsInMemory();
    await withTeam(db, "borrador", (c) => {
      const savrun = c.savrun as { prompts: Array<{ agent: string }>; sin_prompt: string[] };
      savrun.prompts = savrun.prompts.filter((p) => p.agent !== "hacedor");
      savrun.sin_prompt = ["hacedor"];
    });
    const other = db.addTeam("equipo-b", "Equipo B");
    const { contract, digest } = await storedContract();
    ((contract.agents as Array<{ skills: string[] }>)[1]!).skills.push("inexistente");
    db.addVersionRow(String(other.id), contract, digest);
    render(<PantallaEquipos host={host(db)} />);

    await openTeam();
    expect(await screen.findByText("No se puede activar v1")).toBeTruthy();
    fireEvent.click(screen.getByRole("tab", { name: "Versiones" }));
    expect(button("Activar").disabled).toBe(true);
    expect(screen.getByText(/No se puede activar: 1 agente tiene pendientes\./)).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: /Equipos de agentes/ }));
    await openTeam("Equipo B");
    fireEvent.click(screen.getByRole("tab", { name: "Versiones" }));
    fireEvent.click(button("Activar"));
    const dialog = screen.getByRole("dialog", { name: "Activar v1" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Activar" }));
    expect(await within(dialog).findByText("No se puede activar v1:")).toBeTruthy();
    expect(within(dialog).getByText(/le falta la skill «inexistente»/)).toBeTruthy();
    expect((within(dialog).getByRole("button", { name: "Activar" }) as HTMLButtonElement).disabled).toBe(true);
    expect(db.calls).not.toContain("activate");
  });

  it("makes the draft «vigente» and the previous one «retirada», then offers to reactivate the retired one", async () => {
    const db = new TeamsInMemory();
    const { team, contract, digest } = await withTeam(db, "vigente");
    db.addVersionRow(String(team.id), contract, digest, "borrador");
    render(<PantallaEquipos host={host(db)} />);
    await openTeam();
    fireEvent.click(screen.getByRole("tab", { name: "Versiones" }));
    expect(screen.getByText("✓ Lista para activar")).toBeTruthy();
    fireEvent.click(button("Activar"));
    fireEvent.click(within(screen.getByRole("dialog", { name: "Activar v2" })).getByRole("button", { name: "Activar" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(db.versions.map((v) => v.status)).toEqual(["retirada", "vigente"]);
    expect(await screen.findByRole("button", { name: "Reactivar" })).toBeTruthy();
    expect(screen.getByText("✓ Lista para activar")).toBeTruthy();
  });

  it("lists five of seven pending agents and how many more", () => {
    const pendingItems: PendingItem[] = Array.from({ length: 7 }, (_, i) => ({ agent: `a${i}`, nombre: `A${i}`, sinPrompt: true, skillsFaltantes: [] }));
    render(<ListaPendientes pendientes={pendingItems} />);
    const items = screen.getAllByRole("listitem").map((li) => li.textContent);
    expect(items).toHaveLength(6);
    expect(items[0]).toBe("A0 a0: no tiene prompt.");
    expect(items[5]).toBe("y 2 agentes más.");
  });
});

describe("duplicating and deleting", () => {
  it("shows what to apply when the backend lacks the duplicate function, and deletes a draft", async () => {
    const db = new TeamsInMemory();
    await withTeam(db);
    db.failures.set("duplicate", new Error(DUPLICATE_NEEDS_SCHEMA));
    render(<PantallaEquipos host={host(db)} />);
    await openTeam();
    fireEvent.click(button("Nueva versión"));
    expect(await screen.findByText(DUPLICATE_NEEDS_SCHEMA)).toBeTruthy();
    db.failures.clear();
    fireEvent.click(button("Nueva versión"));
    expect(await screen.findByText("Borrador creado")).toBeTruthy();
    expect(db.versions).toHaveLength(2);

    fireEvent.click(screen.getByRole("tab", { name: "Versiones" }));
    fireEvent.click(screen.getAllByRole("button", { name: "Eliminar" })[0]!);
    const dialog = screen.getByRole("dialog", { name: "Eliminar el borrador v2" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Eliminar" }));
    await waitFor(() => expect(db.versions).toHaveLength(1));
  });
});

describe("the engines tab", () => {
  it("draws each role's «Modelo» field, filled by the agents, with its engine's models as they answered", async () => {
    const db = new TeamsInMemory();
    await withTeam(db);
    render(<PantallaEquipos host={host(db)} />);
    await openTeam();
    fireEvent.click(screen.getByRole("tab", { name: "Motores" }));
    const leader = await screen.findByRole("region", { name: "Agente lider" });
    const field = (await within(leader).findByLabelText("Modelo")) as HTMLSelectElement;
    await waitFor(() => expect([...field.options].map((o) => o.textContent)).toEqual(["por defecto", "sonnet"]));
    fireEvent.change(field, { target: { value: "sonnet" } });
    expect(field.value).toBe("sonnet");
  });

  it("is read-only for a version that is not a draft", async () => {
    const db = new TeamsInMemory();
    await withTeam(db, "vigente");
    render(<PantallaEquipos host={host(db)} />);
    await openTeam();
    fireEvent.click(screen.getByRole("tab", { name: "Motores" }));
    expect(await screen.findByText(/Solo lectura: esta versión no es un borrador\./)).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Guardar configuración" })).toBeNull();
    expect((screen.getAllByLabelText("Motor")[0] as HTMLSelectElement).disabled).toBe(true);
  });

  it("gives up a detection after 15 s", async () => {
    const db = new TeamsInMemory();
    await withTeam(db);
    render(<PantallaEquipos host={host(db, { detectAgents: () => new Promise(() => undefined) })} />);
    await openTeam();
    await screen.findByText("✓ Contrato válido", { exact: false });
    await waitFor(() => expect(db.calls).toContain("configs"));
    vi.useFakeTimers();
    fireEvent.click(screen.getByRole("tab", { name: "Motores" }));
    expect(screen.getAllByText("Detectando motores…").length).toBeGreaterThan(0);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(15_001);
    });
    expect(screen.getByText("No se pudieron detectar los motores: tardó más de 15 s")).toBeTruthy();
    expect(button("Guardar configuración").disabled).toBe(true);
    expect(screen.getAllByText("Reintenta la detección de motores para guardar").length).toBe(1);
  });

  it("offers the save only once the model lists of the engines in use are in", async () => {
    const db = new TeamsInMemory();
    await withTeam(db);
    const models = deferred<unknown>();
    let asked = 0;
    render(
      <PantallaEquipos
        host={host(db, {
          answers: {
            agent_models: () => {
              asked += 1;
              return models.promise;
            },
          },
        })}
      />,
    );
    await openTeam();
    fireEvent.click(screen.getByRole("tab", { name: "Motores" }));
    const save = button("Guardar configuración");
    // Every change of the button is noted as it happens: a render between
    // the detection and the lists' request would enable it for a moment only.
    let answered = false;
    let enabledEarly = false;
    const watch = new MutationObserver((records) => {
      if (!answered && records.some((r) => r.oldValue !== null)) enabledEarly = true;
    });
    watch.observe(save, { attributes: true, attributeFilter: ["disabled"], attributeOldValue: true });
    await waitFor(() => expect(asked).toBe(1));
    await act(async () => {
      answered = true;
      models.resolve([{ id: "sonnet", name: "Sonnet" }]);
    });
    await waitFor(() => expect(save.disabled).toBe(false));
    watch.disconnect();
    expect(enabledEarly).toBe(false);
  });

  it("refuses a name already listed, saves, and refuses an engine uninstalled since the tab's detection", async () => {
    const db = new TeamsInMemory();
    const { version } = await withTeam(db);
    let installed: Record<string, unknown> = INSTALLED;
    render(<PantallaEquipos host={host(db, { detectAgents: async () => installed as never })} />);
    await openTeam();
    fireEvent.click(screen.getByRole("tab", { name: "Motores" }));
    const leader = await screen.findByRole("region", { name: "Agente lider" });
    await waitFor(() => expect(button("Guardar configuración").disabled, document.querySelector(".equipos-motores")?.textContent ?? "").toBe(false));

    const field = within(leader).getByLabelText("Nombre de variable para Agente lider");
    fireEvent.change(field, { target: { value: " GITHUB_TOKEN " } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(within(leader).getByText("GITHUB_TOKEN")).toBeTruthy();
    fireEvent.change(field, { target: { value: "GITHUB_TOKEN" } });
    expect(within(leader).getByText("Ya está en la lista.")).toBeTruthy();
    fireEvent.change(field, { target: { value: "A=secreto" } });
    expect(within(leader).getByText("Usa letras, números y guion bajo; empieza con letra o guion bajo.")).toBeTruthy();
    fireEvent.change(field, { target: { value: "" } });

    fireEvent.click(button("Guardar configuración"));
    expect(await screen.findByText("Configuración guardada")).toBeTruthy();
    expect(db.configsRows.filter((r) => r.version_id === version.id).map((r) => [r.agent_id, r.engine, r.env_keys])).toEqual([
      ["lider", "claude", ["GITHUB_TOKEN"]],
      ["hacedor", "claude", []],
      ["revisor", "claude", []],
    ]);

    // The saved rows are read back before the fields take edits again: an
    // edit made while they are disabled would be replaced by that reading.
    await waitFor(() => expect((within(leader).getAllByLabelText("Motor")[0] as HTMLSelectElement).disabled).toBe(false));

    // Codex is uninstalled after the tab detected it; the save's own detection finds out.
    fireEvent.change(within(leader).getAllByLabelText("Motor")[0]!, { target: { value: "codex" } });
    fireEvent.change(within(leader).getByLabelText("Terminal"), { target: { value: "project" } });
    await waitFor(() => expect(button("Guardar configuración").disabled).toBe(false));
    installed = { claude: INSTALLED.claude, codex: { id: "codex", installed: false } };
    fireEvent.click(button("Guardar configuración"));
    expect(await screen.findByText("No se guardó nada: hay errores en 1 agente")).toBeTruthy();
    await waitFor(() => expect(document.activeElement).toBe(within(leader).getAllByLabelText("Motor")[0]));
    expect(leader.textContent).toContain("Codex no está instalado en esta computadora");
    expect(button("Guardar configuración").disabled).toBe(true);
    expect(db.configsRows.find((r) => r.agent_id === "lider")?.engine).toBe("claude");
  });
});

describe("the engines tab: what each engine's terminal enforces", () => {
  const leaderWith = async (engine: string) => {
    const db = new TeamsInMemory();
    const { version } = await withTeam(db);
    db.configsRows.push({ version_id: version.id, agent_id: "lider", engine, model: null, effort: null, terminal: "none", fallback_engine: null, env_keys: [] });
    render(<PantallaEquipos host={host(db)} />);
    await openTeam();
    fireEvent.click(screen.getByRole("tab", { name: "Motores" }));
    return screen.findByRole("region", { name: "Agente lider" });
  };
  const explanation = (region: HTMLElement) => {
    const terminal = within(region).getByLabelText("Terminal");
    return within(document.getElementById(terminal.getAttribute("aria-describedby")!)!);
  };

  // A stored engine that is not a team engine (an older or edited version) shows its own explanation too.
  it.each(TERMINAL_EXPLANATION_ROWS)("%s: shown beside the terminal choice", async (id, _name, text) => {
    const leader = await leaderWith(id);
    await waitFor(() => expect(explanation(leader).getByText(text)).toBeTruthy());
  });

  it("follows the engine chosen", async () => {
    const leader = await leaderWith("claude");
    await waitFor(() => expect((within(leader).getAllByLabelText("Motor")[0] as HTMLSelectElement).disabled).toBe(false));
    fireEvent.change(within(leader).getAllByLabelText("Motor")[0]!, { target: { value: "codex" } });
    const codex = TERMINAL_EXPLANATION_ROWS.find(([id]) => id === "codex")![2];
    await waitFor(() => expect(explanation(leader).getByText(codex)).toBeTruthy());
  });
});

describe("a save that ends after the user moved on", () => {
  it("tells the saved version's number as a notice", async () => {
    const db = new TeamsInMemory();
    const { team, contract, digest } = await withTeam(db, "retirada");
    db.addVersionRow(String(team.id), contract, digest, "borrador");
    const writing = deferred<void>();
    const save = db.saveConfigs;
    db.saveConfigs = async (versionId, configs) => {
      await writing.promise;
      return save(versionId, configs);
    };
    render(<PantallaEquipos host={host(db)} />);
    await openTeam();
    fireEvent.click(screen.getByRole("tab", { name: "Motores" }));
    await waitFor(() => expect(button("Guardar configuración").disabled).toBe(false));
    fireEvent.click(button("Guardar configuración"));
    await waitFor(() => expect(button("Guardando…").disabled).toBe(true));
    fireEvent.change(screen.getByRole("combobox", { name: "Versión que estás viendo" }), { target: { value: db.versions[0]!.id } });
    await act(async () => writing.resolve());
    expect(await screen.findByText("La configuración de la versión 2 se guardó.")).toBeTruthy();
    expect(db.configsRows.filter((r) => r.version_id === db.versions[1]!.id)).toHaveLength(3);
  });
});

describe("the templates block on the teams screen", { timeout: 90_000 }, () => {
  it("creates the team with a draft, opens it with the notice and its agent cards, then offers to open it", async () => {
    const db = new TeamsInMemory();
    render(<PantallaEquipos host={host(db)} />);
    expect(await screen.findByRole("heading", { name: "Plantillas" })).toBeTruthy();
    const card = within(await templates().findByRole("article", { name: "Equipo de desarrollo" }));
    expect(card.getByText("10 agentes · 1 flujo · Claude y Codex")).toBeTruthy();

    fireEvent.click(await templateButton("Usar plantilla Equipo de desarrollo"));
    expect(await screen.findByText("Borrador v1 creado desde la plantilla «Equipo de desarrollo».")).toBeTruthy();
    expect(db.teams.map((t) => t.name)).toEqual(["Equipo de desarrollo"]);
    expect(db.configsRows).toHaveLength(10);
    const title = screen.getByRole("heading", { name: "Equipo de desarrollo", level: 2 });
    await waitFor(() => expect(document.activeElement).toBe(title));
    fireEvent.click(screen.getByRole("tab", { name: "Agentes" }));
    await waitFor(() => expect(screen.getAllByRole("article")).toHaveLength(10));

    // Used again: the stored draft is recognised and opened without a notice.
    fireEvent.click(screen.getByRole("button", { name: /Equipos de agentes/ }));
    await templateButton("Abrir equipo Equipo de desarrollo");
    expect(await within(tarjeta()).findByText("Ya la usaste: «Equipo de desarrollo» tiene esta versión como v1 (borrador).")).toBeTruthy();
    db.configsRows = db.configsRows.filter((r) => r.agent_id !== "revisor");
    fireEvent.click(await templateButton("Abrir equipo Equipo de desarrollo"));
    await waitFor(() => expect(db.configsRows).toHaveLength(10));
    await screen.findByRole("heading", { name: "Equipo de desarrollo", level: 2 });
    expect(screen.queryByText(/creado desde la plantilla/)).toBeNull();
    expect(db.versions).toHaveLength(1);
  });

  it("shows a failed install with what to do, keeps the created team, and offers a new version on the next press", async () => {
    const db = new TeamsInMemory();
    db.failures.set("addVersionWithConfigs", new Error(ADD_WITH_CONFIGS_NEEDS_SCHEMA));
    render(<PantallaEquipos host={host(db)} />);
    fireEvent.click(await templateButton("Usar plantilla Equipo de desarrollo"));
    expect(await within(tarjeta()).findByText(`No se pudo usar la plantilla: ${ADD_WITH_CONFIGS_NEEDS_SCHEMA}`)).toBeTruthy();
    expect(within(tarjeta()).getByText("Vuelve a intentarlo: lo que ya quedó guardado no se repite.")).toBeTruthy();
    expect(db.teams).toHaveLength(1);
    const again = await templateButton("Usar como versión nueva de Equipo de desarrollo");
    await waitFor(() => expect(document.activeElement).toBe(again));
    expect(within(tarjeta()).getByText("Ya tienes el equipo «Equipo de desarrollo»: se le agrega una versión nueva en borrador.")).toBeTruthy();
    db.failures.clear();
    fireEvent.click(again);
    expect(await screen.findByText("Borrador v1 creado desde la plantilla «Equipo de desarrollo».")).toBeTruthy();
    expect(db.teams).toHaveLength(1);
  });

  it("offers a retry when the account lookup fails, and nothing until the teams load", async () => {
    const db = new TeamsInMemory();
    db.addTeam("equipo-desarrollo", "Equipo de desarrollo");
    const [loaded] = await loadTemplates();
    db.addVersionRow("t1", { otro: true }, loaded!.ok ? loaded!.digest : "");
    db.failures.set("contract", new Error("sin red"));
    const first = render(<PantallaEquipos host={host(db)} />);
    await screen.findByRole("region", { name: "Plantillas" });
    await templates().findByRole("article", { name: "Equipo de desarrollo" });
    expect(await within(tarjeta()).findByText("No se pudo revisar si ya usaste la plantilla.")).toBeTruthy();
    expect(within(tarjeta()).getByText("Hasta que se pueda, no se guarda nada.")).toBeTruthy();
    expect((within(tarjeta()).getByRole("button", { name: "Usar plantilla Equipo de desarrollo" }) as HTMLButtonElement).disabled).toBe(true);
    db.failures.clear();
    fireEvent.click(within(tarjeta()).getByRole("button", { name: "Reintentar revisar la plantilla Equipo de desarrollo" }));
    await templateButton("Usar como versión nueva de Equipo de desarrollo");
    // The card may draw again while the check settles: the focus is asked of
    // the button as it is drawn now.
    await waitFor(() =>
      expect(document.activeElement).toBe(within(tarjeta()).getByRole("button", { name: "Usar como versión nueva de Equipo de desarrollo" })),
    );
    expect(within(tarjeta()).queryByText("No se pudo revisar si ya usaste la plantilla.")).toBeNull();

    const failed = new TeamsInMemory();
    failed.failures.set("list", new Error("sin red"));
    first.unmount();
    render(<PantallaEquipos host={host(failed)} />);
    await screen.findByRole("region", { name: "Plantillas" });
    expect(await within(await templates().findByRole("article", { name: "Equipo de desarrollo" })).findByText("Para usar la plantilla, primero se tienen que cargar tus equipos.")).toBeTruthy();
  });

  it("shows a template that fails to load with its reason and no button", async () => {
    const template = BUILTIN_TEMPLATES[0]!;
    const files = (await templateFiles(template.id))!.map(([p, t]) => [p, p === "workflows/desarrollo.json" ? "[" : t] as const);
    const load = () => Promise.all([loadTemplate(template, files)]);
    const db = new TeamsInMemory();
    await act(async () => {
      render(
        <BloquePlantillas
          identity={ME}
          teams={[]}
          versions={[]}
          failedLoad={false}
          reload={() => undefined}
          onOpen={() => undefined}
          data={() => db}
          isCurrentIdentity={() => true}
          load={load}
        />,
      );
    });
    const alert = await within(tarjeta()).findByRole("alert");
    expect(alert.textContent).toMatch(/^Esta plantilla no se puede usar: .+[^.]\. Es un problema de esta versión de Savrun, no de tu cuenta\.$/);
    expect(within(tarjeta()).queryByRole("button")).toBeNull();
  });
});
