/** The code map's sections of the settings. */
import { useSyncExternalStore } from "react";
import type { SettingsSections } from "../base/contribution";
import { useReadable } from "../base/frameHost";
import { insideProject } from "../base/screens";
import { useSession } from "../session/session";
import { CodeMapFaceBox } from "./codeMapFace";
import { CodeMapSettings } from "./CodeMapSettings";

/** The code map's block of "Sistema", checked against the open project's map when there is one. */
function CodeMapSystemSection() {
  const frame = useSession();
  const { selection } = useReadable(CodeMapFaceBox.use().navigation);
  const settings = useSyncExternalStore(frame.settings.subscribe, frame.settings.getSnapshot);
  const lists = useSyncExternalStore(frame.lists.subscribe, frame.lists.getSnapshot);
  const open = insideProject(selection);
  const project = open ? (lists.projects.find((p) => p.id === open.id) ?? null) : null;
  return <CodeMapSettings settings={settings} update={(patch) => frame.settings.update(patch)} project={project} />;
}

export const SECTIONS: SettingsSections = {
  system: [{ Section: CodeMapSystemSection }],
};
