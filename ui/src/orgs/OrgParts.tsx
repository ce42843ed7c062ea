/**
 * Pieces every organization view draws with: the organization's mark, the
 * initials of a person, the dialog frame, and the member count.
 */
import { useLayoutEffect, useRef, type ReactNode } from "react";
import { ErrorLine } from "../base/ErrorLine";
import { plural } from "../base/format";
import type { OrgSummary, SharedItem } from "../session/orgData";
import { organizations } from "../session/orgStore";
import "./orgs.css";

/** The organization commands of the current account. */
export const org = () => organizations.calls;
export const LOCK = "🔒";

export const memberCount = (n: number) => `${n} ${plural(n, "miembro", "miembros")}`;

export function OrgMark({ org, size = 34 }: { org: Pick<OrgSummary, "color" | "initial">; size?: number }) {
  return (
    <span
      className="org-mark"
      aria-hidden="true"
      style={{ width: size, height: size, borderRadius: size * 0.27, fontSize: size * 0.41, background: org.color }}
    >
      {org.initial}
    </span>
  );
}

/** The first letters of the first two pieces of the name, or of the e-mail when the name is empty. */
export function personInitials(name: string, email: string): string {
  const pieces = (name.trim() || email).split(/[\s@._-]+/).filter((p) => p !== "");
  const letters = pieces
    .slice(0, 2)
    .map((p) => [...p][0]!.toUpperCase())
    .join("");
  return letters || "?";
}

/** What a shared item asks of whoever receives it. */
export function sharedHint(item: Pick<SharedItem, "kind" | "mcp">): string {
  if (item.kind === "skill") return "Skill · ya la tienes";
  if (item.kind === "mcp") {
    return (item.mcp?.envKeys.length ?? 0) > 0 || item.mcp?.hasAuth ? "Servidor MCP · ponle tus llaves" : "Servidor MCP · agrégalo";
  }
  return "Conector · conéctalo con tu cuenta";
}

/** The dialogs' one frame: a shade that closes on click and Escape, and a box. */
export function OrgDialog(props: {
  title: string;
  description?: ReactNode;
  width?: number;
  onClose: () => void;
  children?: ReactNode;
  footer: ReactNode;
}) {
  const box = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const first = box.current?.querySelector<HTMLElement>("input:not([type=radio]), button");
    (first ?? box.current)?.focus();
  }, []);
  return (
    <div
      className="shade"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) props.onClose();
      }}
    >
      <div
        ref={box}
        className="card dialog org-dialog"
        role="dialog"
        aria-modal="true"
        aria-label={props.title}
        tabIndex={-1}
        style={{ width: `min(${props.width ?? 440}px, 100%)` }}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.preventDefault();
            e.stopPropagation();
            props.onClose();
          }
        }}
      >
        <h2 className="dialog-title">{props.title}</h2>
        {props.description ? <p className="dialog-message">{props.description}</p> : null}
        {props.children}
        <div className="dialog-actions">{props.footer}</div>
      </div>
    </div>
  );
}

/**
 * A dialog that asks for one text: Enter in the field or the main button
 * submits, "Cancelar" closes; what goes between the field and the error line
 * is the caller's.
 */
export function OrgFormDialog(props: {
  title: string;
  description: ReactNode;
  onClose: () => void;
  busy: boolean;
  submitLabel: string;
  busyLabel: string;
  onSubmit: () => void;
  field: { label: string; type?: string; placeholder: string; value: string; onChange: (value: string) => void };
  error: string | null;
  children?: ReactNode;
}) {
  const { field } = props;
  return (
    <OrgDialog
      title={props.title}
      description={props.description}
      onClose={props.onClose}
      footer={
        <>
          <button type="button" className="btn" onClick={props.onClose}>
            Cancelar
          </button>
          <button type="button" className="btn btn-primary" disabled={props.busy} onClick={props.onSubmit}>
            {props.busy ? props.busyLabel : props.submitLabel}
          </button>
        </>
      }
    >
      <label className="field">
        <span>{field.label}</span>
        <input
          className="settings-input"
          type={field.type}
          autoFocus
          placeholder={field.placeholder}
          value={field.value}
          onChange={(e) => field.onChange(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") props.onSubmit();
          }}
        />
      </label>
      {props.children}
      <ErrorLine text={props.error} />
    </OrgDialog>
  );
}
