/**
 * Organization views outside the settings section: the dialog that shares
 * a skill or an MCP server with an organization, the tag that says where a
 * skill comes from, and the two notices of invitations and newly shared
 * items: the bell with its panel, and a toast.
 */
import { useEffect, useRef, useState } from "react";
import { describeFailure, IN_ORGANIZATION } from "../base/errors";
import { EmptyState } from "../base/EmptyState";
import { formatRelative } from "../base/format";
import { roleLabel, type MyInvite, type OrgSummary, type SharedItem, type SharedKind } from "../session/orgData";
import { memberCount, OrgDialog, OrgMark, sharedHint } from "./OrgParts";
import { findOrg, markFreshSeen, organizations, refreshOrganizations, seenKey, useOrganizations } from "../session/orgStore";
import { IconBell } from "../base/icons";
import "./orgs.css";

const SHARE_CLOSE_MS = 1400;
const KIND_WORDS: Record<SharedKind, string> = { skill: "esta skill", mcp: "este servidor", connector: "este conector" };
const VIEW_LINKS: Record<SharedKind, string> = { skill: "Ver en Skills", mcp: "Ver servidores MCP", connector: "Ver conectores" };

export function ShareDialog(props: {
  itemName: string;
  kind: SharedKind;
  orgs: OrgSummary[];
  already: Record<string, boolean>;
  onShare: (orgId: string) => Promise<unknown>;
  onClose: () => void;
}) {
  const eligible = (o: OrgSummary) => o.isAdmin && !props.already[o.id];
  const [chosen, setChosen] = useState<string | null>(() => props.orgs.find(eligible)?.id ?? null);
  const [busy, setBusy] = useState(false);
  const [done, setDone] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const closer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => (closer.current ? clearTimeout(closer.current) : undefined), []);

  const share = async () => {
    if (!chosen || busy) return;
    setBusy(true);
    setError(null);
    try {
      await props.onShare(chosen);
      setDone(props.orgs.find((o) => o.id === chosen)?.name ?? "");
      closer.current = setTimeout(props.onClose, SHARE_CLOSE_MS);
    } catch (err) {
      setError(describeFailure(err, IN_ORGANIZATION));
    } finally {
      setBusy(false);
    }
  };

  return (
    <OrgDialog
      title={`Compartir «${props.itemName}»`}
      description={`Elige con qué organización compartir ${KIND_WORDS[props.kind]}. Llegará a todos sus miembros.`}
      width={460}
      onClose={props.onClose}
      footer={
        <>
          {done !== null ? <span className="muted">Compartida con {done} ✓</span> : null}
          <button type="button" className="btn" onClick={props.onClose}>
            {done !== null ? "Cerrar" : "Cancelar"}
          </button>
          {done === null ? (
            <button type="button" className="btn btn-primary" disabled={!chosen || busy} onClick={() => void share()}>
              {busy ? "Compartiendo…" : "Compartir"}
            </button>
          ) : null}
        </>
      }
    >
      <div role="radiogroup" aria-label="Organización" className="org-share-choices">
        {props.orgs.map((o) => {
          const ok = eligible(o);
          const note = props.already[o.id] ? "Ya está compartida aquí" : ok ? memberCount(o.members) : "Solo administradores pueden compartir";
          return (
            <label key={o.id} className="org-row" style={{ opacity: ok ? 1 : 0.5 }}>
              <input type="radio" name="org-share" checked={chosen === o.id} disabled={!ok || done !== null} onChange={() => setChosen(o.id)} />
              <OrgMark org={o} size={28} />
              <span className="org-row-text">
                <b>{o.name}</b>
                <span className="muted">{note}</span>
              </span>
            </label>
          );
        })}
      </div>
      <p className="settings-note">🔒 Se comparte la configuración, no tus llaves. Cada miembro pondrá las suyas.</p>
      {error ? (
        <p className="card-error" role="alert">
          {error}
        </p>
      ) : null}
    </OrgDialog>
  );
}

export type Origin = { type: "org"; org: OrgSummary } | { type: "project" } | { type: string };

export function OriginTag({ origin }: { origin: Origin }) {
  if (origin.type === "org" && "org" in origin) {
    return (
      <span className="origin-tag">
        <OrgMark org={origin.org} size={12} /> De {origin.org.name}
      </span>
    );
  }
  if (origin.type === "project") return <span className="origin-tag">Del proyecto</span>;
  if (origin.type === "me") return <span className="origin-tag">Tuya</span>;
  // An organization's item whose organization is not loaded yet: nothing
  // until it is, never "Tuya".
  return null;
}

/** The newest fresh item of a known organization that was not dismissed here. */
export function FreshToast({ onView }: { onView: (kind: SharedKind) => void }) {
  const state = useOrganizations();
  const [dismissed, setDismissed] = useState<ReadonlySet<string>>(new Set());
  const item = [...state.fresh].reverse().find((i) => !dismissed.has(seenKey(i)));
  const org = item ? findOrg(state, item.orgId) : undefined;
  if (!item || !org) return null;
  return (
    <div className="card org-toast" role="status">
      <OrgMark org={org} size={30} />
      <span className="org-row-text">
        <span>
          {org.name} publicó {item.name}
        </span>
        <span className="muted">{sharedHint(item)}</span>
      </span>
      <button
        type="button"
        className="btn btn-small"
        onClick={() => {
          markFreshSeen(item.kind);
          onView(item.kind);
        }}
      >
        Ver
      </button>
      <button type="button" className="icon-btn" aria-label="Cerrar" onClick={() => setDismissed(new Set([...dismissed, seenKey(item)]))}>
        ×
      </button>
    </div>
  );
}

type BellTab = "all" | "invites" | "team";

export function NotificationBell(props: { onView: (kind: SharedKind) => void; onOpenOrg: () => void; onOpenSettings?: () => void }) {
  const state = useOrganizations();
  const [open, setOpen] = useState(false);
  const [tab, setTab] = useState<BellTab>("all");
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const known = state.fresh.filter((i) => findOrg(state, i.orgId));
  const n = state.invites.length + state.fresh.length;
  const close = () => setOpen(false);

  const toggle = () => {
    if (!open && state.userId) void refreshOrganizations(state.userId);
    setOpen(!open);
  };

  const answer = async (invite: MyInvite, accept: boolean) => {
    setBusy(invite.id);
    setError(null);
    try {
      const org = organizations.calls;
      await (accept ? org.acceptInvite(invite.id) : org.declineInvite(invite.id));
      await refreshOrganizations(state.userId);
      if (accept) {
        close();
        props.onOpenOrg();
      }
    } catch (err) {
      setError(describeFailure(err, IN_ORGANIZATION));
    } finally {
      setBusy(null);
    }
  };

  const showInvites = tab !== "team";
  const showFresh = tab !== "invites";
  const listed = (showInvites ? state.invites.length : 0) + (showFresh ? known.length : 0);

  return (
    <span className="org-bell">
      <button
        type="button"
        className="icon-btn"
        title="Notificaciones"
        aria-label={n > 0 ? `Notificaciones (${n})` : "Notificaciones"}
        aria-expanded={open}
        onClick={toggle}
      >
        <IconBell />
        {n > 0 ? <span className="org-bell-count">{n > 9 ? "9+" : n}</span> : null}
      </button>
      {open ? (
        <div className="card org-bell-panel" role="dialog" aria-label="Notificaciones">
          <div className="org-bell-head">
            <b>Notificaciones</b>
            {state.fresh.length > 0 ? (
              <button type="button" className="link-btn" onClick={() => markFreshSeen()}>
                Marcar todo como leído
              </button>
            ) : null}
          </div>
          <div className="segmented" role="tablist">
            {(
              [
                ["all", "Todas", state.invites.length + known.length],
                ["invites", "Invitaciones", state.invites.length],
                ["team", "Equipo", known.length],
              ] as const
            ).map(([id, label, count]) => (
              <button key={id} type="button" role="tab" className="segmented-item" aria-selected={tab === id} onClick={() => setTab(id)}>
                {label} {count}
              </button>
            ))}
          </div>
          {showInvites
            ? state.invites.map((inv) => (
                <div key={inv.id} className="org-notice">
                  <span>
                    Te invitaron a {inv.orgName} como {roleLabel(inv.role)}.
                  </span>
                  <span className="muted">
                    <span className="org-dot" style={{ background: inv.color }} /> {inv.orgName} · De {inv.invitedBy || "un administrador"} ·{" "}
                    {memberCount(inv.members)}
                  </span>
                  {busy === inv.id ? (
                    <span className="muted">
                      <span className="spinner" aria-hidden="true" /> Un momento…
                    </span>
                  ) : (
                    <span className="org-actions">
                      <button type="button" className="btn btn-small btn-primary" onClick={() => void answer(inv, true)}>
                        Aceptar
                      </button>
                      <button type="button" className="btn btn-small" onClick={() => void answer(inv, false)}>
                        Rechazar
                      </button>
                    </span>
                  )}
                </div>
              ))
            : null}
          {showFresh
            ? [...known].reverse().map((item) => <FreshNotice key={seenKey(item)} item={item} org={findOrg(state, item.orgId)!} onView={(kind) => {
                markFreshSeen(kind);
                close();
                props.onView(kind);
              }} />)
            : null}
          {listed === 0 ? (
            <EmptyState className="org-empty" title="Estás al día" text="Aquí aparecerán invitaciones y novedades de tus organizaciones." />
          ) : null}
          {error ? (
            <p className="card-error" role="alert">
              {error}
            </p>
          ) : null}
          <div className="org-bell-foot">
            <button
              type="button"
              className="link-btn"
              onClick={() => {
                close();
                props.onOpenOrg();
              }}
            >
              Ver organizaciones
            </button>
            {props.onOpenSettings ? (
              <button
                type="button"
                className="link-btn"
                onClick={() => {
                  close();
                  props.onOpenSettings!();
                }}
              >
                Configurar avisos
              </button>
            ) : null}
          </div>
        </div>
      ) : null}
    </span>
  );
}

function FreshNotice({ item, org, onView }: { item: SharedItem; org: OrgSummary; onView: (kind: SharedKind) => void }) {
  return (
    <div className="org-notice">
      <span>
        {org.name} publicó {item.name}.
      </span>
      <span className="muted">
        <span className="org-dot" style={{ background: org.color }} /> {org.name} · {sharedHint(item)} ·{" "}
        {formatRelative(item.createdAt || Date.now(), Date.now(), "days")}
      </span>
      <button type="button" className="link-btn" onClick={() => onView(item.kind)}>
        {VIEW_LINKS[item.kind]}
      </button>
    </div>
  );
}
