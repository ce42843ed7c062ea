/** One settings row of the code map's screen and sections: a label, a description and its control. */
import type { ReactNode } from "react";

export function Row({ label, description, children }: { label: string; description: string; children: ReactNode }) {
  return (
    <div className="settings-row">
      <div>
        <span className="settings-row-label">{label}</span>
        <p className="settings-row-description">{description}</p>
      </div>
      {children}
    </div>
  );
}
