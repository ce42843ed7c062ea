/**
 * The thread menu and what it opens (the chat's "Copiar el chat a" menu and
 * the delete question), shared by the sidebar and the thread's header so
 * both carry out the same actions. Renaming is the opener's: each renames
 * in its own place.
 */
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { Modal } from "../base/Modal";
import { useReadable } from "../base/frameHost";
import { useSession } from "../session/session";
import { SidebarFaceBox } from "./sidebarFace";
import type { MenuPlace } from "./Sidebar";
import { projectMark, threadMenuItems, type MenuItem, type ThreadItem } from "./sidebarRules";
import "./sidebar.css";

export type OpenThreadMenu = { kind: "thread" | "move"; thread: ThreadItem; place: MenuPlace };

export function ThreadMenus({ open, onOpen, onRename }: { open: OpenThreadMenu | null; onOpen(menu: OpenThreadMenu | null): void; onRename(thread: ThreadItem): void }) {
  const frame = SidebarFaceBox.use();
  const session = useSession();
  const state = useReadable(frame.runs);
  const lists = useSyncExternalStore(session.lists.subscribe, session.lists.getSnapshot);
  const [deleting, setDeleting] = useState<ThreadItem | null>(null);
  const working = (id: string) => state.liveRuns.some((r) => r.threadId === id);

  const choose = (item: MenuItem, thread: ThreadItem, place: MenuPlace) => {
    onOpen(null);
    switch (item.action) {
      case "rename":
        return onRename(thread);
      case "pin":
        return void session.lists.togglePin(thread);
      case "archive":
        return void session.lists.toggleArchive(thread);
      case "move":
        return onOpen({ kind: "move", thread, place });
      case "delete":
        return setDeleting(thread);
    }
  };

  return (
    <>
      {open?.kind === "thread" ? (
        <PopupMenu
          label={`Opciones de ${open.thread.title}`}
          place={open.place}
          onClose={() => onOpen(null)}
          items={threadMenuItems(
            open.thread,
            working(open.thread.id),
            open.thread.project_id !== null &&
              open.thread.project_id !== lists.chatProjectId &&
              lists.threadsOf === open.thread.project_id &&
              lists.projectThreads.length === 1,
            open.thread.project_id === lists.chatProjectId && lists.projects.length > 0,
          )}
          onChoose={(item) => choose(item, open.thread, open.place)}
        />
      ) : null}
      {open?.kind === "move" ? (
        <PopupMenu
          label="Copiar el chat a"
          title="Copiar el chat a"
          place={open.place}
          onClose={() => onOpen(null)}
          items={[...lists.projects.map((p) => ({ action: p.id, label: p.name })), { action: "__add", label: "Agregar proyecto" }]}
          decorate={(item) => {
            const index = lists.projects.findIndex((p) => p.id === item.action);
            if (index < 0) return null;
            const mark = projectMark(lists.projects[index]!.name, index);
            return (
              <span className="project-mark" style={{ background: mark.color }} aria-hidden="true">
                {mark.letter}
              </span>
            );
          }}
          onChoose={(item) => {
            onOpen(null);
            const target = lists.projects.find((p) => p.id === item.action);
            if (target) void session.lists.copyChat(open.thread, target);
            else frame.addProject();
          }}
        />
      ) : null}
      {deleting ? (
        <BusyDialog title="Eliminar hilo" confirmLabel="Eliminar" onClose={() => setDeleting(null)} run={() => session.lists.deleteThread(deleting)}>
          <p>«{deleting.title}» se borra con todos sus mensajes y subtareas. No se puede deshacer.</p>
        </BusyDialog>
      ) : null}
    </>
  );
}

/** A context menu at a place; Escape or a press elsewhere closes it. */
export function PopupMenu(props: {
  label: string;
  title?: string;
  place: MenuPlace;
  items: MenuItem[];
  onChoose(item: MenuItem): void;
  onClose(): void;
  decorate?(item: MenuItem): ReactNode;
}) {
  const box = useRef<HTMLDivElement>(null);
  const { onClose } = props;
  useLayoutEffect(() => {
    box.current?.querySelector<HTMLElement>("[role=menuitem]:not([aria-disabled=true])")?.focus();
  }, []);
  useEffect(() => {
    const away = (e: globalThis.MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) onClose();
    };
    window.addEventListener("mousedown", away);
    return () => window.removeEventListener("mousedown", away);
  }, [onClose]);
  const choose = (item: MenuItem) => {
    if (!item.disabledReason) props.onChoose(item);
  };
  return (
    <div
      ref={box}
      className="card popup-menu"
      role="menu"
      aria-label={props.label}
      style={{ position: "fixed", left: props.place.x, top: props.place.y }}
      onKeyDown={(e) => {
        if (e.key === "Escape") {
          e.preventDefault();
          e.stopPropagation();
          onClose();
          return;
        }
        if (e.key === "ArrowDown" || e.key === "ArrowUp") {
          e.preventDefault();
          const all = [...(box.current?.querySelectorAll<HTMLElement>("[role=menuitem]") ?? [])];
          const at = all.indexOf(document.activeElement as HTMLElement);
          all[(at + (e.key === "ArrowDown" ? 1 : all.length - 1)) % all.length]?.focus();
          return;
        }
        const hit = props.items.find((i) => i.shortcut && i.shortcut.toLowerCase() === e.key.toLowerCase());
        if (hit) {
          e.preventDefault();
          choose(hit);
        }
      }}
    >
      {props.title ? <p className="menu-label">{props.title}</p> : null}
      {props.items.map((item) => (
        <button
          key={item.action}
          type="button"
          role="menuitem"
          className={`menu-item${item.danger ? " danger" : ""}`}
          aria-disabled={item.disabledReason ? true : undefined}
          title={item.disabledReason}
          onClick={() => choose(item)}
        >
          {props.decorate?.(item)}
          <span className="menu-text">
            {item.label}
            {item.note ? <span className="menu-note">{item.note}</span> : null}
          </span>
          {item.shortcut ? <kbd className="menu-hint">{item.shortcut}</kbd> : null}
        </button>
      ))}
    </div>
  );
}

/** A dangerous question whose confirm button runs the work: both buttons wait while it runs. */
export function BusyDialog(props: { title: string; confirmLabel: string; children: ReactNode; run(): Promise<void>; onClose(): void }) {
  const [busy, setBusy] = useState(false);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );
  const close = () => {
    if (!busy) props.onClose();
  };
  return (
    <Modal label={props.title} onClose={close}>
      <h2 className="dialog-title">{props.title}</h2>
      {props.children}
      <div className="dialog-actions">
        <button type="button" className="btn" disabled={busy} onClick={close}>
          Cancelar
        </button>
        <button
          type="button"
          className="btn btn-danger"
          disabled={busy}
          onClick={async () => {
            setBusy(true);
            try {
              await props.run();
            } finally {
              if (alive.current) props.onClose();
            }
          }}
        >
          {busy ? "Eliminando…" : props.confirmLabel}
        </button>
      </div>
    </Modal>
  );
}

