/**
 * Variable names no agent or MCP server may be handed by a user's
 * configuration: model providers' keys, the system's own variables, and the
 * prefixes of the agents, of Savrun and of the web view. The native side
 * refuses the same names; the page uses them to keep such configurations
 * from being offered at all.
 */

/** Variables that hold a model provider's key: a team agent never receives them. */
export const PROVIDER_KEYS: readonly string[] = [
  "ANTHROPIC_API_KEY",
  "ANTHROPIC_AUTH_TOKEN",
  "OPENAI_API_KEY",
  "CODEX_API_KEY",
  "MISTRAL_API_KEY",
  "META_API_KEY",
  "GEMINI_API_KEY",
  "GOOGLE_API_KEY",
  "GOOGLE_GENAI_USE_VERTEXAI",
  "KIMI_API_KEY",
  "MOONSHOT_API_KEY",
  "XAI_API_KEY",
  "GROK_API_KEY",
];

const SYSTEM_NAMES = new Set([
  "HOME", "USERPROFILE", "APPDATA", "LOCALAPPDATA", "HOMEDRIVE", "HOMEPATH", "PATH", "PATHEXT", "COMSPEC",
  "SYSTEMROOT", "SYSTEMDRIVE", "WINDIR", "PROGRAMDATA", "ALLUSERSPROFILE", "PSMODULEPATH", "TEMP", "TMP",
  "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "NODE_OPTIONS", "NODE_PATH", "PYTHONPATH", "PYTHONHOME",
  "RUSTC_WRAPPER", "BASH_ENV", "ENV", "LD_PRELOAD", "LD_LIBRARY_PATH", "OAUTH_STATE", "AUTHORIZATION",
]);

const RESERVED_PREFIXES = [
  "ANTHROPIC_", "CLAUDE_", "CODEX_", "OPENAI_", "GEMINI_", "GOOGLE_", "AGY_", "KIMI_", "MOONSHOT_", "GROK_", "XAI_",
  "SAVRUN_", "SUPABASE_", "DYLD_", "WEBVIEW2_", "WEBKIT_",
];

/** A variable name: an ASCII letter or "_", then letters, digits or "_", at most 80 in all. */
export const VARIABLE_NAME = /^[A-Za-z_][A-Za-z0-9_]{0,79}$/;

/** The name, in any letter case, belongs to a provider, the system, Savrun or a stored value's parts. */
export function isReservedVariable(name: string): boolean {
  const upper = name.replace(/[a-z]/g, (c) => c.toUpperCase());
  if (PROVIDER_KEYS.includes(upper) || SYSTEM_NAMES.has(upper)) return true;
  if (/__P[0-9]+$/.test(upper)) return true;
  return RESERVED_PREFIXES.some((p) => upper.startsWith(p));
}
