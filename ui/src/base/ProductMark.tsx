import { productMarkS } from "./productMark";

/** The product mark: a rounded square with the S of Savrun. */
export function ProductMark({ size = 40 }: { size?: number }) {
  return (
    <span className="product-mark" role="img" aria-label="Savrun" style={{ width: size, height: size }}>
      <span className="product-mark-s" style={productMarkS(size)} />
    </span>
  );
}
