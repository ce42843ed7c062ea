import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import type { ConfirmOptions } from "../base/confirm";
import { GeneralEnvironmentSection } from "./GeneralEnvironment";

function Host(props: { initial: unknown; answer: boolean; asked: ConfirmOptions[] }) {
  const [general, setGeneral] = useState(props.initial);
  return (
    <GeneralEnvironmentSection
      general={general}
      agents={["claude", "codex"]}
      onApply={setGeneral}
      onRemove={() => setGeneral(null)}
      confirm={async (o) => (props.asked.push(o), props.answer)}
    />
  );
}

describe("general environment section", () => {
  it("without a general set-up the dialog creates one, and the rows show it", async () => {
    render(<Host initial={null} answer asked={[]} />);
    expect(screen.getByText("Aún no tienes una")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Elegir perfil" }));
    const dialog = screen.getByRole("dialog", { name: "Entorno general" });
    expect(within(dialog).getByRole("heading", { name: "¿Para qué usas Savrun?" })).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("radio", { name: /^Reportes y datos/ }));
    fireEvent.click(within(dialog).getByRole("button", { name: "Aplicar" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByText("Datos y reportes, Escritura y contenido · prioridad equilibrio")).toBeTruthy();
    expect(screen.getByText("Backend → Codex · Base de datos → Claude · Pruebas → Codex · Documentación → Claude · Investigación → Claude · Otro → Claude")).toBeTruthy();
    expect(screen.getByText("Claude, Codex")).toBeTruthy();
  });

  it.each([
    [true, "Aún no tienes una"],
    [false, "Equipo de los hilos"],
  ])("Quitar asks in a danger confirmation; answered %s", async (answer, shown) => {
    const asked: ConfirmOptions[] = [];
    render(<Host initial={{ usos: ["software"], prioridad: "calidad", aplicado: true, team: [], general: false, routing_rules: [] }} answer={answer} asked={asked} />);
    expect(screen.getByText("Todos")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Quitar" }));
    await act(async () => {});
    expect(asked).toEqual([
      expect.objectContaining({ id: "quitar-entorno", title: "¿Quitar la configuración general?", confirmLabel: "Quitar", danger: true }),
    ]);
    expect(screen.getByText(shown)).toBeTruthy();
  });
});
