import type { AgentId } from "./agentCatalog";

/** The agents this system installs and updates by itself. */
export const AUTO_AGENTS: readonly AgentId[] = ["claude", "codex", "antigravity"];

/**
 * The state of an automatic install or update of one agent, as the frame
 * keeps it for the current account and the set-up flow, the status line and
 * the agents screen read it.
 */
export type AutoJobState =
  | { kind: "queued" }
  | { kind: "installing"; line: string; startedAt?: number }
  | { kind: "ok" }
  | { kind: "failed"; error: string }
  | { kind: "updating" }
  | { kind: "updated"; version: string | null };

/** Queued, installing or updating: no other automatic job may start for the agent. */
export const isBusyJob = (state: AutoJobState | undefined): boolean =>
  state?.kind === "queued" || state?.kind === "installing" || state?.kind === "updating";
