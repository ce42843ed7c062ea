import { act, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { readUsageReport } from "../base/usage";
import { UsageSection, type UsageSectionProps } from "./UsageSection";

const NOW = new Date(2026, 2, 25, 12, 0);

function props(runs: unknown[], columns: "unknown" | "yes" | "no", over: Partial<UsageSectionProps> = {}): UsageSectionProps {
  return {
    db: { runs: { since: async () => runs as never }, messages: { handoffsSince: async () => [{ id: "h1" }, { id: "h2" }] } },
    agents: {
      claude: { id: "claude", installed: true, enabled: true, capabilities: { usage: true } },
      ollama: { id: "ollama", installed: true, enabled: true, capabilities: { usage: true } },
      codex: { id: "codex", installed: false },
    },
    auth: { claude: { loggedIn: true, access: { state: "allowed" } } },
    usage: {
      claude: readUsageReport(
        "claude",
        { plan: "max", windows: [{ id: "five_hour", windowMins: 300, usedPercent: 61.6, resetsAt: new Date(NOW.getTime() + 50 * 60_000).toISOString() }] },
        0,
      ),
    },
    modelOf: () => null,
    tokenColumns: () => columns,
    now: () => NOW,
    ...over,
  };
}

describe("Uso y cuota", () => {
  it("with the backend known to lack token columns it asks to run the schema again", async () => {
    render(<UsageSection {...props([{ agent: "claude", ok: true }, { agent: "claude", ok: false }], "no")} />);
    await screen.findByText("2", { selector: "dd" }).catch(() => undefined);
    const note = await screen.findByText(/La base todavía no tiene dónde guardarlos:/);
    expect(note.textContent).toBe(
      "La base todavía no tiene dónde guardarlos: vuelve a correr db/schema.sql en el SQL Editor de Supabase (agrega columnas, no borra datos).",
    );
    expect(note.querySelector("code")?.textContent).toBe("db/schema.sql");
  });

  it("shows today's figures, the tokens per agent and each installed agent's plan and windows", async () => {
    const runs = [
      { agent: "claude", ok: true, input_tokens: 12_000, cached_tokens: 4_000, output_tokens: 900 },
      { agent: "claude", ok: false },
    ];
    const { container } = render(<UsageSection {...props(runs, "yes")} />);
    expect(await screen.findByText("entrada 12 k (caché 4 k) · salida 900")).toBeTruthy();
    const figures = [...container.querySelectorAll(".usage-figure")].map((f) => f.textContent);
    expect(figures).toEqual(["Ejecuciones hoy2", "Fallidas1", "Relevos hoy2", "Costo hoy$0 suscripciones"]);
    expect(screen.getByText("1 ejecuciones · promedio 12 k de entrada")).toBeTruthy();
    expect(screen.getByText("Plan Max · 2 ejec. hoy")).toBeTruthy();
    expect(screen.getByText("62% · reinicia en 50 min")).toBeTruthy();
    expect(screen.getByText("Local · sin límite · 0 ejec. hoy")).toBeTruthy();
    expect(screen.queryByLabelText("Codex")).toBeNull();
  });
});

describe("Por agente", () => {
  it("lists only the agents the user has, and gives up waiting for a reading after a bounded time", async () => {
    vi.useFakeTimers();
    try {
      const agents = {
        claude: { id: "claude", installed: true, enabled: true, capabilities: { usage: true } },
        qwen: { id: "qwen", installed: true, enabled: true, capabilities: { usage: true } },
        ollama: { id: "ollama", installed: true, enabled: true, capabilities: { usage: true } },
      } as UsageSectionProps["agents"];
      render(<UsageSection {...props([], "yes", { agents, usage: {}, settings: { ollama: { enabled: true } as never }, quotaWaitMs: 5_000 })} />);
      expect(screen.getByLabelText("Claude").textContent).toContain("Leyendo cuota… · 0 ejec. hoy");
      expect(screen.getByLabelText("Ollama")).toBeTruthy();
      expect(screen.queryByLabelText("Qwen Code")).toBeNull();
      act(() => vi.advanceTimersByTime(5_000));
      expect(screen.getByLabelText("Claude").textContent).toContain("Aún no hay lectura de cuota. · 0 ejec. hoy");
    } finally {
      vi.useRealTimers();
    }
  });
});
