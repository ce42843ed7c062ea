/**
 * Running an approved proposal in a thread of its own: the proposals as the
 * native side lists them, the message that asks the team to carry one out,
 * and what the finished thread says about how far it got.
 */
import { agentName, isAgentId, type AgentId } from "../base/agentCatalog";
import { isPlainObject } from "../base/values";
import type { Row } from "../data/dataLayer";
import { summaryOfContent } from "../orchestration/answers";
import type { PermMode } from "../orchestration/settingsRules";

export const PREPARING = "No se puede ejecutar ahora: espera a que termine la preparación.";
export const SIGN_IN_TO_RUN = "Inicia sesión para ejecutarla.";
export const THREAD_NOT_CREATED = "No se pudo crear el hilo.";
export const QUEUED_STEP = "En la cola del orquestador…";
export const STOPPED_STEP = "Se detuvo antes de terminar: abre el hilo para continuar.";
const DONE_SUMMARY = "Se ejecutó el plan.";
const MAX_FILES = 12;

export interface Proposal {
  id: string;
  title: string;
  status: string;
  agent: AgentId | null;
  projectId: string | null;
  threadId: string | null;
  reference: string | null;
  content: string;
  execution: Row | null;
}

/** How the user chose to run it: where, with which permission mode, and who orchestrates. */
export interface ProposalChoice {
  projectId: string;
  mode: PermMode;
  orchestrator: AgentId | "auto";
}

const text = (v: unknown) => (typeof v === "string" ? v : "");

export function readProposals(answer: unknown): Proposal[] {
  if (!Array.isArray(answer)) return [];
  return answer.slice(0, 2_000).flatMap((p) => {
    if (!isPlainObject(p) || typeof p.id !== "string") return [];
    return [
      {
        id: p.id,
        title: text(p.title),
        status: text(p.status) || "pending",
        agent: isAgentId(p.agent) ? p.agent : null,
        projectId: text(p.projectId) || null,
        threadId: text(p.threadId) || null,
        reference: text(p.reference) || null,
        content: text(p.content),
        execution: isPlainObject(p.execution) ? p.execution : null,
      },
    ];
  });
}

export const proposalThreadTitle = (title: string) => Array.from(`Propuesta: ${title}`).slice(0, 80).join("");

/** The message that carries the proposal out; the document gets its title as heading when it has none. */
export function proposalRequest(p: Pick<Proposal, "title" | "agent">, document: string): string {
  const by = p.agent ? agentName(p.agent) : "un agente";
  const doc = /^\s*# /m.test(document) ? document : `# ${p.title}\n\n${document}`;
  return `Ejecuta esta propuesta que ya aprobé (la preparó ${by}). Síguela paso a paso y respeta sus riesgos. Si algo no cuadra con el estado actual del proyecto, dilo antes de seguir. Verifica al final.\n\n${doc}`;
}

const isError = (m: Row) => isPlainObject(m.meta) && m.meta.tone === "error";

/** The proposal's patch once its thread's request ended: done with a result, or back to approved. */
export function proposalOutcome(messages: readonly Row[], execution: Row, finishedAt: number): Row {
  const agents = messages.filter((m) => m.kind === "agent");
  const last = agents[agents.length - 1];
  const cut = last && isPlainObject(last.meta) && typeof last.meta.cut === "string" && last.meta.cut !== "";
  if (!last || cut || messages.slice(-3).some(isError)) {
    return { status: "approved", execution: { ...execution, step: STOPPED_STEP } };
  }
  const body = text(last.content)
    .split("\n")
    .filter((l) => !/^\s*AVANCE:/.test(l))
    .join("\n");
  const branch = [...messages].reverse().find((m) => m.kind === "route" && /^Rama \S/.test(text(m.content)));
  const files: string[] = [];
  for (const m of [...agents].reverse()) {
    const list = isPlainObject(m.meta) && Array.isArray(m.meta.files) ? m.meta.files : [];
    for (const f of list) {
      const path = text(f).replace(/^\S{1,2}\s+/, "");
      if (path && !files.includes(path)) files.push(path);
    }
  }
  return {
    status: "done",
    execution: { ...execution, step: null },
    result: {
      summary: summaryOfContent(body) || DONE_SUMMARY,
      files: [...(branch ? [`rama ${text(branch.content).slice(5).split(" · ")[0]}`] : []), ...files.slice(0, MAX_FILES)],
      finishedAt,
    },
  };
}

export const PROPOSAL_STATUS: Record<string, string> = {
  pending: "Por aprobar",
  approved: "Aprobada",
  running: "En ejecución",
  done: "Ejecutada",
};
