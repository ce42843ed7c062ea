import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import type { TeamEngine } from "./modelChoice";
import { useTeamModelLists } from "../teams/components/modelLists";
import { TeamModelField } from "./TeamModelField";
import type { TeamRole } from "../orchestration/teamModels";

/** A version editor's smallest shape: one field per role and a save that runs the checks. */
function Harness(props: { ask: (e: TeamEngine) => Promise<unknown>; roles: TeamRole[]; installed?: (e: TeamEngine) => boolean; onSaved?: () => void }) {
  const [roles, setRoles] = useState(props.roles);
  const [problems, setProblems] = useState<Array<string | null>>([]);
  const installed = props.installed ?? (() => true);
  const models = useTeamModelLists({ ask: props.ask, editable: true, installed, roles });
  const save = async () => {
    const found = await models.checkForSave(installed);
    setProblems(found);
    if (found.every((f) => f === null)) props.onSaved?.();
  };
  return (
    <>
      {roles.map((r, i) => (
        <section key={i} aria-label={`Rol ${i + 1}`}>
          <TeamModelField
            id={`rol-${i}`}
            engine={r.engine}
            model={r.model}
            models={models.lists[r.engine]}
            editable
            problem={problems[i]}
            onChange={(model) => setRoles((all) => all.map((x, j) => (j === i ? { ...x, model } : x)))}
            onRetry={() => void models.retry(r.engine)}
          />
        </section>
      ))}
      <button type="button" onClick={() => void save()}>
        Guardar
      </button>
    </>
  );
}

const role = (n: number) => screen.getByRole("region", { name: `Rol ${n}` });
const options = (n: number) => within(role(n)).getAllByRole("option").map((o) => o.textContent);
const settle = () => act(async () => {});

describe("the team version's Modelo field", () => {
  it("an Ollama role without a model is refused on save; a model no longer listed shows as unavailable and is refused", async () => {
    const lists: Record<string, unknown> = {
      claude: [{ id: "", label: "Automático" }, { id: "opus", label: "Opus" }],
      ollama: [{ id: "qwen3:8b", label: "qwen3:8b" }],
    };
    const ask = vi.fn(async (e: TeamEngine) => lists[e]);
    const saved = vi.fn();
    render(<Harness ask={ask} onSaved={saved} roles={[{ engine: "ollama", model: "" }, { engine: "claude", model: "sonnet-viejo" }]} />);
    await settle();
    expect(options(1)).toEqual(["Elige un modelo", "qwen3:8b"]);
    expect(options(2)).toEqual(["por defecto", "sonnet-viejo (no disponible)", "Opus"]);

    fireEvent.click(screen.getByRole("button", { name: "Guardar" }));
    await settle();
    expect(within(role(1)).getByRole("alert").textContent).toBe("Ollama necesita un modelo: elige uno de la lista");
    expect(within(role(2)).getByRole("alert").textContent).toBe("Claude no tiene el modelo «sonnet-viejo»: elige uno de la lista");
    expect(within(role(2)).getByRole("combobox").getAttribute("aria-invalid")).toBe("true");
    expect(saved).not.toHaveBeenCalled();

    fireEvent.change(within(role(1)).getByRole("combobox"), { target: { value: "qwen3:8b" } });
    fireEvent.change(within(role(2)).getByRole("combobox"), { target: { value: "" } });
    fireEvent.click(screen.getByRole("button", { name: "Guardar" }));
    await settle();
    expect(saved).toHaveBeenCalledTimes(1);
    // Each engine asked once on showing; Ollama's list was loaded, so the save asked nothing again.
    expect(ask.mock.calls.map((c) => c[0])).toEqual(["ollama", "claude"]);
  });

  it("a failed list says why, is asked again on Reintentar and before a save, and a chosen model it cannot check is refused", async () => {
    let fail = true;
    const ask = vi.fn(async (e: TeamEngine) => {
      if (fail) throw "tiempo agotado";
      return e === "codex" ? [{ id: "gpt-5", label: "GPT-5" }] : [];
    });
    render(<Harness ask={ask} roles={[{ engine: "codex", model: "gpt-5" }, { engine: "ollama", model: "" }]} />);
    await settle();
    expect(within(role(1)).getByText("No se pudieron leer: tiempo agotado")).toBeTruthy();
    expect(options(1)).toEqual(["por defecto", "gpt-5"]);

    fireEvent.click(screen.getByRole("button", { name: "Guardar" }));
    await settle();
    expect(ask).toHaveBeenCalledTimes(4);
    expect(within(role(1)).getByRole("alert").textContent).toBe("No se pudo comprobar el modelo «gpt-5» de Codex: tiempo agotado");

    fail = false;
    fireEvent.click(within(role(2)).getByRole("button", { name: "Reintentar" }));
    await settle();
    expect(within(role(2)).getByText("Aún no hay modelos descargados en Ollama (Ajustes → Modelos locales)")).toBeTruthy();
  });

  it("the field waits for its list and engines not installed are neither asked nor checked", async () => {
    let answer!: (v: unknown) => void;
    const ask = vi.fn(() => new Promise((r) => (answer = r)));
    const saved = vi.fn();
    render(
      <Harness ask={ask} onSaved={saved} installed={(e) => e === "claude"} roles={[{ engine: "claude", model: "opus" }, { engine: "ollama", model: "" }]} />,
    );
    await settle();
    expect(within(role(1)).getByText("Cargando modelos…")).toBeTruthy();
    expect((within(role(1)).getByRole("combobox") as HTMLSelectElement).disabled).toBe(true);
    await act(async () => answer([{ id: "opus", label: "Opus" }]));
    expect((within(role(1)).getByRole("combobox") as HTMLSelectElement).disabled).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Guardar" }));
    await settle();
    expect(saved).toHaveBeenCalledTimes(1);
    expect(ask).toHaveBeenCalledTimes(1);
  });
});
