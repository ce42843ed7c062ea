/**
 * The host objects the frame fills for the features' screens that need
 * more of it than their faces: each joins the frame's stores and the
 * thread work for one screen. They load with the screen they serve.
 */
import { useModelRoute } from "../agents/modelRoute";
import type { ProposalsFrame } from "../proposals/ProposalsHost";
import { saveProject } from "../settings/ProjectSettings";
import type { ProjectSetupFrame } from "../setup/ProjectSetupHost";
import { normalizeTitle } from "../sidebar/sidebarRules";
import { readProposals } from "../thread/proposals";
import { readinessOf } from "../thread/workHost";
import type { WorkScreensFrame } from "../thread/WorkScreens";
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

/** The work screens: the thread work and the navigation, and the agents' route picker. */
export function workScreensFrame(frame: Frame): WorkScreensFrame {
  const { navigation } = frame;
  return {
    work: frame.work,
    db: frame.db,
    navigation,
    select: (selection) => navigation.select(selection),
    openScreen: (screen) => navigation.openScreen(screen),
    openSettings: (tab) => navigation.openSettings(tab),
    addProject: () => navigation.addProject(),
    openProjectSetup: (projectId) => frame.dialogs.openProjectSetup(projectId),
    connectAgent: (agent) => void frame.signIn.connect(agent),
    focusHandled: (n) => navigation.focusHandled(n),
    renameThread: (item, title) => void frame.lists.renameThread(item, normalizeTitle(title)),
    useModelRoute: (installed) => useModelRoute(frame, installed, (agent) => readinessOf(frame, agent).short),
  };
}

/** The project set-up wizard: the frame's stores, and the save the project's settings section makes. */
export function projectSetupFrame(frame: Frame): ProjectSetupFrame {
  const { navigation, dialogs, runs, notices, db, lists } = frame;
  return {
    gate: frame.gate,
    settings: frame.settings,
    lists,
    db,
    ownKeys: frame.ownKeys,
    get jobs() {
      return frame.jobs;
    },
    notices,
    navigation,
    dialogs,
    runs,
    saveProject: (project, patch) => saveProject({ navigation, runs, db, lists, currentIdentity: () => notices.currentIdentity() }, project, patch),
  };
}
