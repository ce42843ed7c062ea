/**
 * The frame's four work screens, filled by the thread feature: the thread
 * ("work"), "Pendientes", "Decisiones" and "Memoria". The frame hands them
 * its lists, selection and settings; the feature does the rest.
 */
import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { AGENT_CATALOG } from "../base/agentCatalog";
import { describeFailure } from "../base/errors";
import type { Row } from "../data/dataLayer";
import { sharedContextTokens, type DecisionItem, type MemoryItem } from "../orchestration/context";
import { isPlainObject } from "../base/values";
import type { SkillItem } from "../thread/composerText";
import type { WorkSettings } from "../thread/host";
import { PendingScreen } from "../thread/PendingScreen";
import { DecisionsScreen, MemoryScreen } from "../thread/ReviewScreens";
import { ThreadView } from "../thread/ThreadView";
import { AgentsCard } from "../thread/AgentsCard";
import { readinessOf } from "./workHost";
import { useFrame, useFrameState, useJobsState } from "./FrameContext";
import { SHELL_CALLS } from "../ipc/shell";
import type { Screen } from "./screens";

const str = (v: unknown) => (typeof v === "string" ? v : "");

/** The tokens the shared context of these rows takes (brief, memory and decisions in force). */
function contextTokens(brief: string, memory: Row[], decisions: Row[], limit: number): number {
  return sharedContextTokens({
    brief,
    memory: memory as unknown as MemoryItem[],
    decisions: decisions as unknown as DecisionItem[],
    relays: [],
    codeMap: [],
    artifacts: [],
    pending: [],
    requests: [],
    limit,
  });
}

export function WorkScreen({ screen }: { screen: Extract<Screen, "work" | "pending" | "decisions" | "memory"> }) {
  const frame = useFrame();
  const state = useFrameState();
  const lists = useSyncExternalStore(frame.lists.subscribe, frame.lists.getSnapshot);
  const settings = useSyncExternalStore(frame.settings.subscribe, frame.settings.getSnapshot) as unknown as WorkSettings;
  const gate = useSyncExternalStore(frame.gate.subscribe, frame.gate.getSnapshot);
  const work = useSyncExternalStore(frame.work.subscribe, frame.work.getSnapshot);
  const jobs = useJobsState();
  const sel = state.selection;
  const project = sel.project ? (lists.projects.find((p) => p.id === sel.project!.id) ?? null) : null;
  const chat = sel.generalChat;
  const projectPath = project?.path ?? (chat ? gate.chatDir : null);
  const projectId = sel.project?.id ?? null;
  const [shared, setShared] = useState<{ memory: Row[]; decisions: Row[] }>({ memory: [], decisions: [] });
  const version = work.dataVersion;
  useEffect(() => {
    let live = true;
    setShared({ memory: [], decisions: [] });
    if (!projectId || chat) return;
    Promise.all([frame.db.memory.list(projectId), frame.db.decisions.list(projectId)]).then(
      ([memory, decisions]) => live && setShared({ memory, decisions }),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [frame, projectId, chat, version]);
  const brief = str((project as unknown as Row | null)?.brief);
  const tokens = contextTokens(brief, shared.memory, shared.decisions, settings.contextLimit);
  const projectNames = useMemo(() => Object.fromEntries(lists.projects.map((p) => [p.id, p.name])), [lists.projects]);
  const threadTitles = useMemo(() => Object.fromEntries(lists.projectThreads.map((t) => [t.id, t.title])), [lists.projectThreads]);

  if (screen === "pending") {
    return (
      <PendingScreen
        work={frame.work}
        db={frame.db}
        projects={projectNames}
        onOpenThread={(pid, threadId, title) => {
          const p = lists.projects.find((x) => x.id === pid);
          const isChat = pid === lists.chatProjectId;
          if (!p && !isChat) return;
          frame.select({ project: { id: pid, name: p?.name ?? "Chats" }, thread: { id: threadId, title }, generalChat: isChat });
          frame.openScreen("work");
        }}
      />
    );
  }
  if (screen === "decisions" && projectId) {
    return <DecisionsScreen db={frame.db} projectId={projectId} version={version} threads={threadTitles} />;
  }
  if (screen === "memory" && projectId) {
    return (
      <MemoryScreen
        db={frame.db}
        projectId={projectId}
        version={version}
        limit={settings.contextLimit}
        userName={settings.userName}
        usedTokens={(memory) => contextTokens(brief, memory, shared.decisions, settings.contextLimit)}
      />
    );
  }
  const tools = (Array.isArray(settings.mcpServers) ? settings.mcpServers : []).filter(isPlainObject).map((m) => {
    const name = str(m.name) || str(m.id);
    return { name, label: str(m.label) || name, on: settings.chatTools?.[name] === true };
  });
  const installed = AGENT_CATALOG.filter((e) => gate.agents[e.id]?.installed).map((e) => ({ id: e.id, short: readinessOf(frame, e.id).short }));
  return (
    <ThreadView
      work={frame.work}
      selection={sel}
      settings={settings}
      chat={chat}
      installed={installed}
      contextTokens={tokens}
      tools={tools.filter((t) => t.name)}
      projectPath={projectPath}
      loadSkills={async (dir) => readSkills(await frame.gate.calls.invokeWithIdentity("skills_list", { dir }))}
      attach={(dir) => attachFiles(frame, dir)}
      onOpenThread={(threadId) => {
        const t = frame.lists.findThread(threadId);
        if (t && sel.project) frame.select({ ...sel, thread: { id: t.id, title: t.title } });
      }}
      onOpenMcpSettings={() => frame.openSettings("tools")}
      onOpenDecisions={() => frame.openScreen("decisions")}
      aside={
        <AgentsCard
          rows={installed
            .filter((a) => frame.settings.settings.agents[a.id]?.enabled === true)
            .map((a) => ({ id: a.id, auth: jobs.auth[a.id], report: jobs.usage[a.id], model: str(frame.settings.settings.agents[a.id]?.model) || null }))}
        />
      }
    />
  );
}

function readSkills(answer: unknown): SkillItem[] {
  const rows = Array.isArray(answer) ? answer.slice(0, 500).filter(isPlainObject) : [];
  return rows.map((r) => ({ id: str(r.id), name: str(r.name) || str(r.id), description: str(r.description) })).filter((s) => s.id);
}

/** The shell's file chooser, then each chosen file copied into the project. */
async function attachFiles(frame: ReturnType<typeof useFrame>, dir: string) {
  let chosen: unknown;
  try {
    chosen = await frame.ipc.invoke(SHELL_CALLS.openFiles, { options: { multiple: true, title: "Adjuntar archivos o un diseño" } });
  } catch (err) {
    throw new Error(describeFailure(err));
  }
  const sources = (Array.isArray(chosen) ? chosen : typeof chosen === "string" ? [chosen] : []).filter((s): s is string => typeof s === "string").slice(0, 50);
  const files: Array<{ path: string; name: string; kind?: string }> = [];
  const errors: string[] = [];
  for (const source of sources) {
    const name = source.split(/[\\/]/).pop() ?? source;
    try {
      const answer = await frame.gate.calls.invokeWithIdentity("attach_file", { dir, source });
      const path = isPlainObject(answer) ? str(answer.path) : str(answer);
      if (!path) throw new Error("respuesta sin ruta");
      files.push({ path, name, ...(name.endsWith(".design.html") ? { kind: "design" } : {}) });
    } catch (err) {
      errors.push(`No se pudo adjuntar ${name}: ${describeFailure(err)}`);
    }
  }
  return { files, errors };
}
