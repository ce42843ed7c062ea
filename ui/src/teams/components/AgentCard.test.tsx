import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { configPorDefecto, type AgentConfig } from "../versions/config";
import { TarjetaAgente, linesOf, longPrompt, type AgentCardProps, type SavrunSkills } from "./AgentCard";

const CAPS = ["leer", "editar", "terminal"];

function contrato(over: { prompt?: string; skills?: string[]; mission?: string } = {}) {
  const agent = {
    id: "programador",
    name: "Programador",
    mission: over.mission ?? "Implementa el bloque.",
    purpose: "operational",
    audience: "internal",
    policy: "desarrollo",
    capabilities: CAPS,
    skills: over.skills ?? ["spec-kit", "diseno"],
    memory: { mode: "session", retention_days: 30 },
  };
  const cap = (id: string, handler: string, effect: string) => ({ id, handler, effect, approval: "none" });
  return {
    project: { agents: ["agents/programador/agent.json"] },
    agents: [agent],
    policies: [{ id: "desarrollo", allowed_capabilities: CAPS }],
    capabilities: [cap("leer", "archivos-leer", "read"), cap("editar", "archivos-escribir", "write"), cap("terminal", "terminal", "write")],
    skills: [{ id: "spec-kit", path: "shared/skills/spec-kit/SKILL.md", content: "---\nname: spec-kit\n" }],
    workflows: [],
    savrun: { prompts: [{ agent: "programador", path: "agents/programador/prompt.md", text: over.prompt ?? "Haz el bloque." }], sin_prompt: [] },
  };
}

function card(over: Partial<Omit<AgentCardProps, "config">> & { config?: Partial<AgentConfig> } = {}) {
  const contract = over.contract ?? contrato();
  const props: AgentCardProps = {
    agent: (contract as ReturnType<typeof contrato>).agents?.[0] ?? { id: "programador" },
    contract,
    commands: { project: [], network: [] },
    savrun: { estado: "lista", skills: [] },
    project: "tienda",
    open: true,
    onToggle: () => undefined,
    role: "Worker",
    color: "#123456",
    ...over,
    config: { ...configPorDefecto("programador"), engine: "claude", terminal: "project", ...over.config },
  };
  return render(<TarjetaAgente {...props} />);
}

const lines = (n: number, width = 1) => Array.from({ length: n }, () => "x".repeat(width)).join("\n");

describe("the team agent card", () => {
  it.each([
    ["12 lines and 1,200 characters", `${lines(12, 99)}\n`.slice(0, 1_200), false, null],
    ["13 lines", lines(13), true, "Ver prompt completo · 13 líneas"],
    ["one line of 1,201 characters", "x".repeat(1_201), true, "Ver prompt completo · 1 línea"],
    ["12 lines with a final line break", `${lines(12)}\n`, false, null],
  ])("collapses a prompt of %s only when it is long", (_case, text, long, toggle) => {
    expect(longPrompt(text)).toBe(long);
    card({ contract: contrato({ prompt: text }) });
    const button = screen.queryByRole("button", { name: /Ver prompt completo/ });
    expect(button?.textContent ?? null).toBe(toggle);
    if (button) {
      fireEvent.click(button);
      expect(screen.getByLabelText("Prompt de Programador").textContent).toBe(text);
      expect(screen.getByRole("button", { name: "Contraer prompt" })).toBeTruthy();
    }
  });

  it("counts lines at any line break, without an empty last segment", () => {
    expect([linesOf("a\r\nb\rc\n"), linesOf(""), linesOf("\n"), linesOf("a\n\n")]).toEqual([3, 1, 1, 2]);
  });

  it("recomputes prompt, skills and tools for the fallback engine while the pills stay those of the main engine", () => {
    card({ config: { fallback_engine: "codex" } });
    const group = screen.getByRole("group", { name: "Motor que ves" });
    const pills = () => screen.getByRole("article").querySelector(".agente-pastillas")!.textContent;
    const before = pills();
    expect(screen.getByRole("heading", { name: "Herramientas en Claude" })).toBeTruthy();
    expect(screen.queryByText(/Codex la carga de ~\/.agents\/skills/)).toBeNull();
    fireEvent.click(within(group).getByRole("button", { name: "Codex (respaldo)" }));
    expect(within(group).getByRole("button", { name: "Codex (respaldo)" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByRole("heading", { name: "Herramientas en Codex" })).toBeTruthy();
    expect(screen.getByText(/Codex la carga de ~\/.agents\/skills/)).toBeTruthy();
    expect(pills()).toBe(before);
  });

  it("has no engine chips without a fallback engine, and renders nothing for an agent the contract lacks", () => {
    const { container } = card({ agent: { id: "otro", name: "Otro" } });
    expect(container.innerHTML).toBe("");
    card();
    expect(screen.queryByRole("group", { name: "Motor que ves" })).toBeNull();
  });

  it.each<[string, SavrunSkills, string | null, string]>([
    ["loading", { estado: "cargando" }, null, "Revisando choques con tus skills…"],
    [
      "a project skill of the same name",
      { estado: "lista", skills: [{ id: "team:spec-kit", scope: "team" }] },
      "También hay una skill «spec-kit» Del proyecto: este agente usa la de esta versión.",
      "Los choques se revisan contra tus skills, las de tus organizaciones y las del proyecto tienda.",
    ],
    [
      "a skill of an organization",
      { estado: "lista", skills: [{ id: "org:o1:spec-kit", scope: "org", org: "o1" }] },
      "También hay una skill «spec-kit» P De Pelmora: este agente usa la de esta versión.",
      "Los choques se revisan contra tus skills, las de tus organizaciones y las del proyecto tienda.",
    ],
  ])("shows the user's skills %s", (_case, savrun, clash, line) => {
    card({ savrun, organization: (id) => (id === "o1" ? { nombre: "Pelmora", color: "#0a0" } : undefined) });
    const notes = [...document.querySelectorAll(".agente-skills .agente-nota")].map((n) => n.textContent);
    expect(notes).toEqual(clash === null ? [] : [clash]);
    expect(screen.getByText(line)).toBeTruthy();
    expect(screen.getByText("No encontrada")).toBeTruthy();
    expect(screen.getByText("Falta 1 skill")).toBeTruthy();
  });

  it("offers a retry when the user's skills cannot be read", () => {
    const retry = vi.fn();
    card({ savrun: { estado: "error", error: "sin cuenta", reintentar: retry } });
    fireEvent.click(screen.getByRole("button", { name: "Reintentar" }));
    expect(retry).toHaveBeenCalledOnce();
    expect(screen.getByText(/No se pudieron revisar los choques con tus skills: sin cuenta\./)).toBeTruthy();
  });

  it("draws a contract edited in the database as text: a huge prompt is no prompt, markup stays text, a long skill list stays responsive", () => {
    const many = Array.from({ length: 10_000 }, (_, i) => `skill-${i}`);
    const started = performance.now();
    card({
      open: false,
      contract: contrato({ prompt: "x".repeat(1_048_576), mission: "<img src=x onerror=alert(1)>", skills: many }),
    });
    expect(performance.now() - started).toBeLessThan(3_000);
    expect(screen.getByText("<img src=x onerror=alert(1)>")).toBeTruthy();
    expect(document.querySelector("img")).toBeNull();
    expect(screen.getByText("Sin prompt")).toBeTruthy();
    expect(screen.getByText("Faltan 10000 skills")).toBeTruthy();
    expect(screen.queryByText("Skills")).toBeNull();
  });

  it("says where the missing prompt goes, and copies a prompt with a short confirmation", async () => {
    const none = contrato();
    none.savrun.prompts = [];
    const { unmount } = card({ contract: none });
    expect(screen.getByText("Este agente no tiene prompt.")).toBeTruthy();
    expect(screen.getByText(/^Agrega agents\/programador\/prompt\.md a la carpeta dornell\//)).toBeTruthy();
    unmount();

    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    vi.useFakeTimers();
    try {
      card();
      fireEvent.click(screen.getByRole("button", { name: "Copiar prompt de Programador" }));
      await vi.waitFor(() => expect(screen.getByRole("button", { name: "Copiado prompt de Programador" }).textContent).toBe("Copiado ✓"));
      expect(writeText).toHaveBeenCalledWith("Haz el bloque.");
      await act(async () => {
        await vi.advanceTimersByTimeAsync(1_500);
      });
      expect(screen.getByRole("button", { name: "Copiar prompt de Programador" })).toBeTruthy();
    } finally {
      vi.useRealTimers();
    }
  });
});
