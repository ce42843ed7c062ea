/**
 * The composer's "Quién responde" picker as the frame feeds it: the installed
 * agents and their readiness, the favourite models of the settings, and one
 * list loader per account, so lists asked within 5 minutes are reused across
 * openings and threads but never shown to another account.
 */
import { useMemo } from "react";
import type { AgentId } from "../base/agentCatalog";
import { isMacPlatform } from "../base/screens";
import type { SettingsStore } from "../session/settings";
import type { StartGate } from "../session/startGate";
import { agentModelRoute } from "./AgentModelPicker";
import { createModelListLoader } from "./modelChoice";

/**
 * `installed`: the installed agents in catalogue order; `unavailableReason`:
 * why an agent takes no work now, or null. The caller re-renders on
 * settings and gate changes.
 */
export function useModelRoute(
  frame: { readonly gate: StartGate; readonly settings: SettingsStore },
  installed: AgentId[],
  unavailableReason: (agent: AgentId) => string | null,
) {
  const identity = frame.gate.currentIdentity;
  const loader = useMemo(() => {
    const commands = frame.gate.calls.forAccount(identity);
    return createModelListLoader((agent) => commands.call("agent_models", { agent }));
  }, [frame, identity?.userId, identity?.generation]); // eslint-disable-line react-hooks/exhaustive-deps -- the account, not a new object of the same one, makes a new loader
  const stored = frame.settings.settings.favoriteModels;
  const favourites = (Array.isArray(stored) ? stored : []).filter((k): k is string => typeof k === "string");
  return agentModelRoute({
    installed,
    unavailableReason,
    favourites,
    loader,
    onFavourites: (keys) => frame.settings.update({ favoriteModels: keys }),
    mac: isMacPlatform(),
  });
}
