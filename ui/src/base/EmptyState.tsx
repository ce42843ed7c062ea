import type { ReactNode } from "react";

/**
 * What a list shows while it has nothing: a title and a line of help;
 * `className` is the screen's own look for it.
 */
export function EmptyState({ className, title, text }: { className: string; title: ReactNode; text: ReactNode }) {
  return (
    <div className={className}>
      <p className="empty-state-title">{title}</p>
      <p className="empty-state-text">{text}</p>
    </div>
  );
}
