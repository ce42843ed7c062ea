/**
 * The project's largest modules as circles, the first in the middle and the
 * others around it, joined by lines as thick as the relations between them.
 * A click opens the module's main file in the lens.
 */
import { useEffect, useState } from "react";
import { describeFailure } from "../base/errors";
import { linkWidth, moduleLines, modulePosition, moduleSize, moduleTitle, type ModuleList, type NodeSummary } from "./codeMapModel";
import type { GraphCommands } from "./graphifyPreparation";

type Loaded = { kind: "loading" } | { kind: "failed"; text: string } | { kind: "ready"; list: ModuleList };

export function ModuleMap(props: { dir: string; commands: GraphCommands; colourOf: (module: string) => string; onOpen: (node: NodeSummary) => void }) {
  const { dir, commands, colourOf, onOpen } = props;
  const [loaded, setLoaded] = useState<Loaded>({ kind: "loading" });
  useEffect(() => {
    let live = true;
    setLoaded({ kind: "loading" });
    commands.call("graph_modules", { dir, limit: 8 }).then(
      (answer) => live && setLoaded({ kind: "ready", list: answer }),
      (err: unknown) => live && setLoaded({ kind: "failed", text: describeFailure(err) }),
    );
    return () => {
      live = false;
    };
  }, [commands, dir]);

  if (loaded.kind === "loading") return <p className="muted">Calculando módulos…</p>;
  if (loaded.kind === "failed") return <p className="card-error" role="alert">{loaded.text}</p>;
  const { modules, links } = loaded.list;
  const at = new Map(modules.map((m, i) => [m.name, modulePosition(i, modules.length)]));
  const largest = Math.max(1, ...links.map((l) => l[2]));
  return (
    <div className="graph-modules" data-testid="graph-modules">
      <svg className="graph-modules-links" viewBox="0 0 100 100" preserveAspectRatio="none" aria-hidden="true">
        {links.map(([a, b, count]) => {
          const p = at.get(a);
          const q = at.get(b);
          if (!p || !q) return null;
          return (
            <line key={`${a}\u0000${b}`} x1={p.x} y1={p.y} x2={q.x} y2={q.y} strokeWidth={linkWidth(count, largest)} vectorEffect="non-scaling-stroke">
              <title>{`${a} ↔ ${b}: ${count} relaciones`}</title>
            </line>
          );
        })}
      </svg>
      {modules.map((m, i) => {
        const p = modulePosition(i, modules.length);
        const size = moduleSize(m);
        const colour = colourOf(m.name);
        return (
          <button
            key={m.name}
            type="button"
            className="graph-module"
            title={moduleTitle(m)}
            disabled={!m.rep}
            onClick={() => m.rep && onOpen(m.rep)}
            style={{
              left: `${p.x}%`,
              top: `${p.y}%`,
              width: size,
              height: size,
              borderColor: colour,
              background: `color-mix(in oklch, ${colour} 12%, transparent)`,
            }}
          >
            {moduleLines(m.name).map((line, j) => (
              <span key={j} className="graph-module-name">
                {line}
              </span>
            ))}
            <span className="graph-module-files muted">{`${m.files} archivos`}</span>
          </button>
        );
      })}
    </div>
  );
}
