import { PRODUCT_MARK_S, PRODUCT_MARK_VIEWBOX } from "./productMark";

/** The product mark: a rounded square with the S of Savrun. */
export function ProductMark({ size = 40 }: { size?: number }) {
  return (
    <svg className="product-mark" width={size} height={size} viewBox={PRODUCT_MARK_VIEWBOX} role="img" aria-label="Savrun">
      <rect width="32" height="32" rx="8" className="product-mark-bg" />
      <path className="product-mark-s" d={PRODUCT_MARK_S} />
    </svg>
  );
}
