/**
 * The code-map screen as the frame draws it: the open project, the two map
 * settings, a pinned node kept in the project's memory, and a question
 * handed to the composer of the thread screen.
 */
import { useSyncExternalStore } from "react";
import { insideProject } from "../base/screens";
import { CodeMapScreen } from "../graph/CodeMapScreen";
import { estimateTokens } from "../orchestration/context";
import { composerSeed } from "../thread/composerSeed";
import { useFrame, useNavigation } from "./FrameContext";

export const PINNED_FROM_MAP = "Mapa de código";

export function CodeMapHost() {
  const frame = useFrame();
  const { selection } = useNavigation();
  const lists = useSyncExternalStore(frame.lists.subscribe, frame.lists.getSnapshot);
  const settings = useSyncExternalStore(frame.settings.subscribe, frame.settings.getSnapshot);
  const ref = insideProject(selection);
  const item = ref ? lists.projects.find((p) => p.id === ref.id) : undefined;
  const project = item ? { id: item.id, name: item.name, path: item.path } : null;
  return (
    <CodeMapScreen
      project={project}
      enabled={settings.codeGraph !== false}
      graphFirst={settings.graphFirst !== false}
      onToggleEnabled={(on) => frame.settings.update({ codeGraph: on })}
      onToggleGraphFirst={(on) => frame.settings.update({ graphFirst: on })}
      onPin={(text) => {
        if (!project) return;
        const row = { project_id: project.id, kind: "archivo", text, source: PINNED_FROM_MAP, agent: null, pinned: true, tokens: estimateTokens(text) };
        void frame.guardAction(() => frame.db.memory.add([row]));
      }}
      onAsk={(text) => {
        composerSeed.put(text);
        frame.openScreen("work");
      }}
    />
  );
}
