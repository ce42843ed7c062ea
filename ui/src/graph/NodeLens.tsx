/**
 * The neighbourhood of one node: what leads to it on the left, what it
 * leads to on the right, the node in the middle, and a curve from every
 * visible neighbour to the middle. Large groups fold to their first five.
 */
import { useCallback, useLayoutEffect, useRef, useState } from "react";
import {
  KIND_NAMES,
  lensColumns,
  place,
  shownItems,
  type LensGroup,
  type NodeDetail,
  type NodeSummary,
  type RelationSwitch,
} from "./codeMapModel";

export function NodeShape({ node, colour }: { node: Pick<NodeSummary, "kind">; colour: string }) {
  return <span className={`graph-shape${node.kind === "file" ? " graph-shape-file" : ""}`} style={{ background: colour }} aria-hidden="true" />;
}

interface Curve {
  d: string;
  colour: string;
  width: number;
}

const CURVE_MARGIN = 4;
const EXPANDER_COLOUR = "var(--text-muted)";

export function NodeLens(props: {
  detail: NodeDetail;
  off: ReadonlySet<RelationSwitch>;
  colourOf: (module: string) => string;
  onPick: (node: NodeSummary) => void;
}) {
  const { detail, off, colourOf, onPick } = props;
  const columns = lensColumns(detail, off);
  const [open, setOpen] = useState<ReadonlySet<string>>(() => new Set());
  const openKey = (label: string) => `${detail.node.id}\u0000${label}`;
  const toggle = (label: string) =>
    setOpen((prev) => {
      const next = new Set(prev);
      if (!next.delete(openKey(label))) next.add(openKey(label));
      return next;
    });

  const root = useRef<HTMLDivElement>(null);
  const centre = useRef<HTMLDivElement>(null);
  const [curves, setCurves] = useState<Curve[]>([]);

  const draw = useCallback(() => {
    const box = root.current;
    const middle = centre.current;
    if (!box || !middle) return;
    const origin = box.getBoundingClientRect();
    const c = middle.getBoundingClientRect();
    const cy = c.top + c.height / 2 - origin.top;
    const next: Curve[] = [];
    for (const column of box.querySelectorAll<HTMLElement>("[data-lens-column]")) {
      const left = column.dataset.lensColumn === "in";
      const view = column.getBoundingClientRect();
      for (const el of column.querySelectorAll<HTMLElement>("[data-lens-item]")) {
        const r = el.getBoundingClientRect();
        if (r.bottom < view.top - CURVE_MARGIN || r.top > view.bottom + CURVE_MARGIN) continue;
        const x1 = (left ? r.right : r.left) - origin.left;
        const y1 = r.top + r.height / 2 - origin.top;
        const x2 = (left ? c.left : c.right) - origin.left;
        const mid = x1 + (x2 - x1) / 2;
        const expander = el.dataset.lensItem === "more";
        next.push({
          d: `M${x1},${y1} C${mid},${y1} ${mid},${cy} ${x2},${cy}`,
          colour: expander ? EXPANDER_COLOUR : (el.dataset.colour ?? EXPANDER_COLOUR),
          width: expander ? 2.5 : 1.2,
        });
      }
    }
    setCurves(next);
  }, []);

  useLayoutEffect(() => {
    draw();
  }, [draw, detail, off, open]);

  useLayoutEffect(() => {
    const box = root.current;
    if (!box || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => draw());
    observer.observe(box);
    return () => observer.disconnect();
  }, [draw]);

  const column = (side: "in" | "out", groups: LensGroup[], count: number) => (
    <div className="graph-lens-column" data-lens-column={side} onScroll={draw}>
      <p className="graph-lens-heading">
        {side === "in" ? "Entrantes · " : "Salientes · "}
        {count}
      </p>
      {groups.length === 0 ? (
        <p className="muted">{side === "in" ? "Nada depende de este nodo" : "No depende de nada"}</p>
      ) : (
        groups.map((g) => <LensGroupView key={g.label} group={g} open={open.has(openKey(g.label))} onToggle={() => toggle(g.label)} colourOf={colourOf} onPick={onPick} />)
      )}
    </div>
  );

  const node = detail.node;
  return (
    <div className="graph-lens" ref={root} data-testid="graph-lens">
      <svg className="graph-lens-curves" aria-hidden="true">
        {curves.map((c, i) => (
          <path key={i} d={c.d} stroke={c.colour} strokeWidth={c.width} strokeOpacity={0.55} fill="none" />
        ))}
      </svg>
      {column("in", columns.incoming, columns.incomingCount)}
      <div className="graph-lens-centre" ref={centre} aria-label="Nodo central">
        <p className="graph-lens-kind">
          <NodeShape node={node} colour={colourOf(node.cluster)} /> {KIND_NAMES[node.kind]}
        </p>
        <p className="graph-lens-label">{node.label}</p>
        <p className="graph-lens-counts muted">
          <span>← {columns.incomingCount}</span> <span>{columns.outgoingCount} →</span>
        </p>
      </div>
      {column("out", columns.outgoing, columns.outgoingCount)}
    </div>
  );
}

function LensGroupView(props: {
  group: LensGroup;
  open: boolean;
  onToggle: () => void;
  colourOf: (module: string) => string;
  onPick: (node: NodeSummary) => void;
}) {
  const { group, open, onToggle, colourOf, onPick } = props;
  const { items, more } = shownItems(group, open);
  const foldable = group.items.length > 6;
  return (
    <section className="graph-lens-group" aria-label={group.label}>
      <p className="graph-lens-group-title">
        <span>{group.label}</span> <span className="muted">{group.count}</span>
      </p>
      {items.map((n) => {
        const colour = colourOf(n.cluster);
        return (
          <button
            key={n.id}
            type="button"
            className="graph-lens-item"
            data-lens-item="node"
            data-colour={colour}
            title={`${n.label} · ${place(n)}`}
            onClick={() => onPick(n)}
          >
            <NodeShape node={n} colour={colour} />
            <span className="graph-lens-item-label">{n.label}</span>
          </button>
        );
      })}
      {foldable ? (
        <button type="button" className="graph-lens-more" data-lens-item="more" onClick={onToggle}>
          {open ? "Mostrar menos" : `+${more} más`}
        </button>
      ) : null}
    </section>
  );
}
