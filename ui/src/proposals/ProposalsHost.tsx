/**
 * The Propuestas screen as the frame draws it: the account's commands, the
 * projects of this computer, the agents ready now, threads opened in the
 * work screen, and an approved proposal run through the thread work.
 */
import { useSyncExternalStore, type ComponentType } from "react";
import type { AgentId } from "../base/agentCatalog";
import { isAgentId } from "../base/agentCatalog";
import type { Screen, Selection } from "../base/screens";
import { useSession } from "../session/session";
import { ProposalsScreen, type RunChoice } from "./ProposalsScreen";
import type { ProposalRecord } from "../session/proposalsStore";

/** What the screen needs of the frame and the thread work, which the frame fills. */
export interface ProposalsFrame {
  /** The agents ready now. */
  availableAgents(): AgentId[];
  /** Runs an approved proposal through the thread work; false when it did not start. */
  runProposal(record: ProposalRecord, document: string, choice: { projectId: string; mode: RunChoice["mode"]; orchestrator: AgentId | "auto" }): Promise<boolean>;
  projectSetupOpen(): boolean;
  select(selection: Selection): void;
  openScreen(screen: Screen): void;
}

export function ProposalsHost({ Markdown, frame }: { Markdown: ComponentType<{ text: string }>; frame: ProposalsFrame }) {
  const session = useSession();
  const lists = useSyncExternalStore(session.lists.subscribe, session.lists.getSnapshot);
  const commands = session.gate.calls.forAccount();
  const projects = lists.projects.map((p) => ({ id: p.id, name: p.name }));
  return (
    <ProposalsScreen
      projects={projects}
      agents={frame.availableAgents()}
      calls={commands}
      door={session.gate.calls}
      Markdown={Markdown}
      onOpenThread={(projectId, threadId) => {
        const project = lists.projects.find((p) => p.id === projectId);
        if (!project || frame.projectSetupOpen()) return;
        const title = session.lists.findThread(threadId)?.title ?? "";
        frame.select({ project: { id: project.id, name: project.name }, thread: { id: threadId, title }, generalChat: false });
        frame.openScreen("work");
      }}
      onRun={(record: ProposalRecord, document: string, choice: RunChoice) =>
        frame.runProposal(record, document, {
          projectId: choice.projectId,
          mode: choice.mode,
          orchestrator: isAgentId(choice.orch) ? choice.orch : "auto",
        })
      }
    />
  );
}
