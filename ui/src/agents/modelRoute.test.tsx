import { fireEvent, render, screen } from "@testing-library/react";
import { expect, it, vi } from "vitest";
import { agentModelRoute } from "./AgentModelPicker";
import { createModelListLoader } from "./modelChoice";
import { Composer, type ComposerProps } from "../thread/Composer";

it("sends the picked Codex default as agent codex without a model", async () => {
  const onSend = vi.fn(() => true);
  const props = {
    busy: false,
    elsewhere: null,
    enabled: ["codex"],
    available: ["codex"],
    installed: [{ id: "codex", short: null }],
    planner: "codex",
    chat: true,
    effort: 2,
    tools: [],
    queued: [],
    failures: [],
    contextTokens: 0,
    loadSkills: async () => [],
    attach: async () => ({ files: [], errors: [] }),
    onSend,
    onStop: vi.fn(),
    onEffort: vi.fn(),
    onPlanner: vi.fn(),
    onToggleTool: vi.fn(),
    onRemoveQueued: vi.fn(),
    onDismissFailure: vi.fn(),
    route: agentModelRoute({
      installed: ["codex"],
      unavailableReason: () => null,
      favourites: [],
      loader: createModelListLoader(async () => [{ id: "", label: "Automático", desc: "El predeterminado de Codex (gpt-5)" }]),
      onFavourites: vi.fn(),
    }),
  } satisfies ComposerProps;
  render(<Composer {...props} />);
  fireEvent.click(screen.getByRole("button", { name: /Automático/ }));
  fireEvent.click(screen.getByTitle("Codex"));
  fireEvent.click(await screen.findByText("Automático", { selector: "strong" }));
  expect(screen.getByRole("button", { name: "Codex" })).toBeTruthy();
  fireEvent.change(screen.getByLabelText("Mensaje"), { target: { value: "hola" } });
  fireEvent.click(screen.getByRole("button", { name: "Enviar" }));
  expect(onSend).toHaveBeenCalledWith("hola", { effort: 2, attachments: [], agent: "codex", model: null });
});
