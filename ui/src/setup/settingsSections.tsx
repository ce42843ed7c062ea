/** The set-up's section of the general settings: the general environment over the agents usable now. */
import { useSyncExternalStore } from "react";
import type { SettingsSections } from "../base/contribution";
import { useFrameHost } from "../base/frameHost";
import { useSession } from "../session/session";
import { GeneralEnvironmentSection } from "./GeneralEnvironment";
import { SetupFaceBox } from "./setupFace";

function GeneralEnvironmentRows() {
  const session = useSession();
  const host = useFrameHost();
  const { work } = SetupFaceBox.use();
  const s = useSyncExternalStore(session.settings.subscribe, session.settings.getSnapshot);
  return (
    <GeneralEnvironmentSection
      general={s.globalSetup}
      agents={work.availableAgents()}
      onApply={(globalSetup) => session.settings.update({ globalSetup })}
      onRemove={() => session.settings.update({ globalSetup: null })}
      confirm={(o) => host.confirmAction(o)}
    />
  );
}

export const SECTIONS: SettingsSections = {
  general: [{ Section: GeneralEnvironmentRows }],
};
