import { plural } from "./format";
import { messages, type MessageNode, type PluralPair } from "./messages";
import { fillPlaceholders, type TranslateParams } from "./placeholders";


function isPluralPair(node: unknown): node is PluralPair {
  if (typeof node !== "object" || node === null || Array.isArray(node)) return false;
  const keys = Object.keys(node);
  return keys.length === 2 && Object.hasOwn(node, "uno") && Object.hasOwn(node, "otros");
}

/** The leaf under a dotted key: a text or a plural pair. */
export function lookupMessage(key: string, catalog: { [k: string]: MessageNode } = messages): string | PluralPair {
  let node: unknown = catalog;
  for (const segment of key.split(".")) {
    if (typeof node !== "object" || node === null || isPluralPair(node) || !Object.hasOwn(node, segment)) {
      throw new Error(`Clave de traducción inexistente: ${key}`);
    }
    node = (node as Record<string, unknown>)[segment];
  }
  if (typeof node === "string") return node;
  if (isPluralPair(node) && typeof node.uno === "string" && typeof node.otros === "string") return node;
  throw new Error(`Clave de traducción incompleta: ${key}`);
}

/** The finished text of a key: a plural pair picks its form by params.count. */
export function translate(key: string, params: TranslateParams = {}): string {
  const leaf = lookupMessage(key);
  let text: string;
  if (typeof leaf === "string") {
    text = leaf;
  } else {
    const count = params.count;
    if (typeof count !== "number" || !Number.isFinite(count)) {
      throw new TypeError(`La traducción ${key} requiere count numérico finito`);
    }
    text = plural(count, leaf.uno, leaf.otros);
  }
  return fillPlaceholders(text, params, key);
}
