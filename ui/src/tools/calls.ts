/**
 * The door the tools settings call through (the signed-in account's, as
 * the frame hands it), and the one way a dialog runs a server test: each
 * test takes a new number, and an answer that comes after a newer test
 * started, or after the user cancelled, is dropped.
 */
import { useEffect, useRef } from "react";
import type { McpServerRecord } from "../ipc/commands";
import type { Door } from "../ipc/accountCalls";
import type { McpTool } from "./entries";

/** The door, for the account current at each call: `mcp_test`, `mcp_secret_set`, `mcp_oauth_*` and the rest. */
export type ToolsCalls = Door;

export type TestOutcome = { ok: true; tools: McpTool[] } | { ok: false; error: unknown } | null;

/** A dialog's tests: `run` resolves null for an answer that no longer counts; `drop` forgets the running one. */
export function useServerTests(calls: ToolsCalls) {
  const counter = useRef(0);
  useEffect(
    () => () => {
      counter.current += 1;
    },
    [],
  );
  return {
    async run(server: McpServerRecord, secrets: Record<string, string>): Promise<TestOutcome> {
      const n = ++counter.current;
      try {
        const answer = await calls.call("mcp_test", { server, secrets });
        return n === counter.current ? { ok: true, tools: answer } : null;
      } catch (error) {
        return n === counter.current ? { ok: false, error } : null;
      }
    },
    drop() {
      counter.current += 1;
    },
  };
}

/** Stores each secret in order; the first failure stops and is thrown. */
export async function storeSecrets(calls: ToolsCalls, server: string, secrets: ReadonlyArray<readonly [string, string]>) {
  for (const [key, value] of secrets) await calls.call("mcp_secret_set", { server, key, value });
}
