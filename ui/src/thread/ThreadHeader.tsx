/**
 * The head of a thread: its title (renamed in place), where it lives, who
 * works or orchestrates, its agent team, the pin, the move of a general
 * chat into a project, the thread menu and the side panel's toggle. The
 * rename, pin and menu are the frame's own thread actions.
 */
import { useEffect, useRef, useState, type ReactNode } from "react";

export const TITLE_MAX = 120;

export interface ThreadHeaderActions {
  /** null: this backend keeps no pins. */
  pinned: boolean | null;
  onRename(title: string): void;
  onTogglePin(): void;
  onMenu(place: { x: number; y: number }): void;
  /** Grows when the thread menu's "Renombrar" asks for the in-place rename. */
  renameSignal?: number;
}

export interface ThreadHeaderProps {
  title: string;
  place: string;
  status: string;
  /** The thread exists and nothing runs in it. */
  renamable: boolean;
  actions: ThreadHeaderActions | null;
  teamSelector: ReactNode;
  /** Projects a general chat can move to (none: no move). */
  moveTargets: Array<{ id: string; name: string }>;
  onMove(projectId: string): void;
  asideOpen: boolean;
  onAside(open: boolean): void;
}

export function ThreadHeader(p: ThreadHeaderProps) {
  const [editing, setEditing] = useState<string | null>(null);
  const [moving, setMoving] = useState(false);
  const startEdit = () => {
    if (p.renamable && p.actions) setEditing(p.title);
  };
  const seen = useRef(p.actions?.renameSignal ?? 0);
  useEffect(() => {
    const signal = p.actions?.renameSignal ?? 0;
    if (signal !== seen.current) {
      seen.current = signal;
      startEdit();
    }
  });
  const save = () => {
    if (editing === null) return;
    const text = editing.trim();
    setEditing(null);
    if (text !== "" && text !== p.title) p.actions?.onRename(text);
  };
  return (
    <header className="thread-head">
      {editing !== null ? (
        <input
          className="thread-title-input"
          aria-label="Título del hilo"
          autoFocus
          maxLength={TITLE_MAX}
          value={editing}
          onChange={(e) => setEditing(e.target.value)}
          onBlur={save}
          onKeyDown={(e) => {
            if (e.nativeEvent.isComposing) return;
            if (e.key === "Enter") {
              e.preventDefault();
              save();
            } else if (e.key === "Escape") {
              e.preventDefault();
              setEditing(null);
            }
          }}
        />
      ) : (
        <h2 title={p.title} onDoubleClick={startEdit}>
          {p.title}
        </h2>
      )}
      {p.renamable && p.actions && editing === null ? (
        <button type="button" className="btn btn-small btn-ghost" aria-label="Renombrar" title="Renombrar" onClick={startEdit}>
          ✎
        </button>
      ) : null}
      <span className="pill" title={p.place}>
        {p.place}
      </span>
      <span className="pill" title={p.status}>
        {p.status}
      </span>
      {p.teamSelector}
      <span className="composer-spacer" />
      {p.actions && p.actions.pinned !== null ? (
        <button type="button" className="btn btn-small btn-ghost" aria-pressed={p.actions.pinned} onClick={p.actions.onTogglePin}>
          {p.actions.pinned ? "Quitar de fijados" : "Fijar arriba"}
        </button>
      ) : null}
      {p.moveTargets.length > 0 ? (
        <span className="thread-move">
          <button type="button" className="btn btn-small" title="El chat y su contexto pasan al proyecto" aria-expanded={moving} onClick={() => setMoving(!moving)}>
            Mover a un proyecto ▾
          </button>
          {moving ? (
            <span className="card popup-menu" role="menu" aria-label="Mover a un proyecto">
              {p.moveTargets.map((t) => (
                <button
                  key={t.id}
                  type="button"
                  role="menuitem"
                  className="menu-item"
                  onClick={() => {
                    setMoving(false);
                    p.onMove(t.id);
                  }}
                >
                  {t.name}
                </button>
              ))}
            </span>
          ) : null}
        </span>
      ) : null}
      {p.actions ? (
        <button
          type="button"
          className="btn btn-small btn-ghost"
          aria-label="Más acciones del hilo"
          title="Más acciones del hilo"
          onClick={(e) => {
            const r = e.currentTarget.getBoundingClientRect();
            p.actions!.onMenu({ x: r.left, y: r.bottom });
          }}
        >
          ⋯
        </button>
      ) : null}
      {/* An open panel closes from its own "✕ Cerrar panel": one control for one panel. */}
      {p.asideOpen ? null : (
        <button type="button" className="btn btn-small btn-ghost" onClick={() => p.onAside(true)}>
          Mostrar panel
        </button>
      )}
    </header>
  );
}
