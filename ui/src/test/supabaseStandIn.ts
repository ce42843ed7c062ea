/**
 * The backend stand-in over PostgreSQL as front-end tests reach it: its
 * address and keys from the environment that tests/fakes/supabase/
 * with-backend.sh sets, confirmed accounts with a session, and the data
 * layer whose `db_request` goes to the stand-in's REST layer as the native
 * side sends it.
 */
import { expect } from "vitest";
import { DataMemory, createDataLayer } from "../data/dataLayer";
import type { DbRequest } from "../ipc/commands";
import { FakeIpc, signedInCalls } from "./fakeIpc";

const URL_ = process.env.SAVRUN_TEST_BACKEND_URL;
const ANON = process.env.SAVRUN_TEST_ANON_KEY;
const SERVICE = process.env.SAVRUN_TEST_SERVICE_KEY;

/** Whether the stand-in runs: without it the backend tests are skipped. */
export const backendReady = Boolean(URL_ && ANON && SERVICE);

export async function http(method: string, path: string, body: unknown, headers: Record<string, string>) {
  const response = await fetch(`${URL_}${path}`, {
    method,
    headers: { apikey: ANON!, "Content-Type": "application/json", ...headers },
    body: body === undefined || body === null ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  return { status: response.status, body: text.trim() === "" ? null : JSON.parse(text) };
}

/** A confirmed account; each call to the answer signs it in again (another device of the same account). */
export async function accountWithSessions(): Promise<() => Promise<string>> {
  const email = `equipos-${Math.random().toString(16).slice(2)}@example.test`;
  const password = "clave-de-prueba-1";
  const created = await http("POST", "/auth/v1/admin/users", { email, password, email_confirm: true }, { Authorization: `Bearer ${SERVICE}` });
  expect(created.status, JSON.stringify(created.body)).toBe(200);
  return async () => (await http("POST", "/auth/v1/token?grant_type=password", { email, password }, {})).body.access_token as string;
}

/** A confirmed account with a session. */
export async function standInAccount(): Promise<string> {
  return (await accountWithSessions())();
}

/** The data layer over the stand-in: each `db_request` as the native REST executor sends it. */
export function data(token: string) {
  const ipc = new FakeIpc();
  ipc.on("db_request", async ({ req }: { req: DbRequest }) => {
    const merge = req.method === "POST" && (req.query ?? "").split("&").some((p) => p.startsWith("on_conflict="));
    const prefer = merge ? "return=representation,resolution=merge-duplicates" : "return=representation";
    const query = req.query ? `?${req.query}` : "";
    const answer = await http(req.method, `/rest/v1/${req.table}${query}`, req.body, { Authorization: `Bearer ${token}`, Prefer: prefer });
    if (answer.status >= 300) throw `Supabase respondió ${answer.status}: [${answer.body?.code}] ${answer.body?.message}`;
    return answer.body;
  });
  return createDataLayer(signedInCalls(ipc), null, new DataMemory());
}
