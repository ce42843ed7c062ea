/** The three theme choices, applied at once. */
import { useSyncExternalStore } from "react";
import { useFrame } from "./FrameContext";
import type { Theme } from "./settings";

const THEMES: Array<[Theme, string]> = [
  ["light", "Claro"],
  ["dark", "Oscuro"],
  ["system", "Sistema"],
];

export function ThemeChoice({ label }: { label: string }) {
  const frame = useFrame();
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
