/**
 * The faces the screens after the first one draw with that the first one
 * does not fetch (Geist's one variable file serves all its weights), asked
 * for as soon as the first screen is up: by the time those screens draw, the faces are in,
 * and their text does not draw a second time when each face arrives.
 */
export const LATER_FACES = ['400 1em "Geist Mono"'];

export function loadLaterFaces(fonts: Pick<FontFaceSet, "load"> | undefined = document.fonts): void {
  if (!fonts) return;
  // Latin text only: the other subsets load when a text needs them.
  for (const face of LATER_FACES) fonts.load(face, "a").catch(() => undefined);
}
