/**
 * The frame's side of the sidebar: it feeds the sidebar its lists, runs and
 * counts, and opens and carries out the thread and project menus with
 * their dialogs.
 */
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import type { AccountStatus } from "../account/accountStatus";
import { initials } from "../base/format";
import { revealFolder } from "../ipc/shell";
import { FreshToast, NotificationBell } from "../orgs/OrgNotices";
import type { SharedKind } from "../orgs/orgData";
import { AccountMenu } from "./AccountMenu";
import { Modal } from "./FrameDialogs";
import { useFrame, useFrameState } from "./FrameContext";
import { insideProject, modifierName } from "./screens";
import { Sidebar, type MenuPlace } from "./Sidebar";
import {
  normalizeProjectName,
  normalizeTitle,
  PROJECT_NAME_MAX,
  projectMark,
  projectNameSavable,
  threadMenuItems,
  WORKING_NOW,
  type MenuItem,
  type ProjectItem,
  type ThreadItem,
} from "./sidebarRules";

export const OPEN_FOLDER_FAILED = "No se pudo abrir la carpeta del proyecto.";

type OpenMenu =
  | { kind: "thread"; thread: ThreadItem; place: MenuPlace }
  | { kind: "move"; thread: ThreadItem; place: MenuPlace }
  | { kind: "project"; project: ProjectItem; place: MenuPlace };

type Dialog =
  | { kind: "delete-thread"; thread: ThreadItem }
  | { kind: "remove-project"; project: ProjectItem }
  | { kind: "rename-project"; project: ProjectItem };

export function SidebarHost({ account, mac }: { account: AccountStatus; mac: boolean }) {
  const frame = useFrame();
  const state = useFrameState();
  const lists = useSyncExternalStore(frame.lists.subscribe, frame.lists.getSnapshot);
  const gate = useSyncExternalStore(frame.gate.subscribe, frame.gate.getSnapshot);
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const [renamingId, setRenamingId] = useState<string | null>(null);
  const mod = modifierName(mac);
  const sel = state.selection;
  const runs = state.liveRuns.map((r) => ({ threadId: r.threadId, projectId: r.projectId ?? null, agent: r.agent ?? null }));
  const threadWorking = (id: string) => state.liveRuns.some((r) => r.threadId === id);
  const chatProject = (): { id: string; name: string } | null => (lists.chatProjectId ? { id: lists.chatProjectId, name: "Chats" } : null);

  const openProject = (project: ProjectItem) => {
    frame.select({ project: { id: project.id, name: project.name }, thread: null, generalChat: false });
  };

  const threadAction = (item: MenuItem, thread: ThreadItem, place: MenuPlace) => {
    setMenu(null);
    switch (item.action) {
      case "rename":
        return setRenamingId(thread.id);
      case "pin":
        return void frame.lists.togglePin(thread);
      case "archive":
        return void frame.lists.toggleArchive(thread);
      case "move":
        return setMenu({ kind: "move", thread, place });
      case "delete":
        return setDialog({ kind: "delete-thread", thread });
    }
  };

  const projectAction = (action: string, project: ProjectItem) => {
    setMenu(null);
    switch (action) {
      case "rename":
        return setDialog({ kind: "rename-project", project });
      case "folder":
        return void revealFolder(frame.ipc, project.path).catch(() => frame.showError(OPEN_FOLDER_FAILED));
      case "settings":
        if (insideProject(sel)?.id !== project.id) openProject(project);
        return frame.openSettings("p_general");
      case "new-thread":
        openProject(project);
        return frame.openScreen("work");
      case "remove":
        return setDialog({ kind: "remove-project", project });
    }
  };

  const chip = useRef<HTMLButtonElement>(null);
  // Newly shared items open where their kind is kept; invitations open the organizations.
  const viewShared = (kind: SharedKind) => frame.openSettings(kind === "skill" ? "skills" : kind === "mcp" ? "mcp" : "connectors");
  const bell = <NotificationBell onView={viewShared} onOpenOrg={() => frame.openSettings("orgs")} onOpenSettings={() => frame.openSettings("general")} />;
  const foot = (
    <div className="sidebar-foot">
      <button ref={chip} type="button" className="account-chip" aria-haspopup="menu" aria-expanded={state.accountMenuOpen} onClick={() => frame.toggleAccountMenu()}>
        <span className="avatar" aria-hidden="true">
          {initials(frame.settings.settings.userName)}
        </span>
        <span className="sidebar-label account-chip-name">{frame.settings.settings.userName}</span>
      </button>
      {bell}
      {state.accountMenuOpen ? <AccountMenu account={account} mac={mac} chip={chip} /> : null}
    </div>
  );

  return (
    <>
      <Sidebar
        screen={state.screen}
        newKey={`${mod} N`}
        searchKey={`${mod} K`}
        canNew={gate.chatDir !== null}
        proposals={lists.proposals}
        pending={lists.pending}
        chats={lists.chats}
        projects={lists.projects}
        counts={{}}
        currentProjectId={sel.project?.id ?? null}
        currentThreadId={sel.thread?.id ?? null}
        chatMode={sel.generalChat}
        projectThreads={lists.projectThreads}
        runs={runs}
        renamingId={renamingId}
        collapsed={state.sidebarCollapsed}
        onOpenChat={(thread) => {
          frame.select({ project: chatProject(), thread: { id: thread.id, title: thread.title }, generalChat: true });
          frame.openScreen("work");
        }}
        onOpenThread={(project, thread) => {
          frame.select({ project: { id: project.id, name: project.name }, thread: { id: thread.id, title: thread.title }, generalChat: false });
          frame.openScreen("work");
        }}
        onSelectProject={openProject}
        onThreadMenu={(thread, place) => setMenu({ kind: "thread", thread, place })}
        onProjectMenu={(project, place) => setMenu({ kind: "project", project, place })}
        onRename={(thread, text) => {
          setRenamingId(null);
          void frame.lists.renameThread(thread, normalizeTitle(text));
        }}
        onCancelRename={() => setRenamingId(null)}
        onAddProject={() => frame.addProject()}
        onNewThread={(project) => {
          openProject(project);
          frame.openScreen("work");
        }}
        onNewChat={() => frame.newChat()}
        onSearch={() => frame.openSearch()}
        onScreen={(screen) => frame.openScreen(screen)}
        onFold={(collapsed) => frame.setSidebarCollapsed(collapsed)}
        foot={foot}
        railFoot={
          <>
            {bell}
            <button type="button" className="avatar" aria-label={frame.settings.settings.userName} onClick={() => frame.toggleAccountMenu()}>
              {initials(frame.settings.settings.userName)}
            </button>
          </>
        }
      />
      <FreshToast onView={viewShared} />
      {menu?.kind === "thread" ? (
        <PopupMenu
          label={`Opciones de ${menu.thread.title}`}
          place={menu.place}
          onClose={() => setMenu(null)}
          items={threadMenuItems(
            menu.thread,
            threadWorking(menu.thread.id),
            menu.thread.project_id !== null &&
              menu.thread.project_id !== lists.chatProjectId &&
              lists.threadsOf === menu.thread.project_id &&
              lists.projectThreads.length === 1,
            menu.thread.project_id === lists.chatProjectId && lists.projects.length > 0,
          )}
          onChoose={(item) => threadAction(item, menu.thread, menu.place)}
        />
      ) : null}
      {menu?.kind === "move" ? (
        <PopupMenu
          label="Copiar el chat a"
          title="Copiar el chat a"
          place={menu.place}
          onClose={() => setMenu(null)}
          items={[
            ...lists.projects.map((p) => ({ action: p.id, label: p.name })),
            { action: "__add", label: "Agregar proyecto" },
          ]}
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
            setMenu(null);
            const target = lists.projects.find((p) => p.id === item.action);
            if (target) void frame.lists.copyChat(menu.thread, target);
            else frame.addProject();
          }}
        />
      ) : null}
      {menu?.kind === "project" ? (
        <PopupMenu
          label={`Opciones de ${menu.project.name}`}
          place={menu.place}
          onClose={() => setMenu(null)}
          items={[
            { action: "rename", label: "Renombrar", shortcut: "F2" },
            { action: "folder", label: "Abrir carpeta", note: menu.project.path },
            { action: "settings", label: "Ajustes del proyecto" },
            { action: "new-thread", label: "Nuevo hilo aquí", shortcut: `${mod} N` },
            {
              action: "remove",
              label: "Quitar de Savrun",
              note: "No borra la carpeta.",
              danger: true,
              disabledReason: state.liveRuns.some((r) => r.projectId === menu.project.id) ? WORKING_NOW : undefined,
            },
          ]}
          onChoose={(item) => projectAction(item.action, menu.project)}
        />
      ) : null}
      {dialog?.kind === "delete-thread" ? (
        <BusyDialog
          title="Eliminar hilo"
          confirmLabel="Eliminar"
          onClose={() => setDialog(null)}
          run={() => frame.lists.deleteThread(dialog.thread)}
        >
          <p>«{dialog.thread.title}» se borra con todos sus mensajes y subtareas. No se puede deshacer.</p>
        </BusyDialog>
      ) : null}
      {dialog?.kind === "remove-project" ? (
        <BusyDialog
          title={`¿Quitar «${dialog.project.name}» de Savrun?`}
          confirmLabel="Quitar de Savrun"
          onClose={() => setDialog(null)}
          run={() => frame.lists.removeProject(dialog.project)}
        >
          <p>
            Se borran de tu nube de Savrun, sin poder recuperarlos, sus hilos, decisiones, memoria, juntas (con su audio en este equipo) y el registro de
            ejecuciones. La carpeta y sus archivos en tu equipo no se tocan. Si la vuelves a agregar, empieza de cero: no recupera nada de lo anterior.
          </p>
          <p className="muted mono">{dialog.project.path}</p>
        </BusyDialog>
      ) : null}
      {dialog?.kind === "rename-project" ? (
        <RenameProjectDialog
          project={dialog.project}
          onClose={() => setDialog(null)}
          onSave={(name) => {
            setDialog(null);
            void frame.lists.renameProject(dialog.project, name);
          }}
        />
      ) : null}
    </>
  );
}

/** A context menu at a place; Escape or a press elsewhere closes it. */
function PopupMenu(props: {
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
function BusyDialog(props: { title: string; confirmLabel: string; children: ReactNode; run(): Promise<void>; onClose(): void }) {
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

function RenameProjectDialog(props: { project: ProjectItem; onSave(name: string): void; onClose(): void }) {
  const [text, setText] = useState(props.project.name);
  const savable = projectNameSavable(text, props.project.name);
  const save = () => {
    if (savable) props.onSave(normalizeProjectName(text));
  };
  return (
    <Modal label="Renombrar el proyecto" onClose={props.onClose}>
      <h2 className="dialog-title">Renombrar el proyecto</h2>
      <input
        className="settings-input"
        aria-label="Nombre del proyecto"
        maxLength={PROJECT_NAME_MAX}
        value={text}
        autoFocus
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            save();
          }
        }}
      />
      <div className="dialog-actions">
        <button type="button" className="btn" onClick={props.onClose}>
          Cancelar
        </button>
        <button type="button" className="btn btn-primary" disabled={!savable} onClick={save}>
          Guardar
        </button>
      </div>
    </Modal>
  );
}
