/**
 * The side panel's project cards: the files the shown thread's agents
 * changed, and the project with its pull request.
 */
import type { ReactNode } from "react";
import type { Identity } from "../base/identity";
import type { AccountCalls } from "../ipc/accountCalls";
import { ChangedFilesCard } from "./ChangedFilesCard";
import type { ProjectLeases } from "./pr";
import { PrCard, prCardKey } from "./PrCard";

export interface ProjectCardsProps {
  /** The shown thread's messages, when it is this project's; null draws no files card. */
  thread: { messages: ReadonlyArray<{ meta?: unknown }>; hasMore: boolean } | null;
  project: { id: string; name: string; path: string };
  calls: AccountCalls;
  identity: Identity | null;
  filesOpen: boolean;
  onToggleFiles(open: boolean): void;
  /** The project's run slots: a pull request's creation holds one, so no request starts in it meanwhile. */
  leases: ProjectLeases;
  busy: boolean;
  waitingFor: string | null;
  available(): boolean;
  onLeasesChanged(): void;
  /** What the thread shows of the project's set-up, under its name. */
  setup?: ReactNode;
}

export function ProjectCards(p: ProjectCardsProps) {
  const { thread, project, identity } = p;
  return (
    <>
      {thread ? (
        <ChangedFilesCard
          messages={thread.messages}
          olderNotLoaded={thread.hasMore}
          dir={project.path}
          calls={p.calls}
          identity={identity}
          open={p.filesOpen}
          onToggle={p.onToggleFiles}
        />
      ) : null}
      {identity ? (
        <section className="card side-card project-card">
          <p className="card-title">{project.name}</p>
          {p.setup}
          <PrCard
            key={prCardKey(identity, project.id, project.path)}
            identity={identity}
            projectId={project.id}
            dir={project.path}
            calls={p.calls}
            leases={p.leases}
            busy={p.busy}
            waitingFor={p.waitingFor}
            available={p.available}
            onLeasesChanged={p.onLeasesChanged}
          />
        </section>
      ) : null}
    </>
  );
}
