/**
 * The left column: new chat, search, what needs the user, the agent teams,
 * the general chats and the projects with the open project's threads; or,
 * folded, a narrow rail. It only draws: the frame hands it the lists and
 * carries out what its entries ask (SidebarHost.tsx).
 */
import { useEffect, useRef, useState, type MouseEvent, type ReactNode } from "react";
import { agentEntry, isAgentId } from "../base/agentCatalog";
import { threadTimeLabel } from "../base/format";
import { IconChat, IconFold, IconPlus, IconSearch, IconTeam } from "../base/icons";
import type { Screen } from "../base/screens";
import { clipRows, projectMark, splitThreads, TITLE_MAX, type ProjectItem, type ThreadItem } from "./sidebarRules";
import "./sidebar.css";

export interface SidebarRun {
  threadId: string | null;
  projectId: string | null;
  agent: string | null;
}

/** Where a menu opens, in window coordinates. */
export interface MenuPlace {
  x: number;
  y: number;
}

export interface SidebarProps {
  screen: Screen;
  newKey: string;
  canNew: boolean;
  proposals: number;
  pending: number;
  chats: readonly ThreadItem[];
  projects: readonly ProjectItem[];
  counts: Readonly<Record<string, number>>;
  currentProjectId: string | null;
  currentThreadId: string | null;
  chatMode: boolean;
  projectThreads: readonly ThreadItem[];
  runs: readonly SidebarRun[];
  renamingId: string | null;
  collapsed: boolean;
  onOpenChat(thread: ThreadItem): void;
  onOpenThread(project: ProjectItem, thread: ThreadItem): void;
  onSelectProject(project: ProjectItem): void;
  onThreadMenu(thread: ThreadItem, place: MenuPlace): void;
  onProjectMenu(project: ProjectItem, place: MenuPlace): void;
  onRename(thread: ThreadItem, text: string): void;
  onCancelRename(): void;
  onAddProject(): void;
  onNewThread(project: ProjectItem): void;
  onNewChat(): void;
  onSearch(): void;
  onScreen(screen: Screen): void;
  onFold(collapsed: boolean): void;
  /** The frame's foot: the account chip (expanded) and the rail's foot (folded). */
  foot?: ReactNode;
  railFoot?: ReactNode;
}

const FALLBACK_RING = "var(--accent)";

const ringColor = (agent: string | null | undefined) => (agent && isAgentId(agent) ? agentEntry(agent).color : FALLBACK_RING);

function Ring({ color }: { color: string }) {
  return <span className="run-ring" style={{ borderColor: color }} role="img" aria-label="Trabajando" title="Trabajando" />;
}

function Mark({ project, index }: { project: ProjectItem; index: number }) {
  const mark = projectMark(project.name, index);
  return (
    <span className="project-mark" style={{ background: mark.color }} aria-hidden="true">
      {mark.letter}
    </span>
  );
}

const IconPin = () => (
  <svg className="icon" width="16" height="16" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.4" aria-hidden="true">
    <path d="M6 2.5h4l-.5 4 2 2v1h-7v-1l2-2zM8 9.5v4" />
  </svg>
);

/** The lower right corner of a "⋯" button, 4 pixels in and 4 below. */
export const placeUnder = (el: Element): MenuPlace => {
  const r = el.getBoundingClientRect();
  return { x: r.right - 4, y: r.bottom + 4 };
};

/** A right click opens at the pointer; the context-menu key (no pointer) 20 pixels into the row, at its bottom. */
export function placeForContextMenu(e: MouseEvent<HTMLElement>): MenuPlace {
  if (e.clientX === 0 && e.clientY === 0) {
    const r = e.currentTarget.getBoundingClientRect();
    return { x: r.left + 20, y: r.bottom };
  }
  return { x: e.clientX, y: e.clientY };
}

export interface ThreadRowProps {
  kind: "thread";
  thread: ThreadItem;
  on: boolean;
  tooltip: string;
  icon: ReactNode;
  time: string;
  ring: string | null;
  renaming: boolean;
  onOpen(): void;
  onMenu(place: MenuPlace): void;
  onRename(text: string): void;
  onCancelRename(): void;
}

export function ThreadRow(props: ThreadRowProps) {
  const { thread } = props;
  if (props.renaming) return <RenameField title={thread.title} onSave={props.onRename} onCancel={props.onCancelRename} />;
  const menuLabel = `Opciones de ${thread.title}`;
  return (
    <div
      className={`thread-row${props.on ? " is-on" : ""}${thread.archived_at ? " is-archived" : ""}`}
      onContextMenu={(e) => {
        e.preventDefault();
        props.onMenu(placeForContextMenu(e));
      }}
    >
      <button type="button" className="thread-open" title={props.tooltip} aria-current={props.on ? "page" : undefined} onClick={props.onOpen}>
        {props.icon ? <span className="sidebar-icon">{props.icon}</span> : null}
        <span className="thread-title">{thread.title}</span>
        {props.ring ? <Ring color={props.ring} /> : <span className="thread-time">{props.time}</span>}
      </button>
      <button type="button" className="icon-btn row-more" aria-label={menuLabel} title={menuLabel} onClick={(e) => props.onMenu(placeUnder(e.currentTarget))}>
        ⋯
      </button>
    </div>
  );
}

function RenameField({ title, onSave, onCancel }: { title: string; onSave(text: string): void; onCancel(): void }) {
  const field = useRef<HTMLInputElement>(null);
  const escaped = useRef(false);
  useEffect(() => {
    const t = setTimeout(() => {
      field.current?.focus();
      field.current?.select();
    }, 20);
    return () => clearTimeout(t);
  }, []);
  return (
    <input
      ref={field}
      className="thread-rename"
      aria-label="Nuevo nombre"
      maxLength={TITLE_MAX}
      defaultValue={title}
      onKeyDown={(e) => {
        if (e.key === "Enter") {
          e.preventDefault();
          escaped.current = true;
          onSave(e.currentTarget.value);
        } else if (e.key === "Escape") {
          e.preventDefault();
          e.stopPropagation();
          escaped.current = true;
          onCancel();
        }
      }}
      onBlur={(e) => {
        if (!escaped.current) onSave(e.currentTarget.value);
      }}
    />
  );
}

function ArchivedToggle({ open, count, onToggle }: { open: boolean; count: number; onToggle(): void }) {
  return (
    <button type="button" className="archived-toggle" aria-expanded={open} onClick={onToggle}>
      {open ? "Ocultar archivados" : "Archivados"}
      {" · "}
      {count}
    </button>
  );
}

function More({ count }: { count: number }) {
  return count > 0 ? <p className="thread-more">y {count} más</p> : null;
}

export function Sidebar(p: SidebarProps) {
  const [chatsArchived, setChatsArchived] = useState(false);
  const [projectArchived, setProjectArchived] = useState(false);
  const [expanded, setExpanded] = useState(true);
  useEffect(() => setProjectArchived(false), [p.currentProjectId]);
  if (p.collapsed) return <Rail {...p} />;

  const runOf = (threadId: string) => p.runs.find((r) => r.threadId === threadId);
  const row = (thread: ThreadItem, chat: boolean, project?: ProjectItem) => {
    const run = runOf(thread.id);
    const on = p.screen === "work" && p.currentThreadId === thread.id && p.chatMode === chat;
    return (
      <li key={thread.id}>
        <ThreadRow
          kind="thread"
          thread={thread}
          on={on}
          tooltip={run ? `${thread.title} · trabajando` : thread.title}
          icon={thread.pinned_at ? <IconPin /> : chat ? <IconChat /> : null}
          time={threadTimeLabel(thread.updated_at)}
          ring={run ? ringColor(run.agent) : null}
          renaming={p.renamingId === thread.id}
          onOpen={() => (project ? p.onOpenThread(project, thread) : p.onOpenChat(thread))}
          onMenu={(place) => p.onThreadMenu(thread, place)}
          onRename={(text) => p.onRename(thread, text)}
          onCancelRename={p.onCancelRename}
        />
      </li>
    );
  };
  const threadList = (threads: readonly ThreadItem[], chat: boolean, archivedOpen: boolean, toggle: () => void, project?: ProjectItem) => {
    const { visible, archived } = splitThreads(threads);
    const { shown, more } = clipRows(visible);
    return (
      <>
        <ul className="thread-list">{shown.map((t) => row(t, chat, project))}</ul>
        <More count={more} />
        {project ? (
          <button type="button" className="sidebar-item new-thread" onClick={() => p.onNewThread(project)}>
            <span className="sidebar-icon">
              <IconPlus />
            </span>
            <span className="sidebar-label">Nuevo hilo</span>
          </button>
        ) : null}
        {archived.length > 0 ? <ArchivedToggle open={archivedOpen} count={archived.length} onToggle={toggle} /> : null}
        {archivedOpen && archived.length > 0 ? <ul className="thread-list archived">{archived.map((t) => row(t, chat, project))}</ul> : null}
      </>
    );
  };

  const attention = p.proposals + p.pending;
  const firstUse = p.chats.length === 0 && p.projects.length === 0;
  const visibleChats = splitThreads(p.chats).visible.length;
  const selectedId = p.chatMode ? null : p.currentProjectId;

  return (
    <aside className="sidebar" aria-label="Barra lateral">
      <div className="sidebar-head">
        <span className="wordmark">savrun</span>
        <button type="button" className="icon-btn" aria-label="Plegar la barra lateral" title="Plegar la barra lateral" onClick={() => p.onFold(true)}>
          <IconFold open />
        </button>
      </div>
      <nav className="sidebar-nav">
        <button type="button" className="sidebar-item" disabled={!p.canNew} onClick={p.onNewChat}>
          <span className="sidebar-icon">
            <IconPlus />
          </span>
          <span className="sidebar-label">Nuevo chat</span>
          <kbd className="sidebar-key">{p.newKey}</kbd>
        </button>
        <button type="button" className="sidebar-item" aria-current={p.screen === "search" ? "page" : undefined} onClick={p.onSearch}>
          <span className="sidebar-icon">
            <IconSearch />
          </span>
          <span className="sidebar-label">Buscar</span>
        </button>
        {attention > 0 ? (
          <div className="sidebar-block" role="group" aria-label="Requiere tu atención">
            <span className="sidebar-section-title">Requiere tu atención</span>
            {p.proposals > 0 ? (
              <button type="button" className="sidebar-item" aria-current={p.screen === "proposals" ? "page" : undefined} onClick={() => p.onScreen("proposals")}>
                <span className="sidebar-label">Propuestas</span>
                <span className="sidebar-count">{p.proposals}</span>
              </button>
            ) : null}
            {p.pending > 0 ? (
              <button type="button" className="sidebar-item" aria-current={p.screen === "pending" ? "page" : undefined} onClick={() => p.onScreen("pending")}>
                <span className="sidebar-label">Pendientes</span>
                <span className="sidebar-count">{p.pending}</span>
              </button>
            ) : null}
          </div>
        ) : null}
        <button type="button" className="sidebar-item" aria-current={p.screen === "teams" ? "page" : undefined} onClick={() => p.onScreen("teams")}>
          <span className="sidebar-icon">
            <IconTeam />
          </span>
          <span className="sidebar-label">Equipos de agentes</span>
        </button>
      </nav>
      <div className="sidebar-lists">
        {firstUse ? (
          <div className="card first-use">
            <p className="card-title">Empieza por aquí</p>
            <p className="muted">Abre un chat para preguntar algo, o agrega la carpeta de un proyecto para trabajar con tus agentes.</p>
            <button type="button" className="btn btn-primary" onClick={p.onAddProject}>
              Agregar proyecto
            </button>
          </div>
        ) : null}
        {p.chats.length > 0 ? (
          <section className="sidebar-section" aria-label="Chats">
            <h3 className="sidebar-section-title">
              Chats <span className="sidebar-count">{visibleChats}</span>
            </h3>
            {threadList(p.chats, true, chatsArchived, () => setChatsArchived(!chatsArchived))}
          </section>
        ) : null}
        <section className="sidebar-section" aria-label="Proyectos">
          <h3 className="sidebar-section-title">
            Proyectos
            <button type="button" className="icon-btn" aria-label="Agregar proyecto" title="Agregar proyecto" onClick={p.onAddProject}>
              +
            </button>
          </h3>
          {p.projects.length === 0 && !firstUse ? <p className="muted">Aún no hay proyectos. Agrega una carpeta para empezar.</p> : null}
          <ul className="project-tree" role="tree">
            {p.projects.map((project, index) => {
              const selected = project.id === selectedId;
              const open = selected && expanded;
              const run = p.runs.find((r) => r.projectId === project.id);
              const count = p.counts[project.id] ?? (project.id === p.currentProjectId ? p.projectThreads.length : 0);
              const menuLabel = `Opciones de ${project.name}`;
              return (
                <li key={project.id} role="treeitem" aria-expanded={selected ? open : false} aria-selected={selected}>
                  <div
                    className={`project-row${selected ? " is-on" : ""}`}
                    onContextMenu={(e) => {
                      e.preventDefault();
                      p.onProjectMenu(project, placeForContextMenu(e));
                    }}
                  >
                    <button
                      type="button"
                      className="project-open"
                      title={project.path}
                      onClick={() => {
                        if (selected) setExpanded(!expanded);
                        else {
                          setExpanded(true);
                          p.onSelectProject(project);
                        }
                      }}
                    >
                      <span className="chevron" aria-hidden="true">
                        {open ? "▾" : "▸"}
                      </span>
                      <Mark project={project} index={index} />
                      <span className="project-label">{project.name}</span>
                      {run ? <Ring color={ringColor(run.agent)} /> : null}
                      {count > 0 ? (
                        <span className="sidebar-count" title={`${count} hilos en ${project.name}`}>
                          {count}
                        </span>
                      ) : null}
                    </button>
                    <button type="button" className="icon-btn row-more" aria-label={menuLabel} title={menuLabel} onClick={(e) => p.onProjectMenu(project, placeUnder(e.currentTarget))}>
                      ⋯
                    </button>
                  </div>
                  {open ? <div role="group">{threadList(p.projectThreads, false, projectArchived, () => setProjectArchived(!projectArchived), project)}</div> : null}
                </li>
              );
            })}
          </ul>
        </section>
      </div>
      {p.foot}
    </aside>
  );
}

function Rail(p: SidebarProps) {
  const attention = p.proposals + p.pending;
  const visibleChats = splitThreads(p.chats).visible.length;
  return (
    <aside className="sidebar rail" aria-label="Barra lateral">
      <button type="button" className="icon-btn" aria-label="Mostrar la barra lateral" title="Mostrar la barra lateral" onClick={() => p.onFold(false)}>
        <IconFold open={false} />
      </button>
      <button type="button" className="icon-btn" aria-label="Nuevo chat" title={`Nuevo chat (${p.newKey})`} disabled={!p.canNew} onClick={p.onNewChat}>
        <IconPlus />
      </button>
      <button type="button" className="icon-btn" aria-label="Buscar" title="Buscar" onClick={p.onSearch}>
        <IconSearch />
      </button>
      {attention > 0 ? (
        <button
          type="button"
          className="icon-btn rail-attention"
          aria-label={`Requiere tu atención · ${attention}`}
          title={`Requiere tu atención · ${attention}`}
          onClick={() => p.onScreen(p.proposals > 0 ? "proposals" : "pending")}
        >
          <span className="live-dot" aria-hidden="true" />
        </button>
      ) : null}
      <hr className="rail-sep" />
      {p.chats.length > 0 ? (
        <button type="button" className="icon-btn" aria-label={`Chats · ${visibleChats}`} title={`Chats · ${visibleChats}`} onClick={() => p.onFold(false)}>
          <IconChat />
        </button>
      ) : null}
      {p.projects.map((project, index) => (
        <button key={project.id} type="button" className="rail-project" aria-label={project.name} title={project.name} onClick={() => p.onSelectProject(project)}>
          <Mark project={project} index={index} />
          {p.runs.some((r) => r.projectId === project.id) ? <span className="live-dot" aria-hidden="true" /> : null}
        </button>
      ))}
      <div className="rail-foot">{p.railFoot}</div>
    </aside>
  );
}
