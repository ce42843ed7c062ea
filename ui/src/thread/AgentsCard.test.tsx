import { act, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { readUsageReport } from "../base/usage";
import { AgentsCard, type AgentsCardRow } from "./AgentsCard";

describe("the side card Agentes", () => {
  it("stops saying the quota is being read once the wait is over and no report came, and settles when one comes", () => {
    vi.useFakeTimers();
    try {
      const rows = (report: AgentsCardRow["report"]): AgentsCardRow[] => [
        { id: "claude", auth: { loggedIn: true }, report, model: null },
      ];
      const { rerender } = render(<AgentsCard rows={rows(undefined)} quotaWaitMs={5_000} />);
      expect(screen.getByTitle("Claude: Consultando la cuota…")).toBeTruthy();
      act(() => vi.advanceTimersByTime(5_000));
      expect(screen.getByTitle("Claude: Aún no hay lectura de cuota.")).toBeTruthy();
      const report = readUsageReport("claude", { windows: [{ usedPercent: 25, windowMins: 300 }] }, Date.now());
      rerender(<AgentsCard rows={rows(report)} quotaWaitMs={5_000} />);
      expect(screen.getByTitle(/^Claude: 25% usado · /)).toBeTruthy();
    } finally {
      vi.useRealTimers();
    }
  });
});
