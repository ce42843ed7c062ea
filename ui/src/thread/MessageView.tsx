/** One message of a thread as the list draws it: a request, a permission, the user's text, a note, an agent's answer, a decision or a relay. */
import { Fragment, type ReactNode } from "react";
import { agentName, isAgentId } from "../base/agentCatalog";
import type { Row } from "../data/dataLayer";
import { isPlainObject } from "../base/values";
import { PermissionCard, RequestCard, hhmm } from "./cards";
import type { FileReaders } from "./FileViews";
import { CheckMessage, checksOf } from "./MessageChecks";
import { CaptureMessage, MessageAttachments, capturesOf } from "./MessageFiles";
import type { ThreadWork } from "./work";
import { canReopen, requestOf } from "./workRequests";
import { permOf } from "./threadStore";
import { AgentMessage } from "./AgentMessage";
import { handoffLine } from "./threadRules";

export const str = (v: unknown) => (typeof v === "string" ? v : "");
export const metaOf = (m: Row): Row => (isPlainObject(m.meta) ? m.meta : {});

export function MessageView({
  message: m,
  showRoutes,
  waiting,
  running,
  work,
  projectId,
  readers,
  onOpenDecisions,
  proposalCard,
  directorCard,
}: {
  message: Row;
  showRoutes: boolean;
  waiting: boolean;
  running: boolean;
  work: ThreadWork;
  projectId: string | null;
  readers: FileReaders | null;
  onOpenDecisions: () => void;
  proposalCard: (m: Row) => ReactNode;
  directorCard: (m: Row) => ReactNode;
}) {
  const kind = str(m.kind);
  const meta = metaOf(m);
  const request = kind === "system" ? requestOf(m) : null;
  if (request) {
    return (
      <RequestCard
        request={request}
        at={m.created_at}
        running={running}
        onResolve={(action, result) => void work.resolveRequest(m, action, result, projectId)}
        onReopen={request.status !== "pendiente" && canReopen(request) ? () => void work.reopenRequest(m) : null}
      />
    );
  }
  if (kind === "system" && permOf(m)) {
    return <PermissionCard message={m} waiting={waiting} onAnswer={(a) => void work.resolvePermission(m, a)} />;
  }
  if (kind === "user") {
    return (
      <div className="msg msg-user">
        <p className="msg-text">{str(m.content)}</p>
        <MessageAttachments files={meta.files} readers={readers} />
        <p className="msg-foot">Tú · {hhmm(m.created_at)}</p>
      </div>
    );
  }
  if (kind === "system" && Array.isArray(meta.checks)) return <CheckMessage text={str(m.content)} checks={checksOf(meta.checks)} />;
  if (kind === "system" && Array.isArray(meta.captures)) {
    return <CaptureMessage text={str(m.content)} error={meta.tone === "error"} captures={capturesOf(meta.captures)} readers={readers} />;
  }
  const director = kind === "system" ? directorCard(m) : null;
  if (director) return director;
  if ((kind === "route" && showRoutes) || kind === "system") {
    return (
      <p className={`msg-line${meta.tone === "error" ? " error" : ""}`} data-kind={kind}>
        <span className="msg-tag">{kind === "route" ? "ORQUESTADOR" : "SISTEMA"}</span> <NoteLines text={str(m.content)} />
      </p>
    );
  }
  if (kind === "agent" && isAgentId(m.agent)) {
    return <AgentMessage message={m} after={proposalCard(m)} loadSteps={(id) => work.messageSteps(id)} />;
  }
  if (kind === "decision" && isPlainObject(meta.decision)) {
    const d = meta.decision;
    return (
      <div className="card decision-card">
        <p className="card-title">
          {str(d.code)} · Decisión registrada
        </p>
        <p>{str(d.title)}</p>
        {str(d.proposedBy) || str(d.approvedBy) ? (
          <p className="muted">
            Propuesta por {str(d.proposedBy) || "un agente"}
            {str(d.approvedBy) ? ` · ${str(d.approvedBy)}` : ""}
          </p>
        ) : null}
        <button type="button" className="btn btn-small btn-ghost" onClick={onOpenDecisions}>
          Ver registro
        </button>
      </div>
    );
  }
  const relay = kind === "handoff" ? handoffLine(m) : null;
  if (relay) {
    return (
      <p className="msg-line msg-relay" data-kind="handoff">
        <span className="msg-tag">relevo</span> <AgentMark agent={str(meta.from)} />
        <AgentMark agent={str(meta.to)} /> {relay.head} · {hhmm(m.created_at)}
        {relay.transferred ? ` · ${relay.transferred}` : null}
      </p>
    );
  }
  return null;
}

/** An agent's colour dot, named for a reader. */
function AgentMark({ agent }: { agent: string }) {
  return <span className="agent-dot" title={agentName(agent)} style={{ background: `var(--a-${agent})` }} />;
}

/** A note's text with its own line breaks kept (a list of commits under its heading, for example). */
export function NoteLines({ text }: { text: string }) {
  const lines = text.split("\n");
  return (
    <>
      {lines.map((line, i) => (
        <Fragment key={i}>
          {i > 0 ? <br /> : null}
          {line}
        </Fragment>
      ))}
    </>
  );
}
