/**
 * The body once the start gate lets through: the sidebar and the main area
 * with the project bar, the status bars and the current screen. Settings sit
 * over the work view, which stays underneath.
 */
import { Suspense, type ComponentType } from "react";
import { agentEntry, isAgentId } from "../base/agentCatalog";
import type { ContributedScreen, ContributedScreens } from "../base/contribution";
import type { AccountStatus } from "../session/accountStatus";
import { StatusBars } from "./StatusBars";
import { useFrame, useNavigation, useDialogs, useRuns } from "./FrameContext";
import { insideProject, modifierName, SCREENS_WITHOUT_PROJECT_BAR, type Screen, type Selection } from "../base/screens";
import { SidebarHost } from "../sidebar/SidebarHost";
import { AccountMenu } from "../account/AccountMenu";
import { FreshToast, NotificationBell } from "../orgs/OrgNotices";
import type { SharedKind } from "../session/orgData";
import { useOrganizations } from "../session/orgStore";
import { useProposals } from "../session/proposalsStore";
import { ThemeChoice } from "../settings/ThemeChoice";
import { SetupCardHost } from "../setup/setupView";
import { useMeetingRecordsIn } from "../meetings/MeetingsHost";
import { useProjectShared } from "../thread/projectShared";
import { formatCount } from "../base/format";
import { memoryTokens, type MemoryItem } from "../orchestration/context";

/** The sidebar, with what the organizations, the proposals and the account put in it. */
function FramedSidebar({ account, mac }: { account: AccountStatus; mac: boolean }) {
  const frame = useFrame();
  const orgs = useOrganizations();
  const proposals = useProposals().proposals.filter((p) => p.status === "pending").length;
  // Newly shared items open where their kind is kept; invitations open the organizations.
  const viewShared = (kind: SharedKind) => frame.navigation.openSettings(kind === "skill" ? "skills" : kind === "mcp" ? "mcp" : "connectors");
  return (
    <SidebarHost
      mac={mac}
      proposals={proposals}
      bell={<NotificationBell onView={viewShared} onOpenOrg={() => frame.navigation.openSettings("orgs")} onOpenSettings={() => frame.navigation.openSettings("general")} />}
      toast={<FreshToast onView={viewShared} />}
      accountMenu={(chip) => (
        <AccountMenu
          account={account}
          mac={mac}
          chip={chip}
          themeChoice={<ThemeChoice label="Apariencia" />}
          orgsNews={orgs.invites.length + orgs.fresh.length > 0}
        />
      )}
    />
  );
}

/** The screens below this one that load on demand, handed down from the frame (`contributions.ts`). */
export interface MainLaterScreens {
  SettingsOverlay: ComponentType<{ tab: string; selection: Selection; mac: boolean }>;
  /** Each screen of the main area, from the feature that draws it (`features.ts`). */
  screens: ContributedScreens;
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
        <ProjectBar mac={props.mac} />
        <StatusBars screen={state.screen} />
        <div className="screen">
          <ScreenView screen={state.screen === "settings" ? "work" : state.screen} later={props.later} />
          {showSettings ? (
            <Suspense fallback={null}>
              <SettingsOverlay tab={state.settingsTab} selection={state.selection} mac={props.mac} />
            </Suspense>
          ) : null}
        </div>
      </main>
      {/* The floating card waits while the settings are shown, never covering them. */}
      {props.setupCardOpen && !showSettings ? <SetupCardHost /> : null}
    </div>
  );
}

function ProjectBar({ mac }: { mac: boolean }) {
  const frame = useFrame();
  const state = { ...useNavigation(), ...useRuns() };
  const project = insideProject(state.selection);
  const shared = useProjectShared(frame, project?.id ?? null, false);
  const recording = useMeetingRecordsIn(project?.id ?? null);
  if (!project || SCREENS_WITHOUT_PROJECT_BAR.includes(state.screen)) return null;
  const mod = modifierName(mac);
  // The open thread's run, if it works: its agent colours the dot and the "Hilo" tab carries a dot.
  const openId = state.selection.thread?.id ?? null;
  const working = openId ? state.liveRuns.find((r) => r.threadId === openId && !r.junta) : undefined;
  const workingColor = working?.agent && isAgentId(working.agent) ? agentEntry(working.agent).color : undefined;
  const tabs: Array<[Screen, string, string, string]> = [
    ["work", "Hilo", state.selection.thread?.title ?? "Nuevo hilo", `${mod} 1`],
    ["decisions", "Decisiones", `${shared.decisions.filter((d) => d.status === "vigente").length} vigentes`, `${mod} 2`],
    ["memory", "Memoria", `${formatCount(memoryTokens(shared.memory as unknown as MemoryItem[]))} tokens`, `${mod} 3`],
    ["graph", "Mapa de código", "", `${mod} 4`],
    ["juntas", "Juntas", recording ? "Junta en curso" : "", `${mod} 5`],
  ];
  return (
    <div className="project-bar">
      <span className="project-dot" aria-hidden="true" style={workingColor ? { background: workingColor } : undefined} />
      <span className="project-name">{project.name}</span>
      <div className="project-tabs" role="tablist">
        {tabs.map(([screen, label, detail, keys]) => (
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
            {screen === "work" && working ? <span className="tab-dot" aria-label="Trabajando" role="img" /> : null}
            {screen === "juntas" && recording ? <span className="tab-dot" aria-label="Junta en curso" role="img" /> : null}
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

const SCREEN_TEXT: Partial<Record<Screen, string>> = {
  work: "Aquí estarán tus proyectos e hilos y la conversación con los agentes, con sus resultados.",
  decisions: "Aquí verás las decisiones en vigor del proyecto.",
  memory: "Aquí verás la memoria compartida del proyecto: hechos, archivos clave y glosario.",
  pending: "Aquí verás lo que los agentes esperan de ti.",
};

/** The screen of the feature that draws it, loaded on demand; a stand-in while no feature does. */
function ScreenView({ screen, later: { screens } }: { screen: Exclude<Screen, "settings">; later: MainLaterScreens }) {
  const Drawn = screens[screen] as ContributedScreen | undefined;
  if (Drawn) {
    return (
      <section className="screen-view" data-screen={screen}>
        <Suspense fallback={null}>
          <Drawn screen={screen} />
        </Suspense>
      </section>
    );
  }
  return (
    <section className="screen-view" data-screen={screen}>
      <div className="placeholder">
        <p className="placeholder-tag">Próximamente</p>
        <p>{SCREEN_TEXT[screen]}</p>
      </div>
    </section>
  );
}
