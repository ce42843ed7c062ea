/**
 * The faces the screens after the first one draw with, asked for as soon as
 * the first screen is up: by the time those screens draw, the faces are in,
 * and their text does not draw a second time when each face arrives.
 */
export const LATER_FACES = ['500 1em "Geist"', '600 1em "Geist"', '400 1em "Geist Mono"'];

export function loadLaterFaces(fonts: Pick<FontFaceSet, "load"> | undefined = document.fonts): void {
  if (!fonts) return;
  // Latin text only: the other subsets load when a text needs them.
  for (const face of LATER_FACES) fonts.load(face, "a").catch(() => undefined);
}
