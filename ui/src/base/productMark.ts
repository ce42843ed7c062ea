/**
 * The product mark's drawing: a rounded square with the S of Savrun (32 × 32
 * units). It is drawn with two boxes, the square and the S cut out of a
 * second one by its outline, scaled to the size: no vector image, whose
 * machinery a window drawn in software would otherwise load for the title
 * bar of its first screen alone.
 */
export const PRODUCT_MARK_UNITS = 32;
export const PRODUCT_MARK_S =
  "M21.5 10.5c-1.2-1.3-3-2-5.2-2-3.3 0-5.6 1.8-5.6 4.4 0 2.4 1.8 3.5 5 4.2 2.4.5 3.2 1 3.2 2.1 0 1.2-1.2 2-3.1 2-1.9 0-3.4-.7-4.5-2l-1.8 1.9c1.4 1.6 3.6 2.5 6.2 2.5 3.5 0 5.9-1.9 5.9-4.6 0-2.5-1.7-3.6-5.1-4.3-2.3-.5-3.1-1-3.1-2 0-1.1 1.1-1.8 2.8-1.8 1.5 0 2.8.5 3.7 1.5z";

/** The S's box: the mark's units scaled to `size` pixels, cut to the S. */
export function productMarkS(size: number): { transform: string; clipPath: string } {
  return { transform: `scale(${size / PRODUCT_MARK_UNITS})`, clipPath: `path("${PRODUCT_MARK_S}")` };
}
