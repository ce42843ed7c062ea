/**
 * A verification message in the thread: what the checks came to, then one
 * collapsed entry per command with its mark and output.
 */
import { isPlainObject } from "../base/values";

export interface CheckEntry {
  command: string;
  ok: boolean;
  blocked: boolean;
  output: string;
}

const OUTPUT_SHOWN = 3000;

/** The checks a message's meta lists. */
export function checksOf(value: unknown): CheckEntry[] {
  return (Array.isArray(value) ? value : []).filter(isPlainObject).map((c) => ({
    command: typeof c.command === "string" ? c.command : "",
    ok: c.ok === true,
    blocked: c.blocked === true,
    output: typeof c.output === "string" ? c.output : "",
  }));
}

/** Blocked reads neutral, all passed green, anything else red. */
export function checksTone(checks: readonly CheckEntry[]): "blocked" | "ok" | "error" {
  if (checks.some((c) => c.blocked)) return "blocked";
  return checks.every((c) => c.ok) ? "ok" : "error";
}

export function CheckMessage({ text, checks }: { text: string; checks: readonly CheckEntry[] }) {
  const tone = checksTone(checks);
  return (
    <div className="card">
      <p className="card-title">Verificación</p>
      <p className={tone === "blocked" ? "muted" : tone}>{text}</p>
      {checks.map((c, i) => (
        <details key={i} className="check-entry">
          <summary>
            <span data-testid="check-mark">{c.blocked ? "Pendiente" : c.ok ? "✓" : "✕"}</span> <span className="mono">{c.command}</span>
          </summary>
          <pre className="mono" style={{ whiteSpace: "pre-wrap" }}>
            {c.output ? c.output.slice(-OUTPUT_SHOWN) : "(sin salida)"}
          </pre>
        </details>
      ))}
    </div>
  );
}
