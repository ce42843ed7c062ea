/** The agents' sections of the settings: "Agentes y modelos", "Uso y cuota" and "Modelos locales". */
import { useState, useSyncExternalStore } from "react";
import { isAgentId } from "../base/agentCatalog";
import type { SettingsSections } from "../base/contribution";
import { useFrameHost, useReadable } from "../base/frameHost";
import { Slot } from "../base/slots";
import { sharedDataMemory } from "../data/dataLayer";
import { useJobsState, useSession } from "../session/session";
import { AgentsFaceBox } from "./agentsFace";
import { AgentsScreen } from "./AgentsScreen";
import { LocalModelsSection } from "./LocalModelsSection";
import { applyOwnKeyChange } from "./ownKeys";
import { UsageSection } from "./UsageSection";

const modelIn = (agents: Record<string, { model?: unknown }>, agent: string) => {
  const m = agents[agent]?.model;
  return typeof m === "string" ? m : null;
};

function UsageTab() {
  const frame = { ...useSession(), ...AgentsFaceBox.use() };
  const jobs = useJobsState();
  const gate = useSyncExternalStore(frame.gate.subscribe, frame.gate.getSnapshot);
  const settings = useSyncExternalStore(frame.settings.subscribe, frame.settings.getSnapshot);
  const work = useReadable(frame.work);
  return (
    <UsageSection
      db={frame.db}
      agents={gate.agents}
      auth={jobs.auth}
      usage={jobs.usage}
      modelOf={(agent) => modelIn(settings.agents, agent)}
      settings={settings.agents}
      tokenColumns={() => sharedDataMemory.runsTokenColumns}
      version={work.dataVersion}
    />
  );
}

/** "Modelos locales": Ollama's settings entry, its detection and its installed models. */
export function LocalSection() {
  const frame = useSession();
  const settings = useSyncExternalStore(frame.settings.subscribe, frame.settings.getSnapshot);
  const gate = useSyncExternalStore(frame.gate.subscribe, frame.gate.getSnapshot);
  const [listModels] = useState(() => {
    const commands = frame.gate.calls.forAccount();
    return () => commands.call("agent_models", { agent: "ollama" });
  });
  return (
    <LocalModelsSection
      calls={frame.gate.calls}
      ollama={settings.agents.ollama}
      onPatch={(patch) => frame.settings.updateAgent("ollama", patch)}
      detected={gate.agents.ollama}
      detectionKnown={gate.agentsDetected}
      listModels={listModels}
    />
  );
}

const noStore = () => () => undefined;
const NO_AUTO_JOBS = {};

/** "Agentes y modelos": the agents screen over what the page knows of the agents and the account; each agent's sign-in controls are a place the set-up fills. */
function AgentsTab() {
  const session = useSession();
  const face = AgentsFaceBox.use();
  const host = useFrameHost();
  const state = useReadable(face.runs);
  const jobs = useJobsState();
  const gate = useSyncExternalStore(session.gate.subscribe, session.gate.getSnapshot);
  const settings = useSyncExternalStore(session.settings.subscribe, session.settings.getSnapshot);
  const { runs } = useReadable(face.spending);
  const auto = face.autoJobs?.auto;
  useSyncExternalStore(auto ? auto.subscribe : noStore, auto ? auto.getSnapshot : () => NO_AUTO_JOBS);
  const identity = host.currentIdentity();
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
      capped={face.runs.cappedAgents()}
      keys={face.ownKeys}
      runs={runs}
      calls={session.gate.calls}
      openExternal={(url) => host.openExternal(url)}
      updateAgent={(agent, patch) => session.settings.updateAgent(agent, patch)}
      onOwnKeyChange={(agent, change) =>
        session.settings.update((s) => ({ agents: { ...s.agents, [agent]: applyOwnKeyChange(s.agents[agent], change) } }))
      }
      onFavourites={(keys) => session.settings.update({ favoriteModels: keys })}
      onRefresh={() => face.runs.refreshQuota()}
      onUpdate={(agent) => face.updateAgentNow(agent)}
      localModels={<LocalSection />}
      renderAuth={(agent) => <Slot name="agentAuth" props={{ agent }} />}
      onConnect={(agent) => void face.signIn.connect(agent)}
      onInstall={(agent) => face.signIn.openInstall(agent)}
    />
  );
}

export const SECTIONS: SettingsSections = {
  models: [{ Section: AgentsTab }],
  usage: [{ Section: UsageTab }],
  local: [{ Section: LocalSection }],
};
