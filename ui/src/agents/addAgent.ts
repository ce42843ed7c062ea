/**
 * The "Agregar agente" dialog's entries and rules: which agents it offers
 * and in which group, its search, each entry's pill, and how each agent
 * signs in.
 */
import { ACP_ADAPTER_AGENTS, NPX_ADAPTER_AGENTS, availabilityText, type AgentId, type AgentInfo } from "../base/agentCatalog";
import { normalizeSearchText } from "./modelChoice";

export interface AddEntry {
  id: AgentId;
  name: string;
  description: string;
}

export const ADD_ENTRIES: readonly AddEntry[] = [
  { id: "claude", name: "Claude Code", description: "Razonar, escribir y programar." },
  { id: "codex", name: "Codex", description: "Código, pruebas e interfaces." },
  { id: "antigravity", name: "Antigravity", description: "Contexto largo y análisis." },
  { id: "ollama", name: "Ollama", description: "Modelos locales, privados y sin costo." },
  { id: "qwen", name: "Qwen Code", description: "Código con tu propia API key de Alibaba Cloud." },
  { id: "deepagents", name: "DeepAgents", description: "Agente general de LangChain con tu API key de Anthropic u OpenAI." },
  { id: "vibe", name: "Mistral Vibe", description: "Código con tu propia API key de Mistral." },
  { id: "opencode", name: "OpenCode", description: "Agente de código abierto con tu API key de Anthropic, OpenAI o Mistral." },
  { id: "muse", name: "Muse Code", description: "Agente de código de Meta con tu cuenta de Meta." },
  { id: "kimi", name: "Kimi Code", description: "Kimi Code Membership. Integración pendiente de validación." },
  { id: "grok", name: "Grok Build", description: "X Premium o SuperGrok. Integración pendiente de validación." },
];

/** The catalogue's entry that cannot be connected yet. */
export const COPILOT = {
  name: "GitHub Copilot",
  description: "Copilot en modo agente.",
  pill: "Próximamente",
  tooltip: "Aún no se puede conectar: está en el catálogo para cuando se habilite.",
};

export const addEntry = (id: AgentId): AddEntry => ADD_ENTRIES.find((e) => e.id === id)!;

export interface SignInMethod {
  title: string;
  help: string;
}

const BROWSER_AND_CODE: SignInMethod = {
  title: "Con el navegador y un código",
  help: "Se abre una ventana para iniciar sesión y después pegas el código que te muestra.",
};

export const SIGN_IN_METHODS: Partial<Record<AgentId, SignInMethod>> = {
  claude: BROWSER_AND_CODE,
  muse: BROWSER_AND_CODE,
  codex: { title: "Con un código de un solo uso", help: "Savrun te lo muestra y lo escribes en la página que se abre." },
  antigravity: { title: "Con el navegador", help: "Se abre una ventana para iniciar sesión." },
  kimi: { title: "Kimi Login: navegador y código", help: "Kimi prepara el enlace y el código con su inicio de sesión de Membership." },
  grok: { title: "Grok Device Auth: enlace y código", help: "Abres el enlace y autorizas el código con tu cuenta de X Premium o SuperGrok." },
};

export const hasSignIn = (id: AgentId): boolean => SIGN_IN_METHODS[id] !== undefined;
export const isAdapter = (id: AgentId): boolean => ACP_ADAPTER_AGENTS.includes(id);
export const runsOnNpx = (id: AgentId): boolean => NPX_ADAPTER_AGENTS.includes(id);

const CORE: readonly AgentId[] = ["claude", "codex", "antigravity"];

/** Known entries go under "Que Savrun ya sabe manejar"; the others under the registry. */
export function isKnownEntry(id: AgentId, info: AgentInfo | undefined, removed: boolean, added: boolean): boolean {
  if (CORE.includes(id)) return true;
  if (id === "ollama") return (info?.installed === true && !removed) || added;
  return added;
}

/** The entries whose name and description hold the query, accents and case aside. */
export function searchEntries(entries: readonly AddEntry[], query: string): AddEntry[] {
  const q = normalizeSearchText(query);
  if (q === "") return [...entries];
  return entries.filter((e) => normalizeSearchText(`${e.name} ${e.description}`).includes(q));
}

/** Why the entry's next step is refused, or null: sign-in when installed with a method, installing when not installed. */
export function entryRefusal(id: AgentId, info: AgentInfo | undefined): string | null {
  if (!info) return null;
  if (info.installed) return hasSignIn(id) ? availabilityText(info, "login") : null;
  return availabilityText(info, "install");
}

/** The pill of a usable entry. */
export function entryPill(id: AgentId, info: AgentInfo | undefined, removed: boolean, known: boolean): string {
  if (!info) return "Detectando…";
  if (removed) return "Se volverá a agregar";
  if (info.installed && known) return "Instalado";
  return runsOnNpx(id) ? "Se agregará" : "Se instalará";
}
