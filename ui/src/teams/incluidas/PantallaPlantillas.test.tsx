import { act, configure, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeAll, describe, expect, it } from "vitest";
import type { Identity } from "../../base/identity";
import { ADD_WITH_CONFIGS_NEEDS_SCHEMA } from "../../data/teams";
import { EquiposEnMemoria } from "../../test/plantillasMemoria";
import { PantallaPlantillas, type AnfitrionDePlantillas } from "./PantallaPlantillas";
import { BloquePlantillas } from "./BloquePlantillas";
import { PLANTILLAS_INCLUIDAS, archivosDePlantilla, cargarPlantilla, cargarPlantillas } from "./plantillas";

// Loading the template validates 38 files: on a busy machine that takes a while.
configure({ asyncUtilTimeout: 15_000 });
beforeAll(() => cargarPlantillas(), 30_000);

const YO: Identity = Object.freeze({ userId: "u1", generation: 1 });

function anfitrion(db: EquiposEnMemoria, over: Partial<AnfitrionDePlantillas> = {}): AnfitrionDePlantillas {
  return {
    identity: YO,
    isCurrentIdentity: (i) => i === YO,
    datos: () => db as unknown as ReturnType<AnfitrionDePlantillas["datos"]>,
    skillsList: async () => [{ id: "team:spec-kit", scope: "team" }],
    project: { name: "tienda", path: "/p/tienda" },
    commands: { project: [], network: [] },
    ...over,
  };
}

const tarjeta = () => screen.getByRole("article", { name: "Equipo de desarrollo" });

async function boton(name: string) {
  const card = await screen.findByRole("article", { name: "Equipo de desarrollo" });
  const b = await within(card).findByRole("button", { name });
  await waitFor(() => expect((b as HTMLButtonElement).disabled).toBe(false));
  return b;
}

describe("the templates block on the teams screen", () => {
  it("shows the template's roles and counts, creates the team with a draft, opens it with the notice and its agent cards", async () => {
    const db = new EquiposEnMemoria();
    render(<PantallaPlantillas host={anfitrion(db)} />);
    expect(await screen.findByRole("heading", { name: "Plantillas" })).toBeTruthy();
    const card = within(await screen.findByRole("article", { name: "Equipo de desarrollo" }));
    const grupos = [...tarjeta().querySelectorAll("dl div")].map((d) => [d.querySelector("dt")!.textContent, d.querySelector("dd")!.textContent]);
    expect(grupos).toEqual([
      ["Director", "Líder"],
      ["Workers", "Arquitecto, Diseñador, Programador, Blindador, Seguridad, Probador y Cierre"],
      ["QA", "Revisor"],
      ["Fuera del flujo", "Evaluador, después del PR"],
    ]);
    expect(card.getByText("10 agentes · 1 flujo · Claude y Codex")).toBeTruthy();
    expect(card.getByText("https://github.com/savrun/savrun · ui/src/teams/plantillas/equipo-desarrollo/dornell")).toBeTruthy();

    fireEvent.click(await boton("Usar plantilla Equipo de desarrollo"));
    expect(await screen.findByText("Borrador v1 creado desde la plantilla «Equipo de desarrollo».")).toBeTruthy();
    expect(db.teams.map((t) => t.name)).toEqual(["Equipo de desarrollo"]);
    expect(db.configsRows).toHaveLength(10);
    const abierto = screen.getByRole("region", { name: "Equipo de desarrollo · v1" });
    await waitFor(() => expect(within(abierto).getAllByRole("article")).toHaveLength(10));
    expect(document.activeElement?.textContent).toBe("Equipo de desarrollo · v1");

    // Used again: the stored draft is recognised and opened without a notice.
    expect(await card.findByText("Ya la usaste: «Equipo de desarrollo» tiene esta versión como v1 (borrador).")).toBeTruthy();
    db.configsRows = db.configsRows.filter((r) => r.agent_id !== "revisor");
    fireEvent.click(await boton("Abrir equipo Equipo de desarrollo"));
    await waitFor(() => expect(db.configsRows).toHaveLength(10));
    await waitFor(() => expect(screen.queryByText(/creado desde la plantilla/)).toBeNull());
    expect(db.versions).toHaveLength(1);
  });

  it("shows a failed install with what to do, keeps the created team, and offers a new version on the next press", async () => {
    const db = new EquiposEnMemoria();
    db.fallas.set("addVersionWithConfigs", new Error(ADD_WITH_CONFIGS_NEEDS_SCHEMA));
    render(<PantallaPlantillas host={anfitrion(db)} />);
    fireEvent.click(await boton("Usar plantilla Equipo de desarrollo"));
    expect(await within(tarjeta()).findByText(`No se pudo usar la plantilla: ${ADD_WITH_CONFIGS_NEEDS_SCHEMA}`)).toBeTruthy();
    expect(within(tarjeta()).getByText("Vuelve a intentarlo: lo que ya quedó guardado no se repite.")).toBeTruthy();
    expect(db.teams).toHaveLength(1);
    const again = await boton("Usar como versión nueva de Equipo de desarrollo");
    await waitFor(() => expect(document.activeElement).toBe(again));
    expect(within(tarjeta()).getByText("Ya tienes el equipo «Equipo de desarrollo»: se le agrega una versión nueva en borrador.")).toBeTruthy();
    db.fallas.clear();
    fireEvent.click(again);
    expect(await screen.findByText("Borrador v1 creado desde la plantilla «Equipo de desarrollo».")).toBeTruthy();
    expect(db.teams).toHaveLength(1);
  });

  it("offers a retry when the account lookup fails, and nothing until the teams load", async () => {
    const db = new EquiposEnMemoria();
    db.agregarEquipo("equipo-desarrollo", "Equipo de desarrollo");
    const [cargada] = await cargarPlantillas();
    db.agregarVersion("t1", { otro: true }, cargada!.ok ? cargada!.digest : "");
    db.fallas.set("contract", new Error("sin red"));
    const first = render(<PantallaPlantillas host={anfitrion(db)} />);
    await screen.findByRole("article", { name: "Equipo de desarrollo" });
    expect(await within(tarjeta()).findByText("No se pudo revisar si ya usaste la plantilla.")).toBeTruthy();
    expect(within(tarjeta()).getByText("Hasta que se pueda, no se guarda nada.")).toBeTruthy();
    expect((within(tarjeta()).getByRole("button", { name: "Usar plantilla Equipo de desarrollo" }) as HTMLButtonElement).disabled).toBe(true);
    db.fallas.clear();
    fireEvent.click(within(tarjeta()).getByRole("button", { name: "Reintentar revisar la plantilla Equipo de desarrollo" }));
    const next = await boton("Usar como versión nueva de Equipo de desarrollo");
    await waitFor(() => expect(document.activeElement).toBe(next));
    expect(within(tarjeta()).queryByText("No se pudo revisar si ya usaste la plantilla.")).toBeNull();

    const failed = new EquiposEnMemoria();
    failed.fallas.set("list", new Error("sin red"));
    first.unmount();
    render(<PantallaPlantillas host={anfitrion(failed)} />);
    expect(await within(await screen.findByRole("article", { name: "Equipo de desarrollo" })).findByText("Para usar la plantilla, primero se tienen que cargar tus equipos.")).toBeTruthy();
  });

  it("shows a template that fails to load with its reason and no button", async () => {
    const plantilla = PLANTILLAS_INCLUIDAS[0]!;
    const files = (await archivosDePlantilla(plantilla.id))!.map(([p, t]) => [p, p === "workflows/desarrollo.json" ? "[" : t] as const);
    const cargar = () => Promise.all([cargarPlantilla(plantilla, files)]);
    const db = new EquiposEnMemoria();
    await act(async () => {
      render(
        <BloquePlantillas
          identity={YO}
          teams={[]}
          versions={[]}
          cargaFallida={false}
          reload={() => undefined}
          onAbrir={() => undefined}
          datos={() => db}
          isCurrentIdentity={() => true}
          cargar={cargar}
        />,
      );
    });
    const alert = await within(tarjeta()).findByRole("alert");
    expect(alert.textContent).toMatch(/^Esta plantilla no se puede usar: .+[^.]\. Es un problema de esta versión de Savrun, no de tu cuenta\.$/);
    expect(within(tarjeta()).queryByRole("button")).toBeNull();
  });
});
