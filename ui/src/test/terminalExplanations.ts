/**
 * What each agent's terminal enforces, as the settings and the team engine
 * editor must show it beside the level choice: the texts written out here,
 * not read from the product, so that a changed text fails.
 */
const ACP =
  "Con terminal, Savrun rechaza los comandos que el agente le pide aprobar y no están en la lista; si el agente corre un comando sin pedir permiso, Savrun no lo ve. No va en sandbox: el límite de red es solo una indicación.";
const UNCHECKED = "Los permisos de terminal de este proveedor todavía no están comprobados en Savrun.";

/** [agent id, shown name, explanation], one row per agent of the catalogue. */
export const TERMINAL_EXPLANATION_ROWS: ReadonlyArray<readonly [string, string, string]> = [
  [
    "claude",
    "Claude",
    "Sin terminal, Claude no recibe la herramienta de comandos. Con terminal, el CLI niega los comandos que no están en la lista, salvo los de solo lectura que aprueba solo (ls, cat, git status…) y lo que apruebe tu propia configuración de Claude. No va en sandbox: node, npm, python y git corren código y pueden usar la red.",
  ],
  [
    "codex",
    "Codex",
    "En el proyecto corre en su sandbox: solo escribe dentro de la carpeta del proyecto y en la carpeta temporal del sistema, y sin red. Con red y SSH corre sin sandbox. Codex no puede aceptar solo una lista de comandos: la lista le llega como indicación y lo que se hace cumplir es su sandbox.",
  ],
  [
    "antigravity",
    "Antigravity",
    "Por su CLI, con terminal aprueba cualquier comando: la lista y el límite de red le llegan como indicación. «En el proyecto» activa su sandbox, que no corta la red. Por ACP (experimental), Savrun rechaza los comandos que no están en la lista.",
  ],
  ["ollama", "Ollama", "No ejecuta comandos."],
  ["qwen", "Qwen Code", ACP],
  ["deepagents", "DeepAgents", ACP],
  ["vibe", "Mistral Vibe", ACP],
  [
    "opencode",
    "OpenCode",
    "Sin terminal, OpenCode no puede correr comandos; con terminal, solo los de la lista (lo hace cumplir su propia regla, y Savrun rechaza los demás que le pide aprobar). No va en sandbox: el límite de red es solo una indicación.",
  ],
  [
    "muse",
    "Muse Code",
    "Sin terminal no puede correr comandos. Con terminal los corre dentro del aislamiento de Muse (sin red salvo «Con red y SSH»); la lista no se hace cumplir: le llega como indicación.",
  ],
  ["kimi", "Kimi Code", UNCHECKED],
  ["grok", "Grok Build", UNCHECKED],
];
