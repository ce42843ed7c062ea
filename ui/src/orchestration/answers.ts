/**
 * Reading an agent's answer: its free body and the sections the answer
 * format asks for (hand-off, memory, decisions, split, requests, skill,
 * proposal document and proposed changes), and taking each in: new shared
 * memory, decisions, requests to the user, a skill draft and a proposal.
 */
import type { SkillDraftFields } from "../ipc/readers";
import { agentName } from "../base/agentCatalog";
import { isPlainObject } from "../base/values";
import type { DataLayer, Row } from "../data/dataLayer";
import type { AccountDoor } from "../ipc/accountCalls";
import { alreadyGranted, parseRequest, sameRequest, type UserRequest } from "./requests";
import type { TerminalSettings } from "./settingsRules";
import { findSimilarSkill, isDuplicateDraft } from "./skillMatch";
import { estimateTokens, nameSlug, splitReason, withoutAccents } from "./text";

export interface ProposalDoc {
  title: string;
  summary: string;
  content: string;
}

export type { SkillDraftFields };

export interface ParsedAnswer {
  body: string;
  handoff: string;
  memory: Array<{ kind: string; text: string }>;
  decisions: Array<{ title: string; why: string }>;
  /** Raw "## SOLICITUDES" lines, at most 5. */
  requests: string[];
  split: Array<{ title: string; instructions: string }>;
  /** Raw "## CAMBIOS PROPUESTOS" lines. */
  proposal: string[];
  skill: SkillDraftFields | null;
  proposalDoc: ProposalDoc | null;
}

const SECTION_HEADING = /^#{2,3}\s*(RELEVO|MEMORIA|DECISIONES|DIVIDIR|SOLICITUDES|SKILL|PROPUESTA|CAMBIOS\s+PROPUESTOS)(?![\p{L}\p{N}_])/iu;
const PROPOSAL_START = /^\s*#{2,3}\s*PROPUESTA\s*$/i;
const PROPOSAL_END = /^\s*#{2,3}\s*FIN\s+PROPUESTA\s*$/i;
const MEMORY_LINE = /^\s*[-*]\s*\[(hecho|preferencia|archivo|glosario)\]\s*(.*)$/i;
const BULLET = /^\s*[-*]\s*(.*)$/;
const SPLIT_LINE = /^\s*[-*]\s*(.*?)\s+::\s+(.*)$/;

// ---- proposal documents ---------------------------------------------------------

/** A proposal document, or null when it is missing a title, too short, or still the template. */
export function parseProposalDoc(lines: readonly string[]): ProposalDoc | null {
  let title = "";
  let summary = "";
  let content: string[] | null = null;
  for (const line of lines) {
    if (content) {
      content.push(line);
      continue;
    }
    const m = /^\s*(t[ií]tulo|resumen|contenido)\s*:\s*(.*)$/i.exec(line);
    if (!m) continue;
    const field = withoutAccents(m[1]!.toLowerCase());
    if (field === "titulo") title = m[2]!.trim();
    else if (field === "resumen") summary = m[2]!.trim();
    else content = m[2]!.trim() === "" ? [] : [m[2]!];
  }
  const text = (content ?? []).join("\n").trim();
  if (title === "" || text.length < 40 || title.toLowerCase() === "título corto" || text.startsWith("(el documento completo")) return null;
  return { title: title.slice(0, 160), summary: summary.slice(0, 400), content: text.slice(0, 200_000) };
}

/**
 * Finds the first "## PROPUESTA" … "## FIN PROPUESTA" block: a valid one is
 * cut out of the text; an invalid one (the template, too short) is left to
 * the body as plain text, its heading opening no section.
 */
function takeProposalBlock(lines: string[]): { lines: string[]; doc: ProposalDoc | null; plain: [number, number] | null } {
  const start = lines.findIndex((l) => PROPOSAL_START.test(l));
  if (start < 0) return { lines, doc: null, plain: null };
  const end = lines.findIndex((l, i) => i > start && PROPOSAL_END.test(l));
  if (end < 0) return { lines, doc: null, plain: null };
  const doc = parseProposalDoc(lines.slice(start + 1, end));
  if (!doc) return { lines, doc: null, plain: [start, end] };
  return { lines: [...lines.slice(0, start), ...lines.slice(end + 1)], doc, plain: null };
}

/** A proposal's summary from its content: the first quoted line, else the first plain line, without marks. */
export function summaryOfContent(content: string): string {
  const lines = content.split("\n");
  const quoted = lines.find((l) => l.startsWith("> "));
  const line = quoted !== undefined ? quoted.slice(2) : (lines.find((l) => l.trim() !== "" && !/^\s*(?:[#\-*>|`]|\d+\.)/.test(l)) ?? "");
  return line.replace(/[*_`]/g, "").trim().slice(0, 300);
}

// ---- skills ----------------------------------------------------------------------

const SKILL_FIELDS: Record<string, keyof SkillDraftFields> = {
  nombre: "name",
  descripcion: "description",
  cuando: "when",
  pasos: "steps",
  errores: "mistakes",
  verificacion: "verify",
  correcciones: "corrections",
};
const JOINED_BY_LINES = new Set(["steps", "mistakes", "verify"]);

export function parseSkill(lines: readonly string[]): SkillDraftFields | null {
  const fields = new Map<keyof SkillDraftFields, string[]>();
  let current: keyof SkillDraftFields | null = null;
  for (const line of lines) {
    const m = /^\s*([\p{L}]+)\s*:\s*(.*)$/u.exec(line);
    const field = m ? SKILL_FIELDS[withoutAccents(m[1]!.toLowerCase())] : undefined;
    if (m && field) {
      current = field;
      fields.set(field, m[2]!.trim() === "" ? [] : [m[2]!.trim()]);
    } else if (current && line.trim() !== "") {
      fields.get(current)!.push(line.trim());
    }
  }
  const get = (f: keyof SkillDraftFields) => (fields.get(f) ?? []).join(JOINED_BY_LINES.has(f) ? "\n" : " ").trim();
  const name = get("name");
  const description = get("description");
  const steps = get("steps");
  if (!name || !description || !steps || name.toLowerCase() === "título corto" || steps === "1. …") return null;
  const corrections = Number.parseInt(get("corrections"), 10);
  return {
    name: name.slice(0, 80),
    description: description.slice(0, 240),
    when: (get("when") || description).slice(0, 400),
    steps: steps.slice(0, 4000),
    mistakes: get("mistakes").slice(0, 2000),
    verify: get("verify").slice(0, 800),
    corrections: corrections > 0 ? Math.min(99, corrections) : 0,
  };
}

// ---- the answer -----------------------------------------------------------------

export function parseAnswer(text: string): ParsedAnswer {
  const taken = takeProposalBlock(text.replace(/\r\n/g, "\n").split("\n"));
  const body: string[] = [];
  const sections = new Map<string, string[]>();
  let open: string[] = body;
  for (const [i, line] of taken.lines.entries()) {
    if (taken.plain && i >= taken.plain[0] && i <= taken.plain[1]) {
      body.push(line);
      continue;
    }
    const heading = SECTION_HEADING.exec(line);
    if (heading) {
      const name = heading[1]!.toUpperCase().replace(/\s+/g, " ");
      if (!sections.has(name)) sections.set(name, []);
      open = sections.get(name)!;
    } else {
      open.push(line);
    }
  }
  const of = (name: string) => sections.get(name) ?? [];
  const bodyText = body.join("\n").trim();
  const relay = of("RELEVO").join("\n").trim();

  const memory = of("MEMORIA").flatMap((l) => {
    const m = MEMORY_LINE.exec(l);
    const t = m?.[2]!.trim();
    return m && t ? [{ kind: m[1]!.toLowerCase(), text: t }] : [];
  });
  const decisions = of("DECISIONES").flatMap((l) => {
    const m = BULLET.exec(l);
    if (!m) return [];
    const { head, reason } = splitReason(m[1]!);
    const title = head.trim();
    return title === "" || /^\(?opcional/i.test(title) ? [] : [{ title, why: reason.trim() }];
  });
  const split = of("DIVIDIR")
    .flatMap((l) => {
      const m = SPLIT_LINE.exec(l);
      if (!m) return [];
      const title = m[1]!.trim();
      const instructions = m[2]!.trim();
      return instructions.startsWith("…") || /^título corto de la pieza/i.test(title) ? [] : [{ title, instructions }];
    })
    .slice(0, 4);

  return {
    body: bodyText,
    handoff: relay !== "" ? relay : bodyText.slice(-800),
    memory,
    decisions,
    requests: of("SOLICITUDES")
      .filter((l) => /^\s*[-*]\s*\[/.test(l))
      .slice(0, 5),
    split,
    proposal: of("CAMBIOS PROPUESTOS"),
    skill: sections.has("SKILL") ? parseSkill(of("SKILL")) : null,
    proposalDoc: taken.doc ?? (sections.has("PROPUESTA") ? parseProposalDoc(of("PROPUESTA")) : null),
  };
}

// ---- proposed changes -------------------------------------------------------------

export interface ProposedDiff {
  summary: string;
  /** The diff lines shown, at most 400. */
  lines: string[];
  /** Diff lines beyond the 400 shown. */
  hidden: number;
  files: string[];
  add: number;
  del: number;
}

export const PROPOSED_DIFF_LINES = 400;

const isChange = (l: string) => /^[+-]/.test(l) && !/^(\+\+\+|---)(\s|$)/.test(l);
const looksLikeDiff = (l: string) => /^(\+\+\+ |--- |@@ )/.test(l) || /^\+(?!\+\+)/.test(l) || /^-(?!--)/.test(l);

/** The changes an agent proposes in "## CAMBIOS PROPUESTOS", or null when it proposes none. */
export function readProposedDiff(lines: readonly string[]): ProposedDiff | null {
  const fenced: string[] = [];
  const outside: string[] = [];
  let inFence = false;
  for (const line of lines) {
    if (/^\s*```/.test(line)) {
      inFence = !inFence;
      continue;
    }
    (inFence ? fenced : outside).push(line);
  }
  const diff = fenced.length > 0 ? fenced : outside.filter(looksLikeDiff);
  const notes = (fenced.length > 0 ? outside : outside.filter((l) => !looksLikeDiff(l))).filter((l) => l.trim() !== "");
  const changed = diff.filter(isChange);
  if (changed.length === 0) return null;
  const files: string[] = [];
  for (const l of diff) {
    const m = /^(?:\+\+\+|---) (?:[ab]\/)?(.+?)\s*$/.exec(l);
    if (m && m[1] !== "/dev/null" && !files.includes(m[1]!)) files.push(m[1]!);
  }
  return {
    summary: (notes[0] ?? "").trim().replace(/^[-*] /, ""),
    lines: diff.slice(0, PROPOSED_DIFF_LINES),
    hidden: Math.max(0, diff.length - PROPOSED_DIFF_LINES),
    files,
    add: changed.filter((l) => l.startsWith("+")).length,
    del: changed.filter((l) => l.startsWith("-")).length,
  };
}

/** A path as approved or changed: first tab field, trimmed, forward slashes, without "./" or quotes. Case is kept. */
function normalizePath(path: string): string {
  let p = (path.split("\t")[0] ?? "").trim().replace(/\\/g, "/");
  if (p.length >= 2 && p.startsWith('"') && p.endsWith('"')) p = p.slice(1, -1);
  return p.replace(/^\.\//, "");
}

const isAbsolute = (p: string) => p.startsWith("/") || /^[A-Za-z]:\//.test(p);

/** The changed files ("<estado> <ruta>" each) that the approved diff did not name. */
export function changesOutsideApproval(changed: readonly string[], approved: readonly string[]): string[] {
  const ok = approved.map(normalizePath).filter((p) => p !== "");
  return changed.filter((entry) => {
    const path = normalizePath(entry.trim().replace(/^\S+\s+/, ""));
    if (path === "") return false;
    return !ok.some((a) => a === path || (isAbsolute(a) && a.endsWith(`/${path}`)));
  });
}

// ---- taking the sections in ---------------------------------------------------------

export interface IntakeSettings extends TerminalSettings {
  autoMemory: boolean;
  autoDecisions: boolean;
  learnSkills: boolean;
  proposeDocs: boolean;
  approval: string;
}

export type IntakeSignal = "memory" | "decisions" | "skills" | "proposals";

/** What taking an answer in works with: the request's account, project and thread. */
export interface IntakeContext {
  db: DataLayer;
  commands: AccountDoor;
  settings: IntakeSettings;
  projectId: string;
  threadId: string;
  /** Something changed that open screens show. */
  signal?: (what: IntakeSignal) => void;
}

/** New shared memory (at most 8, none already known); the number added. */
export async function intakeMemory(items: ParsedAnswer["memory"], agent: string, ctx: IntakeContext): Promise<number> {
  if (!ctx.settings.autoMemory || items.length === 0) return 0;
  const known = new Set((await ctx.db.memory.list(ctx.projectId)).map((m) => String(m.text ?? "").toLowerCase()));
  const rows: Row[] = [];
  for (const item of items) {
    const key = item.text.toLowerCase();
    if (known.has(key)) continue;
    known.add(key);
    rows.push({
      project_id: ctx.projectId,
      kind: item.kind,
      text: item.text,
      source: agentName(agent),
      agent,
      pinned: false,
      tokens: estimateTokens(item.text),
    });
    if (rows.length === 8) break;
  }
  if (rows.length === 0) return 0;
  await ctx.db.memory.add(rows);
  ctx.signal?.("memory");
  return rows.length;
}

/** "D-" and one more than the largest number in the existing codes. */
export function nextDecisionCode(decisions: ReadonlyArray<{ code?: unknown }>): string {
  let highest = 0;
  for (const d of decisions) {
    const digits = String(d.code ?? "").replace(/\D/g, "");
    if (digits !== "") highest = Math.max(highest, Number(digits));
  }
  return `D-${highest + 1}`;
}

/** New decisions (at most 3, titles not yet taken) and the thread's message for each; the rows stored. */
export async function intakeDecisions(items: ParsedAnswer["decisions"], agent: string, ctx: IntakeContext): Promise<Row[]> {
  if (!ctx.settings.autoDecisions || items.length === 0) return [];
  const existing: Array<{ code?: unknown; title?: unknown }> = await ctx.db.decisions.list(ctx.projectId);
  const titles = new Set(existing.map((d) => String(d.title ?? "").toLowerCase()));
  const waits = ctx.settings.approval === "always";
  const stored: Row[] = [];
  for (const item of items) {
    if (stored.length === 3) break;
    if (titles.has(item.title.toLowerCase())) continue;
    titles.add(item.title.toLowerCase());
    const code = nextDecisionCode(existing);
    const row = await ctx.db.decisions.add({
      project_id: ctx.projectId,
      thread_id: ctx.threadId,
      code,
      title: item.title,
      why: item.why,
      alternatives: "",
      proposed_by: agent,
      approved_by: waits ? "" : "orquestador",
      status: waits ? "propuesta" : "vigente",
    });
    existing.push({ code });
    if (row) stored.push(row);
    await ctx.db.messages.add({
      thread_id: ctx.threadId,
      kind: "decision",
      agent,
      content: item.title,
      meta: {
        decision: {
          code,
          title: item.title,
          proposedBy: agentName(agent),
          approvedBy: waits ? "pendiente de tu aprobación" : "aprobada por el orquestador",
        },
      },
    });
  }
  if (stored.length > 0) ctx.signal?.("decisions");
  return stored;
}

const requestOf = (row: Row): UserRequest | null => {
  const meta = row.meta;
  return isPlainObject(meta) && isPlainObject(meta.request) ? (meta.request as unknown as UserRequest) : null;
};

/** Posts the requests that are neither granted already nor open in the thread; the messages stored. */
export async function intakeRequests(lines: readonly string[], agent: string, ctx: IntakeContext): Promise<Row[]> {
  if (lines.length === 0) return [];
  const open = (await ctx.db.messages.requests(ctx.threadId))
    .map(requestOf)
    .filter((r): r is UserRequest => r !== null && r.status !== "hecha");
  const posted: Row[] = [];
  for (const line of lines.slice(0, 5)) {
    const request = parseRequest(line, agent);
    if (!request || alreadyGranted(request, ctx.settings, ctx.projectId)) continue;
    if (open.some((r) => sameRequest(r, request))) continue;
    open.push(request);
    const row = await ctx.db.messages.add({ thread_id: ctx.threadId, kind: "system", agent, content: request.text, meta: { request } });
    if (row) posted.push(row);
  }
  return posted;
}

/** Stores a skill draft unless this thread or a like-named draft already has one; null when nothing was stored. */
export async function createSkillDraft(
  skill: SkillDraftFields | null,
  agent: string,
  threadTitle: string,
  ctx: IntakeContext,
): Promise<{ id: string; name: string } | null> {
  if (!skill || ctx.settings.learnSkills === false) return null;
  try {
    const drafts = await ctx.commands.call("skill_drafts_list", {});
    if (drafts.some((d) => d.thread === threadTitle) || isDuplicateDraft(skill, drafts)) return null;
    const similarTo = findSimilarSkill(skill, await ctx.commands.call("skills_list", {}))?.id;
    const id = await ctx.commands.call("skill_draft_add", { draft: {
      ...skill,
      agent,
      thread: threadTitle,
      createdAt: Date.now(),
      ...(similarTo !== undefined ? { similarTo } : {}),
    } });
    ctx.signal?.("skills");
    return { id, name: skill.name };
  } catch {
    return null;
  }
}

/** Saves a proposal document as a private result and lists it in the proposals; null when nothing was stored. */
export async function createProposal(
  doc: ProposalDoc | null,
  agent: string,
  ctx: IntakeContext,
): Promise<{ id: string; title: string } | null> {
  if (!doc || ctx.settings.proposeDocs === false) return null;
  try {
    const stored = await storeProposal(ctx.commands, doc, { agent, projectId: ctx.projectId, threadId: ctx.threadId });
    ctx.signal?.("proposals");
    return stored;
  } catch {
    return null;
  }
}

/**
 * The document first, as a private result of the project ("# title", the
 * summary quoted, the content), then the pending record pointing to it.
 */
export async function storeProposal(
  commands: AccountDoor,
  doc: ProposalDoc,
  from: { agent: string; projectId: string; threadId: string },
): Promise<{ id: string; title: string }> {
  const text = `# ${doc.title}\n\n${doc.summary ? `> ${doc.summary}\n\n` : ""}${doc.content}`;
  const reference = await commands.call("save_artifact", { dir: from.projectId, name: `propuesta-${nameSlug(doc.title)}`, content: text });
  const id = await commands.call("proposal_add", { proposal: {
    title: doc.title,
    summary: doc.summary || summaryOfContent(doc.content),
    reference,
    projectId: from.projectId,
    threadId: from.threadId,
    agent: from.agent,
    createdAt: Date.now(),
    status: "pending",
  } });
  return { id, title: doc.title };
}

/** Answers longer than this may be saved as a proposal by hand. */
export const SAVE_AS_PROPOSAL_CHARS = 1_800;

/** An agent's whole answer, long enough, not yet saved as a proposal. */
export function canSaveAsProposal(m: Row): boolean {
  const meta = isPlainObject(m.meta) ? m.meta : {};
  const text = typeof m.content === "string" ? m.content : "";
  const cut = meta.cut !== undefined && meta.cut !== null && meta.cut !== false && meta.cut !== "";
  return m.kind === "agent" && typeof m.agent === "string" && m.agent !== "" && text.length > SAVE_AS_PROPOSAL_CHARS && !cut && !isPlainObject(meta.proposalDoc);
}

/**
 * A proposal's title from a text: its first heading of level 1 to 3, else
 * its first line, without marks, at most 140 characters.
 */
export function proposalTitleFrom(text: string, fallback = "Propuesta"): string {
  const lines = text
    .replace(/\r\n/g, "\n")
    .split("\n")
    .map((l) => l.trim())
    .filter((l) => l !== "");
  const heading = lines.find((l) => /^#{1,3}\s+\S/.test(l));
  const line = heading ? heading.replace(/^#{1,3}\s+/, "") : (lines[0] ?? fallback);
  const title = line.replace(/[*_`>#]/g, "").trim().slice(0, 140);
  return title || fallback;
}
