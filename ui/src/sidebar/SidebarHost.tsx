/**
 * The sidebar in place: it feeds the sidebar its lists, runs and counts,
 * and opens and carries out the thread and project menus with their
 * dialogs. The organizations' bell and toast fill its places (`sidebarBell`,
 * `sidebarToast`); the account menu and the proposals' count the frame hands in.
 */
import { useRef, useState, useSyncExternalStore, type ReactNode, type RefObject } from "react";
import { initials } from "../base/format";
import { revealFolder } from "../ipc/shell";
import { Modal } from "../base/Modal";
import { useReadable } from "../base/frameHost";
import { useSession } from "../session/session";
import { Slot } from "../base/slots";
import { SidebarFaceBox } from "./sidebarFace";
import { insideProject, modifierName } from "../base/screens";
import { Sidebar, type MenuPlace } from "./Sidebar";
import { BusyDialog, PopupMenu, ThreadMenus, type OpenThreadMenu } from "./ThreadMenus";
import {
  normalizeProjectName,
  normalizeTitle,
  PROJECT_NAME_MAX,
  projectNameSavable,
  WORKING_NOW,
  type ProjectItem,
} from "./sidebarRules";
import "./sidebar.css";

export const OPEN_FOLDER_FAILED = "No se pudo abrir la carpeta del proyecto.";

type OpenMenu = OpenThreadMenu | { kind: "project"; project: ProjectItem; place: MenuPlace };

type Dialog =
  | { kind: "remove-project"; project: ProjectItem }
  | { kind: "rename-project"; project: ProjectItem };

declare module "../base/contribution" {
  interface Slots {
    /** The notices' bell, at the foot and on the rail; it opens the settings at a tab. */
    sidebarBell: { openSettings: (tab: string) => void };
    /** The toast of newly shared items; it opens the settings at a tab. */
    sidebarToast: { openSettings: (tab: string) => void };
  }
}

export interface SidebarHostProps {
  mac: boolean;
  /** The proposals waiting for an answer. */
  proposals: number;
  /** The account menu, opened from the account chip. */
  accountMenu(chip: RefObject<HTMLElement | null>): ReactNode;
}

export function SidebarHost({ mac, proposals: pendingProposals, accountMenu }: SidebarHostProps) {
  const frame = SidebarFaceBox.use();
  const session = useSession();
  const state = { ...useReadable(frame.navigation), ...useReadable(frame.dialogs), ...useReadable(frame.runs) };
  const lists = useSyncExternalStore(session.lists.subscribe, session.lists.getSnapshot);
  const gate = useSyncExternalStore(session.gate.subscribe, session.gate.getSnapshot);
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const [renamingId, setRenamingId] = useState<string | null>(null);
  const mod = modifierName(mac);
  const sel = state.selection;
  const runs = state.liveRuns.map((r) => ({ threadId: r.threadId, projectId: r.projectId ?? null, agent: r.agent ?? null }));
  const chatProject = (): { id: string; name: string } | null => (lists.chatProjectId ? { id: lists.chatProjectId, name: "Chats" } : null);

  const openProject = (project: ProjectItem) => {
    frame.select({ project: { id: project.id, name: project.name }, thread: null, generalChat: false });
  };

  const projectAction = (action: string, project: ProjectItem) => {
    setMenu(null);
    switch (action) {
      case "rename":
        return setDialog({ kind: "rename-project", project });
      case "folder":
        return void revealFolder(session.gate.calls, project.path).catch(() => frame.showError(OPEN_FOLDER_FAILED));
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
  const bell = <Slot name="sidebarBell" props={{ openSettings: frame.openSettings }} />;
  const foot = (
    <div className="sidebar-foot">
      <button ref={chip} type="button" className="account-chip" aria-haspopup="menu" aria-expanded={state.accountMenuOpen} onClick={() => frame.toggleAccountMenu()}>
        <span className="avatar" aria-hidden="true">
          {initials(session.settings.settings.userName)}
        </span>
        <span className="sidebar-label account-chip-name">{session.settings.settings.userName}</span>
      </button>
      {bell}
      {state.accountMenuOpen ? accountMenu(chip) : null}
    </div>
  );

  return (
    <>
      <Sidebar
        screen={state.screen}
        newKey={`${mod} N`}
        canNew={gate.chatDir !== null}
        proposals={pendingProposals}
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
          void session.lists.renameThread(thread, normalizeTitle(text));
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
            <button type="button" className="avatar" aria-label={session.settings.settings.userName} onClick={() => frame.toggleAccountMenu()}>
              {initials(session.settings.settings.userName)}
            </button>
          </>
        }
      />
      <Slot name="sidebarToast" props={{ openSettings: frame.openSettings }} />
      <ThreadMenus
        open={menu?.kind === "thread" || menu?.kind === "move" ? menu : null}
        onOpen={(next) => setMenu(next)}
        onRename={(thread) => setRenamingId(thread.id)}
      />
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
      {dialog?.kind === "remove-project" ? (
        <BusyDialog
          title={`¿Quitar «${dialog.project.name}» de Savrun?`}
          confirmLabel="Quitar de Savrun"
          onClose={() => setDialog(null)}
          run={() => session.lists.removeProject(dialog.project)}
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
            void session.lists.renameProject(dialog.project, name);
          }}
        />
      ) : null}
    </>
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
