/**
 * The catalog's placeholders, in a module of their own: the error texts
 * (errors.ts) fill theirs on the first screen's path, which does not load the
 * whole message catalog (i18n.ts, messages.ts).
 */
export type TranslateParams = Record<string, unknown>;

/** Fills "{name}" placeholders, left to right; every name must be given as text or number. */
export function fillPlaceholders(text: string, params: TranslateParams, key: string): string {
  return text.replace(/\{([^{}]+)\}/g, (_whole, name: string) => {
    const value = Object.hasOwn(params, name) ? params[name] : undefined;
    if (typeof value !== "string" && typeof value !== "number") {
      throw new TypeError(`Falta el parámetro ${name} en la traducción ${key}`);
    }
    return String(value);
  });
}
