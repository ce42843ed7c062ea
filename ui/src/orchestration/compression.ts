/**
 * Memory compression before a request is routed: when the whole context
 * is too full, the cheapest available agent condenses the unpinned memory.
 * A copy of the old entries is saved first, new entries are added before
 * any old one is removed, and pinned entries are never touched.
 */
import { agentName, cheapest, isApiFailure, failureText, takesEffort } from "../base/agentCatalog";
import { formatDateTime } from "../base/format";
import { parseAnswer } from "./answers";
import { contextBreakdown, sharedContextTokens, type MemoryItem, type SharedContext } from "./context";
import { modelOf, runInProject, type RequestContext } from "./requestContext";
import { dayStamp, runRow } from "./runs";
import { estimateTokens } from "./text";

const tokensOf = (m: MemoryItem) => (typeof m.tokens === "number" && Number.isFinite(m.tokens) ? m.tokens : estimateTokens(m.text));

/** used + dropped: the context the agents would carry, counting the memory the budget left out. */
export function contextUsage(shared: SharedContext): { used: number; dropped: number; total: number } {
  const used = sharedContextTokens(shared);
  const dropped = contextBreakdown(shared).dropped.tokens;
  return { used, dropped, total: used + dropped };
}

export function needsCompression(shared: SharedContext, threshold: number): boolean {
  if (!(threshold > 0)) return false;
  if (shared.memory.filter((m) => !m.pinned).length < 6) return false;
  return contextUsage(shared).total > threshold * shared.limit;
}

export const COPY_FAILED = "No se pudo guardar la copia de la memoria; por seguridad no se comprimió.";

export function compressorPrompt(items: readonly MemoryItem[], limit: number): string {
  return [
    "Eres el compresor de memoria de Savrun. Varios agentes de IA comparten esta memoria de proyecto y ya no cabe en su contexto. Condénsala: junta lo repetido o relacionado y quita lo obsoleto o redundante, pero NO pierdas datos concretos (rutas, nombres, comandos, versiones, puertos, decisiones y preferencias del usuario). No inventes nada que no esté abajo. No leas ni modifiques archivos: solo responde.",
    `Meta: menos entradas que las ${items.length} actuales y en total menos de ${Math.floor(limit / 4)} tokens (≈ 4 caracteres por token). Cada entrada, una línea breve y autocontenida.`,
    ["# Memoria actual", ...items.map((m) => `- [${m.kind}] ${m.text}`)].join("\n"),
    ["# Formato de tu respuesta", "Responde SOLO con esta sección, una entrada por línea:", "## MEMORIA", "- [hecho|preferencia|archivo|glosario] texto breve"].join("\n"),
  ].join("\n\n");
}

export async function compressMemory(ctx: RequestContext, shared: SharedContext): Promise<void> {
  const { input } = ctx;
  const threshold = input.settings.compressAt ?? 0.85;
  if (!needsCompression(shared, threshold)) return;
  const agent = cheapest(input.available);
  if (!agent) return;
  const pct = Math.round((contextUsage(shared).total / shared.limit) * 100);
  const items = shared.memory.filter((m) => !m.pinned);
  if (ctx.cancelled()) return;

  const prompt = compressorPrompt(items, shared.limit);
  const runId = ctx.uuid();
  const model = modelOf(ctx, agent);
  const result = await runInProject(ctx, agent, runId, {
    prompt,
    model,
    allowEdits: false,
    timeoutSecs: 300,
    idleSecs: 120,
    effort: takesEffort(agent) ? "low" : null,
    terminal: "none",
  });
  ctx.assertIdentity();
  if (isApiFailure(result.failure)) ctx.apiBlocked.add(agent);
  await ctx.db.runs.add(
    runRow({ projectId: input.project.id, threadId: input.thread.id, subtaskId: null, agent, model, result, contextTokens: estimateTokens(prompt), codeGraph: false }),
  );
  ctx.hooks.onDataChanged(["runs"]);

  const entries = result.failure ? [] : parseAnswer(result.stdout).memory.filter((e) => e.text.trim() !== "");
  const before = items.reduce((sum, m) => sum + tokensOf(m), 0);
  const after = entries.reduce((sum, e) => sum + estimateTokens(e.text), 0);
  if (result.failure || entries.length === 0 || entries.length >= items.length || after > 0.7 * before) {
    const why = result.failure ? failureText(result) : "el resultado no redujo lo suficiente";
    await ctx.say("system", null, `El contexto está al ${pct}%, pero no se pudo comprimir la memoria (${why}); se envía lo fijado y lo más reciente.`);
    return;
  }

  const at = ctx.now();
  const day = dayStamp(at);
  const copy = [
    "# Memoria antes de la compresión",
    `${formatDateTime(at)} · ${items.length} entradas no fijadas`,
    "",
    ...items.map((m) => `- [${m.kind}] ${m.text} _(${m.source ?? ""}${m.agent ? ` · ${m.agent}` : ""})_`),
  ].join("\n");
  let reference: string;
  try {
    reference = await ctx.commands.call("save_artifact", { dir: input.project.id, name: `${day}-memoria-antes-de-compresion`, content: copy });
  } catch {
    ctx.assertIdentity();
    await ctx.say("system", null, COPY_FAILED, { tone: "error" });
    return;
  }

  ctx.assertIdentity();
  await ctx.db.memory.add(
    entries.map((e) => ({
      project_id: input.project.id,
      kind: e.kind,
      text: e.text,
      source: `Compresión · ${agentName(agent)}`,
      agent,
      pinned: false,
      tokens: estimateTokens(e.text),
    })),
  );
  try {
    for (const m of items) if (m.id) await ctx.db.memory.remove(m.id);
  } finally {
    ctx.hooks.onDataChanged(["memory"]);
  }
  await ctx.say(
    "system",
    agent,
    `El contexto llegó al ${pct}% (se comprime al ${Math.round(threshold * 100)}%): ${agentName(agent)} condensó ${items.length} entradas de memoria en ${entries.length} (−${before - after} tokens). Lo fijado no se tocó. Copia de las originales: \`${reference}\``,
  );
}
