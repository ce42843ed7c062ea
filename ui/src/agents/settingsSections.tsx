/** The agents' sections of the settings: "Uso y cuota" and "Modelos locales". */
import { useState, useSyncExternalStore } from "react";
import type { SettingsSections } from "../base/contribution";
import { useReadable } from "../base/frameHost";
import { sharedDataMemory } from "../data/dataLayer";
import { useJobsState, useSession } from "../session/session";
import { AgentsFaceBox } from "./agentsFace";
import { LocalModelsSection } from "./LocalModelsSection";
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

export const SECTIONS: SettingsSections = {
  usage: [{ Section: UsageTab }],
  local: [{ Section: LocalSection }],
};
