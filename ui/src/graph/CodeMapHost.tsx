/**
 * The code-map screen as the frame draws it: the open project, the two map
 * settings, a pinned node kept in the project's memory, and a question
 * handed to the composer of the thread screen.
 */
import { useSyncExternalStore } from "react";
import { useFrameHost, useReadable } from "../base/frameHost";
import { insideProject } from "../base/screens";
import { estimateTokens } from "../orchestration/context";
import { composerSeed } from "../session/composerSeed";
import { useSession } from "../session/session";
import { CodeMapFaceBox } from "./codeMapFace";
import { CodeMapScreen } from "./CodeMapScreen";

export const PINNED_FROM_MAP = "Mapa de código";

export function CodeMapHost() {
  const frame = useFrameHost();
  const face = CodeMapFaceBox.use();
  const session = useSession();
  const { selection } = useReadable(face.navigation);
  const lists = useSyncExternalStore(session.lists.subscribe, session.lists.getSnapshot);
  const settings = useSyncExternalStore(session.settings.subscribe, session.settings.getSnapshot);
  const ref = insideProject(selection);
  const item = ref ? lists.projects.find((p) => p.id === ref.id) : undefined;
  const project = item ? { id: item.id, name: item.name, path: item.path } : null;
  return (
    <CodeMapScreen
      project={project}
      enabled={settings.codeGraph !== false}
      graphFirst={settings.graphFirst !== false}
      onToggleEnabled={(on) => session.settings.update({ codeGraph: on })}
      onToggleGraphFirst={(on) => session.settings.update({ graphFirst: on })}
      onPin={(text) => {
        if (!project) return;
        const row = { project_id: project.id, kind: "archivo", text, source: PINNED_FROM_MAP, agent: null, pinned: true, tokens: estimateTokens(text) };
        void frame.guardAction(() => face.db.memory.add([row]));
      }}
      onAsk={(text) => {
        composerSeed.put(text);
        face.openScreen("work");
      }}
    />
  );
}
