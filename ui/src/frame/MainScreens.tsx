/**
 * The body once the start gate lets through: the sidebar and the main area
 * with the project bar, the status bars and the current screen. Settings sit
 * over the work view, which stays underneath.
 */
import { Suspense, type ComponentType } from "react";
import { agentEntry, isAgentId } from "../base/agentCatalog";
import type { ContributedScreen, ContributedScreens, ProjectTab, TabStatus } from "../base/contribution";
import type { AccountStatus } from "../session/accountStatus";
import { StatusBars } from "./StatusBars";
import { useFrame, useNavigation, useDialogs, useRuns } from "./FrameContext";
import { insideProject, modifierName, NUMBERED_SCREENS, SCREENS_WITHOUT_PROJECT_BAR, type Screen, type Selection } from "../base/screens";
import { SidebarHost } from "../sidebar/SidebarHost";
import { AccountMenu } from "../account/AccountMenu";
import { useOrganizations } from "../session/orgStore";
import { useProposals } from "../session/proposalsStore";
import { SetupCardHost } from "../setup/setupView";
import { useProjectShared } from "../thread/projectShared";
import { formatCount } from "../base/format";
import { memoryTokens, type MemoryItem } from "../orchestration/context";

/** The sidebar, with the account menu and the proposals' count (the organizations fill its bell and toast). */
function FramedSidebar({ account, mac }: { account: AccountStatus; mac: boolean }) {
  const orgs = useOrganizations();
  const proposals = useProposals().proposals.filter((p) => p.status === "pending").length;
  return (
    <SidebarHost
      mac={mac}
      proposals={proposals}
      accountMenu={(chip) => <AccountMenu account={account} mac={mac} chip={chip} orgsNews={orgs.invites.length + orgs.fresh.length > 0} />}
    />
  );
}

/** The screens below this one that load on demand, handed down from the frame (`contributions.ts`). */
export interface MainLaterScreens {
  SettingsOverlay: ComponentType<{ tab: string; selection: Selection; mac: boolean }>;
  /** Each screen of the main area, from the feature that draws it (`features.ts`). */
  screens: ContributedScreens;
  /** The project bar's tabs after the thread's, from the features. */
  tabs: readonly ProjectTab[];
}

export function MainScreens(props: { account: AccountStatus; mac: boolean; setupCardOpen: boolean; later: MainLaterScreens }) {
  const { SettingsOverlay } = props.later;
  const state = { ...useNavigation(), ...useDialogs() };
  const showSettings = state.screen === "settings";
  return (
    <div
      className={`body${state.sidebarCollapsed ? " rail-on" : ""}`}
      inert={state.projectSetupOpen ? true : undefined}
    >
      <FramedSidebar account={props.account} mac={props.mac} />
      <main className="main-area">
        <ProjectBar mac={props.mac} tabs={props.later.tabs} />
        <StatusBars screen={state.screen} />
        {/* The set-up card sits in the flow above the screen, covering none of its controls, and waits while the settings are shown. */}
        {props.setupCardOpen && !showSettings ? <SetupCardHost /> : null}
        <div className="screen">
          <ScreenView screen={state.screen === "settings" ? "work" : state.screen} later={props.later} />
          {showSettings ? (
            <Suspense fallback={null}>
              <SettingsOverlay tab={state.settingsTab} selection={state.selection} mac={props.mac} />
            </Suspense>
          ) : null}
        </div>
      </main>
    </div>
  );
}

const NO_STATUS = (): TabStatus => ({ detail: "", dot: null });

/** Each feature's tab status for the open project; the tabs are the frame's fixed list, so their hooks run in one order on every draw. */
function useTabStatuses(tabs: readonly ProjectTab[], projectId: string | null): TabStatus[] {
  return tabs.map((tab) => (tab.useStatus ?? NO_STATUS)(projectId));
}

function ProjectBar({ mac, tabs: contributed }: { mac: boolean; tabs: readonly ProjectTab[] }) {
  const frame = useFrame();
  const state = { ...useNavigation(), ...useRuns() };
  const project = insideProject(state.selection);
  const shared = useProjectShared(frame, project?.id ?? null, false);
  const statuses = useTabStatuses(contributed, project?.id ?? null);
  if (!project || SCREENS_WITHOUT_PROJECT_BAR.includes(state.screen)) return null;
  const mod = modifierName(mac);
  // The open thread's run, if it works: its agent colours the dot and the "Hilo" tab carries a dot.
  const openId = state.selection.thread?.id ?? null;
  const working = openId ? state.liveRuns.find((r) => r.threadId === openId && !r.junta) : undefined;
  const workingColor = working?.agent && isAgentId(working.agent) ? agentEntry(working.agent).color : undefined;
  // A numbered screen's tab names its shortcut.
  const keysOf = (screen: Screen) => (NUMBERED_SCREENS.includes(screen) ? `${mod} ${NUMBERED_SCREENS.indexOf(screen) + 1}` : "");
  const tabs: Array<[Screen, string, string, string, string | null]> = [
    ["work", "Hilo", state.selection.thread?.title ?? "Nuevo hilo", keysOf("work"), working ? "Trabajando" : null],
    ["decisions", "Decisiones", `${shared.decisions.filter((d) => d.status === "vigente").length} vigentes`, keysOf("decisions"), null],
    ["memory", "Memoria", `${formatCount(memoryTokens(shared.memory as unknown as MemoryItem[]))} tokens`, keysOf("memory"), null],
    ...contributed.map((tab, i): [Screen, string, string, string, string | null] => [tab.screen, tab.label, statuses[i]!.detail, keysOf(tab.screen), statuses[i]!.dot]),
  ];
  return (
    <div className="project-bar">
      <span className="project-dot" aria-hidden="true" style={workingColor ? { background: workingColor } : undefined} />
      <span className="project-name">{project.name}</span>
      <div className="project-tabs" role="tablist">
        {tabs.map(([screen, label, detail, keys, dot]) => (
          <button
            key={screen}
            type="button"
            role="tab"
            aria-selected={state.screen === screen}
            className="project-tab"
            title={[label, detail, keys].filter(Boolean).join(" · ")}
            onClick={() => frame.navigation.openScreen(screen)}
          >
            {label}
            {dot ? <span className="tab-dot" aria-label={dot} role="img" /> : null}
          </button>
        ))}
        <span className="project-sep" aria-hidden="true" />
        <button
          type="button"
          className="project-tab"
          title={`Ajustes del proyecto · ${mod} ,`}
          onClick={() => frame.navigation.openSettings("p_general")}
        >
          Ajustes del proyecto
        </button>
      </div>
    </div>
  );
}

/** The screen of the feature that draws it, loaded on demand (`features.test.ts` checks that every screen has one). */
function ScreenView({ screen, later: { screens } }: { screen: Exclude<Screen, "settings">; later: MainLaterScreens }) {
  const Drawn = screens[screen] as ContributedScreen;
  return (
    <section className="screen-view" data-screen={screen}>
      <Suspense fallback={null}>
        <Drawn screen={screen} />
      </Suspense>
    </section>
  );
}
