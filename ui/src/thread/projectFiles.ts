/**
 * The rules behind attachments and captures in the window: reading the
 * native answers, the checks an image passes before the viewer shows it,
 * and the limited static view of an HTML attachment (a small tag filter
 * that never keeps an attribute, shown in a sandboxed frame).
 */
import { lastPart } from "../ipc/readers";
import type { Attachment } from "../orchestration/request";

export const VIEWER_NOTE =
  "PNG, JPEG, GIF y WebP se muestran como imágenes; HTML y CSS, como código. La vista estática conserva texto y estructura básica: omite estilos del archivo, scripts, enlaces activos, formularios, documentos incrustados, imágenes, fuentes y otros recursos, incluidos los locales y externos. Adjuntar otros tipos sigue permitido aunque no tengan visor.";
export const STILL_ATTACHED = " El archivo sigue adjunto; puedes enviarlo al agente.";
export const MAX_IMAGE_PIXELS = 16_000_000;
export const TOO_MANY_PIXELS = "La imagen excede los 16 megapíxeles permitidos para mostrarla.";
export const UNDECODABLE = "El navegador no pudo decodificar la imagen.";
export const CODE_VIEW_LIMIT = 100_000;
export const CODE_VIEW_CUT = "Se muestran los primeros 100 000 caracteres; el adjunto completo se conserva para el agente.";

const IMAGE_URL_LIMIT = 8_388_608;
const IMAGE_MIMES = ["image/png", "image/jpeg", "image/gif", "image/webp"];

/** The attachments among a user message's files (those under ".savrun/adjuntos"). */
export function attachmentsOfFiles(files: readonly unknown[]): Attachment[] {
  return files
    .filter((f): f is string => typeof f === "string" && /^\.savrun[\\/]adjuntos[\\/]/.test(f))
    .map((path) => ({ path, name: lastPart(path.slice(".savrun/adjuntos/".length)) || "Adjunto", kind: path.endsWith(".design.html") ? "design" : "file" }));
}

/** Null when the viewer may show the image, else why not. */
export function checkImageDataUrl(mime: string, dataUrl: string): string | null {
  if (dataUrl.length > IMAGE_URL_LIMIT) return "La imagen supera el límite del visor (8 MiB codificados). Sigue adjunta y puede enviarse al agente.";
  const prefix = `data:${mime};base64,`;
  if (!IMAGE_MIMES.includes(mime) || !dataUrl.startsWith(prefix) || !/^[A-Za-z0-9+/]*={0,2}$/.test(dataUrl.slice(prefix.length))) {
    return "El lector devolvió una imagen con un formato inválido para el visor.";
  }
  return null;
}

/** Whether the decoded image is small enough to show. */
export function imageSizeError(width: number, height: number): string | null {
  return width * height > MAX_IMAGE_PIXELS ? TOO_MANY_PIXELS : null;
}

// ---- the static view ---------------------------------------------------------

export const STATIC_HTML_LIMIT = 512_000;
export const STATIC_STEP_LIMIT = 12_000;
export const STATIC_DEPTH_LIMIT = 60;
const LOOKAHEAD = 8192;
export const TOO_LONG = "El HTML supera el límite de la vista estática (512 000 caracteres). Puedes consultar el código y enviarlo al agente.";
export const TOO_MANY_STEPS = "El HTML tiene demasiados elementos para la vista estática. Consulta el código o envíalo al agente.";
export const TOO_DEEP = "El HTML excede la profundidad permitida del visor.";
export const ATTRIBUTES_LABEL = "atributos (clases, estilos en línea, eventos y URLs)";
const DENY_ALL =
  "default-src 'none'; script-src 'none'; style-src 'unsafe-inline'; img-src 'none'; connect-src 'none'; font-src 'none'; media-src 'none'; object-src 'none'; frame-src 'none'; worker-src 'none'; base-uri 'none'; form-action 'none'";
const SHEET =
  "body{font:16px system-ui;color:#202020;background:#fff;padding:16px;overflow-wrap:anywhere}pre{white-space:pre-wrap}table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:6px}";

const SKIPPED = new Set([
  "head", "title", "script", "style", "template", "noscript", "iframe", "frame", "frameset", "object", "embed",
  "svg", "math", "form", "input", "textarea", "select", "button", "audio", "video", "canvas",
]);
// Void among the skipped: they open nothing to skip.
const SKIPPED_VOID = new Set(["input", "embed", "frame"]);
const KEPT = new Set([
  "div", "span", "p", "br", "hr", "h1", "h2", "h3", "h4", "h5", "h6", "section", "article", "header", "footer",
  "main", "aside", "nav", "ul", "ol", "li", "dl", "dt", "dd", "blockquote", "pre", "code", "strong", "em", "b", "i",
  "u", "s", "small", "sub", "sup", "table", "caption", "thead", "tbody", "tfoot", "tr", "th", "td", "figure", "figcaption",
]);
const LABELS: Record<string, string> = {
  script: "scripts", noscript: "scripts", style: "estilos", link: "hojas de estilo y recursos enlazados", base: "URL base",
  meta: "metadatos y redirecciones", a: "enlaces (se conserva su texto)", img: "imágenes", picture: "imágenes",
  svg: "gráficos SVG", math: "fórmulas MathML", canvas: "lienzos", audio: "audio y video", video: "audio y video",
  source: "audio y video", track: "audio y video", iframe: "documentos incrustados", frame: "documentos incrustados",
  frameset: "documentos incrustados", object: "documentos incrustados", embed: "documentos incrustados",
  portal: "documentos incrustados", form: "formularios", input: "formularios", textarea: "formularios",
  select: "formularios", button: "formularios", template: "plantillas",
};

export type StaticView = { document: string; omitted: string[] } | { error: string };

interface Tag {
  name: string;
  closing: boolean;
  selfClosed: boolean;
  attributes: boolean;
  end: number;
}

// A well-formed tag at `at` ("<" there): a letter, then letters or digits,
// then white space, "/" or ">", attributes with quoted values, all within
// the look-ahead. Null otherwise.
function readTag(html: string, at: number): Tag | null {
  const limit = Math.min(html.length, at + LOOKAHEAD);
  let i = at + 1;
  const closing = html[i] === "/";
  if (closing) i++;
  if (!/[A-Za-z]/.test(html[i] ?? "")) return null;
  const start = i;
  while (i < limit && /[A-Za-z0-9]/.test(html[i]!)) i++;
  const name = html.slice(start, i).toLowerCase();
  if (i >= limit || !/[\s/>]/.test(html[i]!)) return null;
  let attributes = false;
  let quote: string | null = null;
  for (; i < limit; i++) {
    const c = html[i]!;
    if (quote) {
      if (c === quote) quote = null;
      continue;
    }
    if (c === '"' || c === "'") quote = c;
    else if (c === ">") {
      const inner = html.slice(start + name.length, i);
      const selfClosed = /\/\s*$/.test(inner);
      attributes = /[^\s/]/.test(inner);
      return { name, closing, selfClosed, attributes, end: i + 1 };
    }
  }
  return null;
}

const escapeText = (text: string) => text.replace(/</g, "&lt;").replace(/>/g, "&gt;");

/** The HTML text kept to text and basic structure, as a complete page, with what was left out. */
export function staticHtmlView(html: string): StaticView {
  if (html.length > STATIC_HTML_LIMIT) return { error: TOO_LONG };
  const omitted: string[] = [];
  let attributesSeen = false;
  const note = (label: string | undefined) => {
    if (label && !omitted.includes(label)) omitted.push(label);
  };
  let out = "";
  const open: string[] = [];
  const skipping: string[] = [];
  let steps = 0;
  let i = 0;
  while (i < html.length) {
    if (++steps > STATIC_STEP_LIMIT) return { error: TOO_MANY_STEPS };
    const lt = html.indexOf("<", i);
    if (lt !== i) {
      const end = lt < 0 ? html.length : lt;
      if (skipping.length === 0) out += escapeText(html.slice(i, end));
      i = end;
      continue;
    }
    const window = html.slice(i, i + LOOKAHEAD);
    if (window.startsWith("<!--")) {
      const close = window.indexOf("-->", 4);
      if (close >= 0) {
        i += close + 3;
        continue;
      }
    } else if (window.startsWith("<!")) {
      const close = window.indexOf(">", 2);
      if (close >= 0) {
        i += close + 1;
        continue;
      }
    }
    const tag = readTag(html, i);
    if (!tag) {
      if (skipping.length === 0) out += "&lt;";
      i++;
      continue;
    }
    i = tag.end;
    if (!tag.closing) {
      note(LABELS[tag.name]);
      if (tag.attributes) attributesSeen = true;
    }
    if (skipping.length > 0) {
      if (tag.closing && tag.name === skipping[skipping.length - 1]) skipping.pop();
      else if (!tag.closing && opensSkip(tag)) {
        skipping.push(tag.name);
        if (skipping.length > STATIC_DEPTH_LIMIT) return { error: TOO_DEEP };
      }
      continue;
    }
    if (!tag.closing && opensSkip(tag)) {
      skipping.push(tag.name);
      continue;
    }
    if (KEPT.has(tag.name)) {
      if (!tag.closing) {
        out += `<${tag.name}>`;
        if (tag.name !== "br" && tag.name !== "hr") {
          open.push(tag.name);
          if (open.length > STATIC_DEPTH_LIMIT) return { error: TOO_DEEP };
        }
      } else {
        const at = open.lastIndexOf(tag.name);
        if (at >= 0) while (open.length > at) out += `</${open.pop()}>`;
      }
      continue;
    }
    if (tag.name === "img" && !tag.closing) out += "<span>[Imagen omitida]</span>";
  }
  while (open.length > 0) out += `</${open.pop()}>`;
  if (attributesSeen) omitted.push(ATTRIBUTES_LABEL);
  const document = `<!doctype html><html><head><meta charset="utf-8"><meta http-equiv="Content-Security-Policy" content="${DENY_ALL}"><style>${SHEET}</style></head><body>${out}</body></html>`;
  return { document, omitted };
}

function opensSkip(tag: Tag): boolean {
  if (!SKIPPED.has(tag.name) || SKIPPED_VOID.has(tag.name)) return false;
  return !((tag.name === "svg" || tag.name === "math") && tag.selfClosed);
}
