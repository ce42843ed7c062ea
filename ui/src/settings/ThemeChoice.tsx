/** The three theme choices, applied at once. */
import { useSyncExternalStore } from "react";
import { useSession } from "../session/session";
import type { Theme } from "../session/settings";

const THEMES: Array<[Theme, string]> = [
  ["light", "Claro"],
  ["dark", "Oscuro"],
  ["system", "Sistema"],
];

export function ThemeChoice({ label }: { label: string }) {
  const frame = useSession();
  const settings = useSyncExternalStore(frame.settings.subscribe, frame.settings.getSnapshot);
  return (
    <div className="segmented" role="group" aria-label={label}>
      {THEMES.map(([value, text]) => (
        <button
          key={value}
          type="button"
          className="segmented-item"
          aria-pressed={settings.theme === value}
          onClick={() => frame.settings.update({ theme: value })}
        >
          {text}
        </button>
      ))}
    </div>
  );
}

/** The choice as the account menu draws it (its place `accountThemeChoice`). */
export function AccountThemeChoice() {
  return <ThemeChoice label="Apariencia" />;
}
