import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { AgentId } from "../base/agentCatalog";
import { AgentModelPicker, type AgentModelPickerProps } from "./AgentModelPicker";
import { createModelListLoader } from "./modelChoice";

const CLAUDE = [
  { id: "", label: "Automático", desc: "El predeterminado de tu plan" },
  { id: "opus", label: "Opus", desc: "" },
  { id: "sonnet", label: "Sonnet", desc: "" },
];

function picker(over: Partial<AgentModelPickerProps> = {}, lists: Partial<Record<AgentId, unknown>> = {}) {
  const ask = vi.fn(async (agent: AgentId) => {
    const answer = lists[agent];
    if (answer instanceof Error) throw answer.message;
    return answer ?? [];
  });
  const props: AgentModelPickerProps = {
    installed: ["claude", "codex"],
    unavailableReason: () => null,
    choice: { agent: "claude", id: "" },
    favourites: [],
    loader: createModelListLoader(ask),
    onFavourites: vi.fn(),
    onPick: vi.fn(),
    onClose: vi.fn(),
    ...over,
  };
  const view = render(<AgentModelPicker {...props} />);
  return { props, ask, view };
}

const rowLabels = () => screen.queryAllByRole("option").map((li) => li.querySelector("strong")!.textContent);

describe("AgentModelPicker", () => {
  it("opens on the current agent's tab without a second default entry", async () => {
    picker({}, { claude: CLAUDE });
    expect(await screen.findByText("Opus")).toBeTruthy();
    expect(rowLabels()).toEqual(["Automático", "Opus", "Sonnet"]);
  });

  it("puts a default entry first in a list without one and picks with Ctrl and a digit", async () => {
    const { props } = picker({ choice: { agent: "codex", id: "" } }, { codex: [{ id: "gpt-5", label: "GPT-5", desc: "" }] });
    await screen.findByText("GPT-5");
    expect(rowLabels()).toEqual(["Predeterminado de Codex", "GPT-5"]);
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "2", ctrlKey: true });
    expect(props.onPick).toHaveBeenCalledWith({ agent: "codex", id: "gpt-5" });
    expect(props.onClose).toHaveBeenCalled();
  });

  it("shows the failure of an agent's list and an unavailable agent's reason without asking", async () => {
    const { ask } = picker(
      { choice: null, unavailableReason: (a) => (a === "codex" ? "Tope de consumo alcanzado" : null) },
      { claude: new Error("[USAGE_CLI_NOT_INSTALLED] CLI no instalado") },
    );
    fireEvent.click(screen.getByTitle("Claude"));
    expect(await screen.findByText(/^No se pudieron leer los modelos: /)).toBeTruthy();
    fireEvent.click(screen.getByTitle("Codex"));
    expect(screen.getByText("Tope de consumo alcanzado")).toBeTruthy();
    expect(ask.mock.calls.map((c) => c[0])).toEqual(["claude"]);
  });

  it("searches the available agents' models and hands stars to the settings", async () => {
    const { props } = picker({ favourites: ["codex:"] }, { claude: CLAUDE, codex: [{ id: "gpt-5", label: "GPT-5", desc: "" }] });
    fireEvent.change(screen.getByLabelText("Buscar modelos…"), { target: { value: "son" } });
    await act(async () => {});
    expect(rowLabels()).toEqual(["Sonnet"]);
    fireEvent.click(screen.getByTitle("Marcar como favorito"));
    expect(props.onFavourites).toHaveBeenCalledWith(["codex:", "claude:sonnet"]);
  });

  it("asks each agent once across two openings within five minutes", async () => {
    const first = picker({}, { claude: CLAUDE });
    await screen.findByText("Opus");
    first.view.unmount();
    render(<AgentModelPicker {...first.props} />);
    await screen.findByText("Opus");
    expect(first.ask).toHaveBeenCalledTimes(1);
  });
});
