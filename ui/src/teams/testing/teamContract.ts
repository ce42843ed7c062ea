/**
 * The stored contract of a small agent team, as a team version keeps it:
 * the base Dornell bundle imported, with the changes a test asks for. The
 * team tests and the end-to-end test of a team thread store it.
 */
import { importarCarpeta } from "../versions/teamImport";
import { agentJson, capability, write, pairs, baseValues, type JsonObject } from "./dornellBundle";

type Row = Record<string, unknown>;

export interface BundleOptions {
  /** The worker's agent may edit files. */
  edits?: boolean;
  /** A second worker "apoyo" on its own agent "ayudante". */
  support?: boolean;
  /** The flow's task limit. */
  maxTasks?: number;
}

/** The stored contract of the base bundle with the asked changes. */
export async function storedContract(o: BundleOptions = {}): Promise<{ contract: Row; digest: string }> {
  const values = baseValues();
  const flow = values["workflows/entrega.json"] as JsonObject;
  if (o.maxTasks) (flow.limits as JsonObject).max_tasks = o.maxTasks;
  if (o.edits) {
    const project = values["project.json"] as JsonObject;
    ((project.shared as JsonObject).capabilities as string[]).push("capabilities/editar.json");
    values["capabilities/editar.json"] = { ...capability("editar"), effect: "write", handler: "archivos-escribir", description: "Edita archivos." };
    values["agents/hacedor/agent.json"] = agentJson("hacedor", { capabilities: ["leer-repo", "editar"] });
    ((values["policies/base.json"] as JsonObject).allowed_capabilities as string[]).push("editar");
  }
  if (o.support) {
    const workers = flow.workers as JsonObject[];
    workers.push({ ...workers[0]!, id: "apoyo", agent: "ayudante", capabilities: [] });
    ((values["project.json"] as JsonObject).agents as string[]).push("agents/ayudante/agent.json");
    values["agents/ayudante/agent.json"] = agentJson("ayudante");
    values["agents/ayudante/prompt.md"] = "Ayudas.\n";
  }
  const imported = await importarCarpeta(pairs(write(values)));
  if (!imported.ok) throw new Error(`${imported.where}: ${imported.message}`);
  return { contract: imported.contract as unknown as Row, digest: imported.digest };
}
