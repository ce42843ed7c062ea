/**
 * The frame's screens that load on demand, named in this one table. The
 * gate's later screens load when the gate first shows them; the main
 * screens bring the sidebar, and the settings overlay and the thread's
 * screens load when first opened (the thread's bring the markdown
 * renderer). Only the frame imports the table and nothing it loads imports
 * it back: the main screens receive their later screens from it.
 */
import { onDemand } from "./onDemand";

export const AccountScreen = onDemand(() => import("../account/AccountScreen").then((m) => m.AccountScreen));
export const FirstRunFlow = onDemand(() => import("./FirstRunFlow").then((m) => m.FirstRunFlow));
export const MainScreens = onDemand(() => import("./MainScreens").then((m) => m.MainScreens));
export const SettingsOverlay = onDemand(() => import("./SettingsOverlay").then((m) => m.SettingsOverlay));
export const WorkScreen = onDemand(() => import("./WorkScreens").then((m) => m.WorkScreen));
export const ProjectSetupHost = onDemand(() => import("./ProjectSetupHost").then((m) => m.ProjectSetupHost));
export const TeamsScreen = onDemand(() => import("./TeamsScreen").then((m) => m.TeamsScreen));
export const ProposalsHost = onDemand(() => import("./ProposalsHost").then((m) => m.ProposalsHost));
export const Markdown = onDemand(() => import("../thread/Markdown").then((m) => m.Markdown));

/** The later screens the main screens draw. */
export const MAIN_LATER = { SettingsOverlay, WorkScreen, TeamsScreen, ProposalsHost, Markdown };
