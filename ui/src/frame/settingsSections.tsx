/**
 * The settings' sections that join two features, as the frame hands them to
 * the settings beside the features' own (each feature's `contribution.ts`):
 * the agents' tab over the sign-in rows and the updates, the general set-up
 * over the agents usable now, the teams' tab over the agents' model field,
 * and the skills' tab over the open project.
 */
import { useSyncExternalStore } from "react";
import { AgentsScreen } from "../agents/AgentsScreen";
import { LocalSection } from "../agents/settingsSections";
import { TEAM_MODEL_PIECES } from "../agents/TeamModelField";
import { applyOwnKeyChange } from "../agents/ownKeys";
import { isAgentId } from "../base/agentCatalog";
import { NewDot } from "../base/NewDot";
import { useOrganizations } from "../session/orgStore";
import { useDrafts } from "../session/draftsStore";
import { SkillsTab } from "../skills/SkillsTab";
import { TeamsScreenHost } from "../teams/host/TeamsScreenHost";
import { useSettings } from "../settings/OrchestratorSettings";
import type { SettingsSections } from "../base/contribution";
import { GeneralEnvironmentSection } from "../setup/GeneralEnvironment";
import { updateNow } from "../updates/backgroundJobsAuto";
import { useFrame, useJobsState, useNavigation, useRuns } from "./FrameContext";
import { FrameAgentAuth } from "../setup/setupView";

/** The general set-up's section, over the agents usable now. */
function GeneralEnvironmentRows() {
  const frame = useFrame();
  const [s, update] = useSettings();
  return (
    <GeneralEnvironmentSection
      general={s.globalSetup}
      agents={frame.work.availableAgents()}
      onApply={(globalSetup) => update({ globalSetup })}
      onRemove={() => update({ globalSetup: null })}
      confirm={(o) => frame.notices.confirmAction(o)}
    />
  );
}

const noStore = () => () => undefined;
const NO_AUTO_JOBS = {};

/** "Agentes y modelos": the agents screen over what the frame knows of the agents and the account. */
function AgentsTab() {
  const frame = useFrame();
  const state = useRuns();
  const jobs = useJobsState();
  const gate = useSyncExternalStore(frame.gate.subscribe, frame.gate.getSnapshot);
  const settings = useSyncExternalStore(frame.settings.subscribe, frame.settings.getSnapshot);
  const { runs } = useSyncExternalStore(frame.spending.subscribe, frame.spending.getSnapshot);
  const auto = frame.autoJobs?.auto;
  useSyncExternalStore(auto ? auto.subscribe : noStore, auto ? auto.getSnapshot : () => NO_AUTO_JOBS);
  const identity = frame.notices.currentIdentity();
  return (
    <AgentsScreen
      identity={identity}
      email={gate.account?.user?.email ?? null}
      agents={gate.agents}
      detected={gate.agentsDetected}
      settings={settings.agents}
      favourites={settings.favoriteModels.filter((k): k is string => typeof k === "string")}
      auth={jobs.auth}
      usage={jobs.usage}
      jobs={auto ? auto.jobsOf(identity) : {}}
      latest={jobs.latestVersions}
      working={state.liveRuns.map((r) => r.agent).filter(isAgentId)}
      capped={frame.runs.cappedAgents()}
      keys={frame.ownKeys}
      runs={runs}
      calls={frame.gate.calls}
      openExternal={(url) => frame.notices.openExternal(url)}
      updateAgent={(agent, patch) => frame.settings.updateAgent(agent, patch)}
      onOwnKeyChange={(agent, change) =>
        frame.settings.update((s) => ({ agents: { ...s.agents, [agent]: applyOwnKeyChange(s.agents[agent], change) } }))
      }
      onFavourites={(keys) => frame.settings.update({ favoriteModels: keys })}
      onRefresh={() => frame.runs.refreshQuota()}
      onUpdate={(agent) => {
        const autoJobs = frame.autoJobs;
        if (autoJobs) void frame.notices.guardAction(() => updateNow(autoJobs, agent));
      }}
      localModels={<LocalSection />}
      renderAuth={(agent) => <FrameAgentAuth agent={agent} />}
      onConnect={(agent) => void frame.signIn.connect(agent)}
      onInstall={(agent) => frame.signIn.openInstall(agent)}
    />
  );
}

function TeamsTab() {
  const { selection } = useNavigation();
  return useFrame().notices.currentIdentity() ? (
    <TeamsScreenHost projectId={selection.project?.id ?? null} models={TEAM_MODEL_PIECES} />
  ) : (
    <p>Inicia sesión para ver tus equipos de agentes.</p>
  );
}

function SkillsSettingsTab() {
  const frame = useFrame();
  const gate = useSyncExternalStore(frame.gate.subscribe, frame.gate.getSnapshot);
  const { selection } = useNavigation();
  if (!gate.account?.user?.id || !frame.notices.currentIdentity()) return null;
  return <SkillsTab userId={gate.account.user.id} projectId={selection.project?.id ?? null} />;
}

function SkillsMark() {
  const orgs = useOrganizations();
  const news = useDrafts().drafts.length > 0 || orgs.fresh.some((i) => i.kind === "skill");
  return news ? <NewDot title="Algo nuevo de tus organizaciones" /> : null;
}

export const SETTINGS_SECTIONS: SettingsSections = {
  models: [{ Section: AgentsTab }],
  general: [{ Section: GeneralEnvironmentRows }],
  teams: [{ Section: TeamsTab }],
  skills: [{ Section: SkillsSettingsTab, Mark: SkillsMark }],
};
