/**
 * The settings feature as the frame wires it: the orchestrator's, the
 * hand-off's, the memory's, the system's and the project agents' sections,
 * the faces the settings' frame and the project's settings read, and the
 * theme's choice in the account menu (in its first draw, so it loads with it).
 */
import { give, paletteCommand, type Contribution } from "../base/contribution";
import { ProjectSettingsFaceBox, type ProjectSettingsFace } from "./projectSettingsFace";
import { SettingsFaceBox, type SettingsFace } from "./settingsFace";
import { AccountThemeChoice } from "./ThemeChoice";

/** What the settings' faces are made of: the frame's stores, their actions and the shared stores. */
export interface SettingsParts extends Pick<SettingsFace, "runs" | "update">, Pick<ProjectSettingsFace, "db" | "gate" | "settings" | "lists"> {
  readonly navigation: ProjectSettingsFace["navigation"] & Pick<SettingsFace, "setSettingsTab" | "closeSettings" | "select">;
  readonly notices: { currentIdentity: ProjectSettingsFace["currentIdentity"] };
  readonly dialogs: { readonly projectSetupHandler: ProjectSettingsFace["projectSetupHandler"] };
}

export const settings: Contribution<SettingsParts> = {
  name: "settings",
  palette: [
    { at: 90, command: ({ mod }) => paletteCommand("ajustes", "ajustes", "Configuración", "preferencias configurar opciones", `${mod}+,`, { kind: "settings", tab: "general" }) },
    { at: 100, command: ({ insideProject }) => paletteCommand("ajustes-proyecto", "ajustes", "Ajustes del proyecto", "preferencias configurar git carpeta", "Ajustes", { kind: "settings", tab: "p_general" }, insideProject) },
    { at: 170, command: () => paletteCommand("atajos", "ajustes", "Atajos de teclado", "teclado shortcuts", "Ajustes", { kind: "settings", tab: "keys" }) },
    { at: 180, command: () => paletteCommand("sistema", "ajustes", "Sistema y versión", "version actualizaciones arranque bandeja", "Ajustes", { kind: "settings", tab: "system" }) },
    { at: 190, command: () => paletteCommand("apariencia", "ajustes", "Apariencia", "tema oscuro claro fuente", "Ajustes", { kind: "settings", tab: "appearance" }) },
    { at: 210, command: ({ darkShown, mod }) => paletteCommand("tema", "acciones", darkShown ? "Cambiar a tema claro" : "Cambiar a tema oscuro", "oscuro claro apariencia", `${mod}+Shift+L`, { kind: "theme" }) },
  ],
  settings: () =>
    Promise.all([import("./OrchestratorSettings"), import("./SystemSection"), import("./ProjectSettings")]).then(([o, s, p]) => ({
      models: [{ Section: o.ParallelRunsRow }],
      general: [{ Section: o.GeneralOrchestratorRows }],
      p_general: [{ Section: p.ProjectGeneralSection }],
      p_verify: [{ Section: p.ProjectVerifySection }],
      p_agents: [{ Section: p.ProjectAgentsSection }],
      orch: [{ Section: o.OrchestratorSection }],
      handoff: [{ Section: o.HandoffSection }],
      memory: [{ Section: o.MemorySection }],
      system: [{ Section: s.SystemSection }],
    })),
  fills: { accountThemeChoice: AccountThemeChoice },
  faces: (frame) => {
    const { navigation, dialogs, runs, notices } = frame;
    const settings: SettingsFace = {
      runs,
      setSettingsTab: (tab) => navigation.setSettingsTab(tab),
      closeSettings: () => navigation.closeSettings(),
      select: (selection) => navigation.select(selection),
      update: frame.update,
    };
    const projectSettings: ProjectSettingsFace = {
      navigation,
      runs,
      db: frame.db,
      gate: frame.gate,
      settings: frame.settings,
      lists: frame.lists,
      currentIdentity: () => notices.currentIdentity(),
      get projectSetupHandler() {
        return dialogs.projectSetupHandler;
      },
    };
    return [give(SettingsFaceBox, settings), give(ProjectSettingsFaceBox, projectSettings)];
  },
};

