/**
 * The host objects the frame fills for the features' screens that need
 * more of it than their faces: each joins the frame's stores and the
 * thread work for one screen. They load with the screen they serve.
 */
import type { ProposalsFrame } from "../proposals/ProposalsHost";
import { readProposals } from "../thread/proposals";
import type { Frame } from "./frame";

/** The proposals screen: the ready agents, an approved proposal run in a thread, and the way to a thread. */
export function proposalsFrame(frame: Frame): ProposalsFrame {
  return {
    availableAgents: () => frame.work.availableAgents(),
    runProposal: (record, document, choice) => {
      const proposal = readProposals([record])[0];
      return proposal ? frame.work.executeProposal(proposal, document, choice) : Promise.resolve(false);
    },
    projectSetupOpen: () => frame.dialogs.projectSetupOpen(),
    select: (selection) => frame.navigation.select(selection),
    openScreen: (screen) => frame.navigation.openScreen(screen),
  };
}
