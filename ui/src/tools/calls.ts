/**
 * The native commands the tools settings use, bound to the signed-in
 * account by the frame, and the one way a dialog runs a server test: each
 * test takes a new number, and an answer that comes after a newer test
 * started, or after the user cancelled, is dropped.
 */
import { useEffect, useRef } from "react";
import type { McpServerRecord } from "../ipc/commands";
import { readTools, type McpTool } from "./entries";

export interface ToolsCalls {
  mcpTest(server: McpServerRecord, secrets?: Record<string, string>): Promise<unknown>;
  mcpSecretSet(server: string, key: string, value: string): Promise<unknown>;
  mcpSecretsDelete(server: string, keys: string[]): Promise<unknown>;
  mcpOauthStatus(server: string): Promise<unknown>;
  mcpOauthConnect(server: string, url: string, scopes: string[]): Promise<unknown>;
  mcpOauthCancel(): Promise<unknown>;
  mcpOauthDisconnect(server: string): Promise<unknown>;
}

export type TestOutcome = { ok: true; tools: McpTool[] } | { ok: false; error: unknown } | null;

/** A dialog's tests: `run` resolves null for an answer that no longer counts; `drop` forgets the running one. */
export function useServerTests(calls: Pick<ToolsCalls, "mcpTest">) {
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
        const answer = await calls.mcpTest(server, secrets);
        return n === counter.current ? { ok: true, tools: readTools(answer) } : null;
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
export async function storeSecrets(calls: Pick<ToolsCalls, "mcpSecretSet">, server: string, secrets: ReadonlyArray<readonly [string, string]>) {
  for (const [key, value] of secrets) await calls.mcpSecretSet(server, key, value);
}
