/**
 * A chosen Dornell folder turned into the contract a team version stores:
 * the validated project plus each agent's prompt ("prompt.md" beside its
 * agent file). A refused prompt does not stop the import; the agent is
 * listed as without prompt.
 */
import { LOCALE } from "../../base/format";
import { translate } from "../../base/i18n";
import { isPlainObject } from "../../base/values";
import { validarContrato } from "../contract/contract";
import { bytesUtf8 } from "../contract/fingerprint";
import type {
  Set,
  ContratoGuardado,
  RejectionReason,
  PromptAgent,
  RejectedPrompt,
  ProyectoValidado,
} from "../contract/types";

/** The most a prompt may weigh, in UTF-8 bytes. */
export const MAX_PROMPT_BYTES = 64_000;
/** The most a stored contract may weigh, in UTF-8 bytes of its stored text. */
export const MAX_CONTRACT_BYTES = 500_000;

export const INVALID_DIGEST = "El digest del proyecto no es válido";

/** The files of a folder: [path, text] pairs, paths relative with "/". */
export type FolderFiles = ReadonlyArray<readonly [string, unknown]>;

export interface ImportSummary {
  agents: Array<{ id: string; name: string; purpose: string; mission: string; capabilities: string[] }>;
  flows: Array<{ id: string; director: string; workers: Array<{ id: string; agent: string }> }>;
  projectId: string;
  projectName: string;
  digest: string;
}

export type ImportResult =
  | { ok: false; message: string; where: string }
  | {
      ok: true;
      summary: ImportSummary;
      contract: ContratoGuardado;
      digest: string;
      prompts: { total: number; rechazados: RejectedPrompt[] };
    };

/** The pairs as a map; a later pair with the same path replaces an earlier one. */
function setOf(files: unknown): Set | null {
  if (!Array.isArray(files)) return null;
  // No prototype: a path such as "__proto__" is an ordinary key.
  const out: Set = Object.create(null);
  for (const pair of files) {
    if (Array.isArray(pair) && typeof pair[0] === "string") out[pair[0]] = pair[1];
  }
  return out;
}

/** The prompt's path: the agent file's last segment replaced by "prompt.md". */
export function rutaDelPrompt(agentPath: string): string {
  const slash = agentPath.lastIndexOf("/");
  return `${slash < 0 ? "" : agentPath.slice(0, slash + 1)}prompt.md`;
}

const ONLY_SPACES = /^\s*$/;

function reasonOf(text: unknown): RejectionReason | null {
  if (typeof text !== "string") return "falta";
  if (text.includes("\u0000")) return "nulo";
  if (ONLY_SPACES.test(text)) return "vacio";
  if (bytesUtf8(text) > MAX_PROMPT_BYTES) return "grande";
  return null;
}

/** Each agent's prompt from the folder's files, in agent order: accepted or refused with why. */
export function recogerPrompts(
  files: FolderFiles,
  project: ProyectoValidado,
): { prompts: PromptAgent[]; rechazados: RejectedPrompt[] } {
  const set = setOf(files) ?? Object.create(null);
  const prompts: PromptAgent[] = [];
  const rejected: RejectedPrompt[] = [];
  project.agents.forEach((agent, i) => {
    const path = rutaDelPrompt(project.project.agents[i]!);
    const text = Object.hasOwn(set, path) ? set[path] : undefined;
    const reason = reasonOf(text);
    if (reason === null) prompts.push({ agent: agent.id, path, text: text as string });
    else rejected.push({ agent: agent.id, path, motivo: reason, bytes: typeof text === "string" ? bytesUtf8(text) : 0 });
  });
  return { prompts, rechazados: rejected };
}

/** The accepted prompt of an agent in a stored contract, or null. */
export function promptDelAgente(contract: unknown, agentId: string): PromptAgent | null {
  const savrun = isPlainObject(contract) ? contract.savrun : undefined;
  const prompts = isPlainObject(savrun) ? savrun.prompts : undefined;
  if (!Array.isArray(prompts)) return null;
  const entry = prompts.find(
    (p): p is PromptAgent =>
      isPlainObject(p) && typeof p.agent === "string" && typeof p.path === "string" && typeof p.text === "string" && p.agent === agentId,
  );
  if (!entry || ONLY_SPACES.test(entry.text) || bytesUtf8(entry.text) > MAX_PROMPT_BYTES) return null;
  return entry;
}

/**
 * The size in UTF-8 bytes of a contract as the backend writes it: ", "
 * between items, ": " after keys, entries without a value left out.
 * Counted without building the text, and without recursion.
 */
export function medirContrato(contract: unknown): number {
  let bytes = 0;
  const stack: unknown[] = [contract];
  while (stack.length > 0) {
    const v = stack.pop();
    if (Array.isArray(v)) {
      bytes += 2 + Math.max(0, v.length - 1) * 2;
      for (const item of v) stack.push(item === undefined ? null : item);
    } else if (typeof v === "object" && v !== null) {
      const entries = Object.entries(v).filter(([, x]) => x !== undefined);
      bytes += 2 + Math.max(0, entries.length - 1) * 2;
      for (const [k, x] of entries) {
        bytes += bytesUtf8(JSON.stringify(k)) + 2;
        stack.push(x);
      }
    } else {
      bytes += bytesUtf8(JSON.stringify(v) ?? "null");
    }
  }
  return bytes;
}

let kilobytes: Intl.NumberFormat | null = null;

/** "512 bytes" below 1,000; else kilobytes (of 1,000 bytes) with at most one decimal: "64 KB", "512.3 KB". */
export function tamanoLegible(bytes: number): string {
  if (bytes < 1_000) return translate("promptsEquipo.bytes", { n: String(Math.trunc(bytes)) });
  kilobytes ??= new Intl.NumberFormat(LOCALE, { maximumFractionDigits: 1 });
  return translate("promptsEquipo.kilobytes", { n: kilobytes.format(bytes / 1_000) });
}

/** Why a prompt was refused, for people. */
export function describirRechazo(rejection: RejectedPrompt): string {
  switch (rejection.motivo) {
    case "falta":
      return translate("promptsEquipo.rechazoFalta", { ruta: rejection.path });
    case "vacio":
      return translate("promptsEquipo.rechazoVacio", { ruta: rejection.path });
    case "nulo":
      return translate("promptsEquipo.rechazoNulo");
    default:
      return translate("promptsEquipo.rechazoGrande", {
        ruta: rejection.path,
        tamano: tamanoLegible(rejection.bytes),
        tope: tamanoLegible(MAX_PROMPT_BYTES),
      });
  }
}

function resumen(p: ProyectoValidado): ImportSummary {
  return {
    agents: p.agents.map((a) => ({ id: a.id, name: a.name, purpose: a.purpose, mission: a.mission, capabilities: a.capabilities })),
    flows: p.workflows.map((w) => ({ id: w.id, director: w.director, workers: w.workers.map((k) => ({ id: k.id, agent: k.agent })) })),
    projectId: p.project.id,
    projectName: p.project.name,
    digest: p.source_digest,
  };
}

const DIGEST = /^[0-9a-f]{64}$/;

/** Validates a folder's files and builds the contract to store, with each agent's prompt. */
export async function importarCarpeta(files: FolderFiles): Promise<ImportResult> {
  const checked = await validarContrato(setOf(files));
  if (!checked.ok) return { ok: false, message: checked.error.mensaje, where: checked.error.ubicacion };
  const project = checked.proyecto;
  if (!DIGEST.test(project.source_digest)) return { ok: false, message: INVALID_DIGEST, where: "" };
  const { prompts, rechazados: rejected } = recogerPrompts(files, project);
  const contract: ContratoGuardado = {
    ...project,
    savrun: { prompts: prompts, sin_prompt: rejected.map((r) => r.agent) },
  };
  const size = medirContrato(contract);
  if (size > MAX_CONTRACT_BYTES) {
    return {
      ok: false,
      message: translate("promptsEquipo.contratoGrande", {
        tamano: tamanoLegible(size),
        tope: tamanoLegible(MAX_CONTRACT_BYTES),
      }),
      where: "",
    };
  }
  return {
    ok: true,
    summary: resumen(project),
    contract,
    digest: project.source_digest,
    prompts: { total: project.agents.length, rechazados: rejected },
  };
}
