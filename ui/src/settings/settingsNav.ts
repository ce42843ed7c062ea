/**
 * The settings screen's navigation without drawing: the groups and tabs of
 * the global and the project scope with their search words, which tab shows
 * for a requested one, and the search over the tabs.
 */

export interface SettingsTab {
  id: string;
  label: string;
  words: readonly string[];
}

export interface SettingsGroup {
  title: string;
  tabs: readonly SettingsTab[];
}

const tab = (id: string, label: string, words: string): SettingsTab => ({ id, label, words: words.split(", ") });

export const SETTINGS_GROUPS: readonly SettingsGroup[] = [
  {
    title: "Configuración",
    tabs: [
      tab("general", "General", "nombre, decisiones, memoria, editar archivos"),
      tab("data", "Datos", "supabase, base de datos, conexión"),
      tab("usage", "Uso y cuota", "cuota, límite, costo, plan, ejecuciones, relevos"),
    ],
  },
  {
    title: "Agentes",
    tabs: [
      tab("models", "Agentes y modelos", "cli, modelo, probar, habilitar, esfuerzo, razonamiento, pensamiento, terminal, ssh"),
      tab(
        "teams",
        "Equipos de agentes",
        "equipos, agentes, dornell, director, workers, flujos, plantillas, contrato, versiones, importar, exportar",
      ),
      tab("orch", "Orquestador", "asignación, planificador, aprobación, predeterminado, asignar"),
      tab("handoff", "Relevos", "límite, cuota, relevo"),
      tab("memory", "Memoria", "contexto, tokens, límite"),
    ],
  },
  {
    title: "Esta computadora",
    tabs: [
      tab(
        "system",
        "Sistema",
        "versión, actualizaciones, terminal, comandos, ssh, red, arranque, arrancar, inicio, iniciar sesión, bandeja, segundo plano, mapa, código, graphify, mcp",
      ),
      tab("local", "Modelos locales", "ollama, local, privado, modelo"),
      tab("keys", "Atajos de teclado", "teclado, atajos"),
    ],
  },
  {
    title: "Extensiones",
    tabs: [
      tab("skills", "Skills", "skills, instrucciones"),
      tab("tools", "Herramientas", "herramientas, conectores, mcp, servidores, jira, atlassian, composio, github, drive"),
      tab("orgs", "Organizaciones", "organizaciones, equipo, miembros, invitar, compartir, roles"),
    ],
  },
  { title: "Personalización", tabs: [tab("appearance", "Apariencia", "tema, oscuro, claro, ancho, chat, notas")] },
];

export const PROJECT_GROUPS: readonly SettingsGroup[] = [
  {
    title: "Proyecto",
    tabs: [
      tab("p_general", "General", "nombre, carpeta, brief, instrucciones, borrador, ia, git, ramas, commit, mapa, código, graphify"),
      tab("p_agents", "Agentes", "reglas, ruteo, categoría, frontend, backend, asignar, equipo"),
      tab(
        "p_verify",
        "Verificación",
        "verificación, comandos, build, terminal, excepción, permisos, revisión, visual, capturas, vista previa",
      ),
    ],
  },
];

/** Tabs whose content takes the wide area in the global scope. */
export const WIDE_TABS: readonly string[] = ["models", "teams", "tools", "skills"];

export interface ShownTab {
  tab: string;
  project: boolean;
  /** The frame's tab must become this one (a project tab asked for without a project). */
  frameTab: string | null;
}

/** The tab that shows for a requested one, and in which scope. */
export function effectiveTab(requested: string, projectOpen: boolean): ShownTab {
  if (requested.startsWith("p_")) {
    return projectOpen ? { tab: requested, project: true, frameTab: null } : { tab: "general", project: false, frameTab: "general" };
  }
  if (requested === "connectors" || requested === "mcp") return { tab: "tools", project: false, frameTab: null };
  return { tab: requested, project: false, frameTab: null };
}

/** The groups left by a search: a tab stays when its label or one of its words contains the query. */
export function filterGroups(groups: readonly SettingsGroup[], query: string): SettingsGroup[] {
  const q = query.trim().toLowerCase();
  if (q === "") return [...groups];
  return groups
    .map((g) => ({
      ...g,
      tabs: g.tabs.filter((t) => t.label.toLowerCase().includes(q) || t.words.some((w) => w.toLowerCase().includes(q))),
    }))
    .filter((g) => g.tabs.length > 0);
}

export function tabLabel(id: string): string {
  for (const g of [...SETTINGS_GROUPS, ...PROJECT_GROUPS]) for (const t of g.tabs) if (t.id === id) return t.label;
  return id;
}
