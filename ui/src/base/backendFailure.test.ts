import { describe, expect, it } from "vitest";
import { backendFailureNames, readBackendFailure } from "./backendFailure";

describe("the backend's failures, read once", () => {
  it.each([
    ["a native header over the status and the code", '[BACKEND_HTTP] Supabase respondió 409: [23505] duplicate key value violates unique constraint "savrun_x_pkey"', "23505", "savrun_x_pkey", 'duplicate key value violates unique constraint "savrun_x_pkey"'],
    ["the JSON body", 'Supabase respondió 400: {"code":"23514","message":"new row violates check constraint \\"savrun_orgs_name_check\\""}', "23514", "savrun_orgs_name_check", 'new row violates check constraint "savrun_orgs_name_check"'],
    ["an object with its code", { code: "PGRST202", message: "Could not find the function public.savrun_x" }, "PGRST202", null, "Could not find the function public.savrun_x"],
    ["a bare code in the text", "PGRST204 no column", "PGRST204", null, "PGRST204 no column"],
    ["a raised message without a code", "Supabase respondió 400: Debe quedar al menos un administrador", null, null, "Debe quedar al menos un administrador"],
    ["a native failure, its header skipped", "[WORKSPACE_PATH_INVALID] Ruta inválida", null, null, "Ruta inválida"],
  ])("%s", (_, failure, code, constraint, message) => {
    expect(readBackendFailure(failure)).toEqual({ code, constraint, message });
  });

  it("a failure names a table or constraint in any letter case, and a hostile value is none", () => {
    expect(backendFailureNames("relation SAVRUN_JUNTAS missing", "savrun_juntas")).toBe(true);
    expect(backendFailureNames('violates unique constraint "savrun_agent_teams_owner_dornell_id"', "savrun_agent_teams_owner_dornell_id")).toBe(true);
    expect(backendFailureNames("relation savrun_threads missing", "savrun_juntas")).toBe(false);
    const hostile = { toString: () => { throw new Error("no"); } };
    expect(readBackendFailure(hostile)).toEqual({ code: null, constraint: null, message: "" });
  });
});
