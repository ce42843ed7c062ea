/** One row of a settings section: a label, an optional description and its control. */
import type { ReactNode } from "react";

export function Row({ label, description, children }: { label: string; description?: ReactNode; children?: ReactNode }) {
  return (
    <div className="settings-row">
      <div>
        <span className="settings-row-label">{label}</span>
        {description ? <p className="settings-row-description">{description}</p> : null}
      </div>
      {children}
    </div>
  );
}
