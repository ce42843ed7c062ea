/**
 * The Propuestas screen as the frame draws it: the account's commands, the
 * projects of this computer, the agents ready now, threads opened in the
 * work screen, and an approved proposal run through the thread work.
 */
import { useSyncExternalStore, type ComponentType } from "react";
import { readProposals } from "../thread/proposals";
import { ProposalsScreen, type ProposalCalls, type RunChoice } from "../proposals/ProposalsScreen";
import type { ProposalRecord } from "../proposals/proposalsStore";
import { isAgentId } from "../base/agentCatalog";
import { useFrame } from "./FrameContext";

export function ProposalsHost({ Markdown }: { Markdown: ComponentType<{ text: string }> }) {
  const frame = useFrame();
  const lists = useSyncExternalStore(frame.lists.subscribe, frame.lists.getSnapshot);
  const commands = frame.gate.calls.commandsFor();
  const calls: ProposalCalls = {
    proposalList: () => commands.proposalList(),
    proposalUpdate: (id, patch) => commands.proposalUpdate(id, patch),
    readArtifact: (projectId, reference) => commands.readArtifact(projectId, reference),
    saveMarkdown: (name, content) => frame.ipc.invoke("save_markdown", { name, content }),
  };
  const projects = lists.projects.map((p) => ({ id: p.id, name: p.name }));
  return (
    <ProposalsScreen
      projects={projects}
      agents={frame.work.availableAgents()}
      calls={calls}
      Markdown={Markdown}
      onOpenThread={(projectId, threadId) => {
        const project = lists.projects.find((p) => p.id === projectId);
        if (!project || frame.projectSetupOpen()) return;
        const title = frame.lists.findThread(threadId)?.title ?? "";
        frame.select({ project: { id: project.id, name: project.name }, thread: { id: threadId, title }, generalChat: false });
        frame.openScreen("work");
      }}
      onRun={(record: ProposalRecord, document: string, choice: RunChoice) => {
        const proposal = readProposals([record])[0];
        if (!proposal) return Promise.resolve(false);
        return frame.work.executeProposal(proposal, document, {
          projectId: choice.projectId,
          mode: choice.mode,
          orchestrator: isAgentId(choice.orch) ? choice.orch : "auto",
        });
      }}
    />
  );
}
