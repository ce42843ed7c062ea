/** The frame's screens (a state value, no URL routes), their titles and the title bar's text. */

export const SCREENS = [
  "work",
  "decisions",
  "memory",
  "graph",
  "juntas",
  "pending",
  "proposals",
  "teams",
  "search",
  "settings",
] as const;
export type Screen = (typeof SCREENS)[number];

export const SCREEN_TITLES: Record<Screen, string> = {
  work: "Espacio de trabajo",
  decisions: "Decisiones",
  memory: "Contexto compartido",
  graph: "Mapa de código",
  juntas: "Juntas",
  pending: "Pendientes",
  proposals: "Propuestas",
  teams: "Equipos de agentes",
  search: "Buscar",
  settings: "Ajustes",
};

/** Modifier + 1 … 5, in order. */
export const NUMBERED_SCREENS: readonly Screen[] = ["work", "decisions", "memory", "graph", "juntas"];

/** Screens without the project bar. */
export const SCREENS_WITHOUT_PROJECT_BAR: readonly Screen[] = ["settings", "pending", "proposals", "teams", "search"];

export interface ProjectRef {
  id: string;
  name: string;
}

export interface ThreadRef {
  id: string;
  title: string;
}

/** What is selected in the sidebar: a project (with a thread), or the general chat. */
export interface Selection {
  project: ProjectRef | null;
  thread: ThreadRef | null;
  generalChat: boolean;
}

export const NO_SELECTION: Selection = { project: null, thread: null, generalChat: false };

/** A project selected outside general-chat mode. */
export const insideProject = (s: Selection): ProjectRef | null => (s.generalChat ? null : s.project);

export interface ScreenNeeds {
  selection: Selection;
  hasIdentity: boolean;
  /** The gate is ready and no project set-up is open. */
  settingsAllowed: boolean;
}

/** Whether a screen may show now (meetings need a project, teams and search an account). */
export function screenAllowed(screen: Screen, needs: ScreenNeeds): boolean {
  switch (screen) {
    case "juntas":
      return insideProject(needs.selection) !== null;
    case "teams":
    case "search":
      return needs.hasIdentity;
    case "settings":
      return needs.settingsAllowed;
    default:
      return true;
  }
}

/**
 * The title bar's text: on the work screen the general chat or the project
 * with its open thread; elsewhere the project, a dash and the screen's title.
 */
export function titleText(screen: Screen, selection: Selection): string {
  const project = insideProject(selection);
  if (screen === "work") {
    if (selection.generalChat) return "Chat general";
    if (!project) return SCREEN_TITLES.work;
    return selection.thread ? `${project.name} / ${selection.thread.title}` : project.name;
  }
  return project ? `${project.name} — ${SCREEN_TITLES[screen]}` : SCREEN_TITLES[screen];
}

/** The name of the shortcut modifier in hints. */
export const modifierName = (mac: boolean) => (mac ? "⌘" : "Ctrl");

export const isMacPlatform = (): boolean =>
  typeof navigator !== "undefined" && /mac/i.test(navigator.platform || navigator.userAgent || "");

/** The page's skip link, first of its Tab stops, to the main area. */
export const SKIP_LINK_TEXT = "Saltar al contenido principal";
