/** The teams' tab of the settings: the teams screen, for the signed-in account. */
import type { SettingsSections } from "../../base/contribution";
import { useFrameHost } from "../../base/frameHost";
import { TeamsScreenHost } from "./TeamsScreenHost";

function TeamsTab() {
  return useFrameHost().currentIdentity() ? <TeamsScreenHost /> : <p>Inicia sesión para ver tus equipos de agentes.</p>;
}

export const SECTIONS: SettingsSections = {
  teams: [{ Section: TeamsTab }],
};
