/**
 * The text of every file of the built-in templates, keyed by its path from
 * here. A module of its own so that the texts load with the first template
 * and not with the screen that shows them.
 */
export const INCLUDED_FILES = import.meta.glob("../plantillas/*/dornell/**", {
  query: "?raw",
  import: "default",
  eager: true,
}) as Record<string, unknown>;
