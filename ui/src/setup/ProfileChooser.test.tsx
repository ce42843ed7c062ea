import { fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { ProfileChooser } from "./ProfileChooser";

const radio = (name: RegExp) => screen.getByRole("radio", { name }) as HTMLInputElement;

describe("profile chooser", () => {
  it("a profile fills the preview; the custom part changes uses and priority and the checked profile follows", () => {
    const onApply = vi.fn();
    render(<ProfileChooser agents={["codex", "claude", "antigravity"]} onApply={onApply} onSkip={() => {}} />);
    expect(screen.getByText("Elige un perfil para ver qué agente atendería cada tipo de tarea.")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Aplicar" }) as HTMLButtonElement).disabled).toBe(true);

    fireEvent.click(radio(/^Programar Ya programas/));
    expect(screen.getByRole("heading", { name: "Así se repartiría el trabajo" })).toBeTruthy();
    const lines = within(screen.getByRole("list")).getAllByRole("listitem").map((li) => li.textContent);
    expect(lines).toEqual([
      "Frontend → Antigravity",
      "Backend → Codex",
      "Base de datos → Claude",
      "Pruebas → Codex",
      "Documentación → Antigravity",
      "Revisión de código → Claude",
    ]);

    fireEvent.click(screen.getByRole("button", { name: "Personalizar usos y prioridad" }));
    const uses = screen.getByRole("group", { name: "Usos" });
    fireEvent.click(within(uses).getByRole("button", { name: "Aprendizaje" }));
    expect(radio(/^Programar Ya programas/).checked).toBe(false);
    fireEvent.click(within(screen.getByRole("group", { name: "Prioridad" })).getByRole("button", { name: "Equilibrio" }));
    expect(radio(/^Programar con guía/).checked).toBe(true);
    expect(screen.getByRole("button", { name: "Ocultar usos y prioridad" })).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Aplicar" }));
    expect(onApply).toHaveBeenCalledWith(
      expect.objectContaining({ usos: ["software", "aprendizaje"], prioridad: "equilibrio", aplicado: true, general: false, team: ["claude", "codex", "antigravity"] }),
    );
  });

  it("without agents it says so and cannot apply; the skip action keeps its label", () => {
    const onSkip = vi.fn();
    render(
      <ProfileChooser agents={[]} initial={{ usos: ["datos", "escritura"], prioridad: "equilibrio" }} onApply={() => {}} onSkip={onSkip} skipLabel="Cancelar" />,
    );
    expect(radio(/^Reportes y datos/).checked).toBe(true);
    expect(screen.getByText("Aún no hay agentes conectados; conecta uno y vuelve a elegir para generar las reglas.")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Aplicar" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Cancelar" }));
    expect(onSkip).toHaveBeenCalledTimes(1);
  });
});
