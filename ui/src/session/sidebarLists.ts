/**
 * The lists the sidebar draws (the account's projects, its general chats,
 * the open project's threads, the attention counts) and the menu actions
 * that change them through the data layer.
 *
 * Every load and action is bound to the account that started it: its data
 * layer refuses calls once another account is current, and an answer is
 * applied only while that account still is.
 */
import { samePath } from "./projectItems";
import { identityKey, sameIdentity, type Identity } from "../base/identity";
import { StateStore } from "../base/stateStore";
import { createDataLayer, type DataLayer, type Row } from "../data/dataLayer";
import type { AccountCalls } from "../ipc/accountCalls";
import { deleteMeetingAudio } from "./meetingAudio";
import { NO_SELECTION, type Selection } from "../base/screens";
import { readProject, readRows, readThread, type ProjectItem, type ThreadItem } from "./projectItems";

export const UPDATE_FAILED = "No se pudo actualizar el hilo: ";
export const DELETE_FAILED = "No se pudo eliminar el hilo: ";
export const RENAME_PROJECT_FAILED = "No se pudo renombrar el proyecto: ";
export const REMOVE_PROJECT_FAILED = "No se pudo quitar el proyecto: ";
export const COPY_CHAT_FAILED = "No se pudo copiar el chat: ";

export interface ListsState {
  projects: ProjectItem[];
  /** The project that holds the general chats (its folder is the account's chat folder). */
  chatProjectId: string | null;
  chats: ThreadItem[];
  /** Whose threads projectThreads are. */
  threadsOf: string | null;
  projectThreads: ThreadItem[];
  /** Agents' requests awaiting the user. */
  pending: number;
  /** Proposals awaiting the user (no source yet: stays 0). */
  proposals: number;
  /** A project's rename or removal runs. */
  projectBusy: boolean;
}

/** What the lists need of the frame. */
export interface ListsHost {
  calls: AccountCalls;
  chatDir(): string | null;
  selection(): Selection;
  select(selection: Selection): void;
  /** A run works in the thread / in the project. */
  threadWorking(threadId: string): boolean;
  projectWorking(projectId: string): boolean;
  /** Shows a failure with its prefix, or signs out when the session is gone. */
  reportFailure(prefix: string, err: unknown): void;
  showUndo(text: string, run: () => void): void;
}

const EMPTY: ListsState = {
  projects: [],
  chatProjectId: null,
  chats: [],
  threadsOf: null,
  projectThreads: [],
  pending: 0,
  proposals: 0,
  projectBusy: false,
};

export class SidebarLists extends StateStore<ListsState> {
  private identity: Identity | null = null;

  constructor(private readonly host: ListsHost) {
    super(EMPTY);
  }

  private db(identity: Identity): DataLayer {
    return createDataLayer(this.host.calls, identity);
  }

  private current(identity: Identity): boolean {
    return sameIdentity(identity, this.identity) && this.host.calls.isCurrentIdentity(identity);
  }

  /** Another account (or none): forget everything and load its lists. */
  async load(identity: Identity | null): Promise<void> {
    if (identityKey(identity) === identityKey(this.identity) && identity) return this.reload();
    this.identity = identity;
    this.set(EMPTY);
    if (identity) await this.reload();
  }

  clear(): Promise<void> {
    return this.load(null);
  }

  async reload(): Promise<void> {
    const identity = this.identity;
    if (!identity) return;
    const db = this.db(identity);
    let rows: unknown;
    try {
      rows = await db.projects.list();
    } catch (err) {
      if (this.current(identity)) this.host.reportFailure("", err);
      return;
    }
    if (!this.current(identity)) return;
    const all = readRows(rows, readProject);
    const dir = this.host.chatDir();
    const chatProject = dir ? all.find((p) => samePath(p.path, dir)) : undefined;
    this.set({ projects: all.filter((p) => p !== chatProject), chatProjectId: chatProject?.id ?? null });
    await Promise.all([
      chatProject ? this.loadChats(identity, chatProject.id) : Promise.resolve(),
      this.loadPending(identity, db),
      this.state.threadsOf ? this.loadThreads(this.state.threadsOf) : Promise.resolve(),
    ]);
  }

  private async loadChats(identity: Identity, projectId: string): Promise<void> {
    try {
      const rows = await this.db(identity).threads.list(projectId);
      if (this.current(identity)) this.set({ chats: readRows(rows, readThread) });
    } catch (err) {
      if (this.current(identity)) this.host.reportFailure("", err);
    }
  }

  private async loadPending(identity: Identity, db: DataLayer): Promise<void> {
    try {
      const ids = await db.messages.pendingRequestIds();
      if (this.current(identity)) this.set({ pending: ids.length });
    } catch {
      // The count stays as it was; the pending screen reports its own failures.
    }
  }

  /** The threads of the open project (none: forget them). */
  async loadThreads(projectId: string | null): Promise<void> {
    const identity = this.identity;
    if (projectId !== this.state.threadsOf) this.set({ threadsOf: projectId, projectThreads: [] });
    if (!identity || !projectId) return;
    try {
      const rows = await this.db(identity).threads.list(projectId);
      if (this.current(identity) && this.state.threadsOf === projectId) this.set({ projectThreads: readRows(rows, readThread) });
    } catch (err) {
      if (this.current(identity)) this.host.reportFailure("", err);
    }
  }

  /** A chat's or the open project's thread, as the lists know it. */
  findThread(id: string): ThreadItem | undefined {
    return this.state.chats.find((t) => t.id === id) ?? this.state.projectThreads.find((t) => t.id === id);
  }

  private replaceThread(next: ThreadItem): void {
    const swap = (list: ThreadItem[]) => list.map((t) => (t.id === next.id ? { ...t, ...next } : t));
    this.set({ chats: swap(this.state.chats), projectThreads: swap(this.state.projectThreads) });
    const sel = this.host.selection();
    if (sel.thread?.id === next.id && sel.thread.title !== next.title) this.host.select({ ...sel, thread: { id: next.id, title: next.title } });
  }

  /** Stores a change of a thread; the answered row replaces the old one. True when stored. */
  async updateThread(thread: ThreadItem, patch: Row): Promise<boolean> {
    const identity = this.identity;
    if (!identity) return false;
    try {
      const row = readThread(await this.db(identity).threads.update(thread.id, patch));
      if (!this.current(identity)) return false;
      if (row) this.replaceThread(row);
      return true;
    } catch (err) {
      if (this.current(identity)) this.host.reportFailure(UPDATE_FAILED, err);
      return false;
    }
  }

  renameThread(thread: ThreadItem, title: string | null): Promise<boolean> {
    if (title === null || title === thread.title) return Promise.resolve(false);
    return this.updateThread(thread, { title });
  }

  togglePin(thread: ThreadItem): Promise<boolean> {
    return this.updateThread(thread, { pinned_at: thread.pinned_at ? null : new Date().toISOString() });
  }

  /** Archives (with the undo bar) or brings back a thread; a working thread stays. */
  async toggleArchive(thread: ThreadItem): Promise<void> {
    if (this.host.threadWorking(thread.id)) return;
    if (thread.archived_at) {
      await this.updateThread(thread, { archived_at: null });
      return;
    }
    if (await this.updateThread(thread, { archived_at: new Date().toISOString() })) {
      this.host.showUndo(`Archivaste «${thread.title}».`, () => void this.updateThread(thread, { archived_at: null }));
    }
  }

  /** Removes a thread unless a run works in it by now; on success it leaves both lists. */
  async deleteThread(thread: ThreadItem): Promise<void> {
    const identity = this.identity;
    if (!identity || this.host.threadWorking(thread.id)) return;
    try {
      await this.db(identity).threads.remove(thread.id);
    } catch (err) {
      if (this.current(identity)) this.host.reportFailure(DELETE_FAILED, err);
      return;
    }
    if (!this.current(identity)) return;
    const drop = (list: ThreadItem[]) => list.filter((t) => t.id !== thread.id);
    this.set({ chats: drop(this.state.chats), projectThreads: drop(this.state.projectThreads) });
    const sel = this.host.selection();
    if (sel.thread?.id === thread.id) this.host.select({ ...sel, thread: null });
  }

  /** Copies a general chat, with its messages, into a project as a new thread. */
  async copyChat(thread: ThreadItem, project: ProjectItem): Promise<void> {
    const identity = this.identity;
    if (!identity || this.host.threadWorking(thread.id)) return;
    const db = this.db(identity);
    try {
      const { rows } = await db.messages.all(thread.id);
      const created = readThread(await db.threads.create(project.id, thread.title));
      if (!created) return;
      await db.messages.addMany(
        rows.map((m) => ({ thread_id: created.id, kind: m.kind, agent: m.agent ?? null, content: m.content ?? "", meta: m.meta ?? {} })),
      );
      if (this.current(identity) && this.state.threadsOf === project.id) {
        this.set({ projectThreads: [created, ...this.state.projectThreads] });
      }
    } catch (err) {
      if (this.current(identity)) this.host.reportFailure(COPY_CHAT_FAILED, err);
    }
  }

  private async projectOperation(work: (identity: Identity) => Promise<void>): Promise<void> {
    const identity = this.identity;
    if (!identity || this.state.projectBusy) return;
    this.set({ projectBusy: true });
    try {
      await work(identity);
    } finally {
      if (sameIdentity(identity, this.identity)) this.set({ projectBusy: false });
    }
  }

  renameProject(project: ProjectItem, name: string): Promise<void> {
    return this.projectOperation(async (identity) => {
      try {
        const row = readProject(await this.db(identity).projects.update(project.id, { name }));
        if (!this.current(identity)) return;
        const next = row ?? { ...project, name };
        this.set({ projects: this.state.projects.map((p) => (p.id === project.id ? { ...p, name: next.name } : p)) });
        const sel = this.host.selection();
        if (sel.project?.id === project.id) this.host.select({ ...sel, project: { id: project.id, name: next.name } });
      } catch (err) {
        if (this.current(identity)) this.host.reportFailure(RENAME_PROJECT_FAILED, err);
      }
    });
  }

  /**
   * Removes a project from Savrun (the folder stays): its meetings are
   * listed first, since the rows go with the project, and then each one's
   * audio on this machine is deleted.
   */
  removeProject(project: ProjectItem): Promise<void> {
    if (this.host.projectWorking(project.id)) return Promise.resolve();
    return this.projectOperation(async (identity) => {
      const db = this.db(identity);
      let meetings: Row[] = [];
      try {
        meetings = await db.juntas.list(project.id);
      } catch {
        meetings = [];
      }
      try {
        await db.projects.remove(project.id);
      } catch (err) {
        if (this.current(identity)) this.host.reportFailure(REMOVE_PROJECT_FAILED, err);
        return;
      }
      for (const m of meetings) {
        if (typeof m.chat_key === "string" && m.chat_key !== "") await deleteMeetingAudio(this.host.calls, identity, m.chat_key, true);
      }
      if (!this.current(identity)) return;
      this.set({
        projects: this.state.projects.filter((p) => p.id !== project.id),
        ...(this.state.threadsOf === project.id ? { threadsOf: null, projectThreads: [] } : {}),
      });
      if (this.host.selection().project?.id === project.id) this.host.select(NO_SELECTION);
    });
  }
}
