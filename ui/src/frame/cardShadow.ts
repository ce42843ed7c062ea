/**
 * The start gate card's shadow, an image per theme that theme.css draws in
 * nine pieces around the card (`.gate-card::before`).
 */
import lightShadow from "./gate-shadow-light.png";
import darkShadow from "./gate-shadow-dark.png";

export const CARD_SHADOWS = { light: lightShadow, dark: darkShadow } as const;

let fetched: HTMLImageElement | null = null;

/**
 * Fetches the shadow of the page's theme while the first screen spins: the
 * gate's card then draws with its shadow in its first paint, instead of
 * drawing once without it and again when the image has come in. Once a page.
 */
export function fetchCardShadow(doc: Document = document): HTMLImageElement {
  if (fetched) return fetched;
  const image = new Image();
  image.src = doc.documentElement.getAttribute("data-theme") === "dark" ? CARD_SHADOWS.dark : CARD_SHADOWS.light;
  fetched = image;
  return image;
}
