/**
 * The page of one organization: its members and their roles, what it
 * shares, renaming, inviting and leaving.
 */
import { useCallback, useEffect, useState } from "react";
import { describeFailure, IN_ORGANIZATION } from "../base/errors";
import { formatRelative } from "../base/format";
import { IconWarning } from "../base/icons";
import {
  roleLabel,
  type OrgRole,
  type OrgSummary,
  type Person,
  type SentInvite,
  type SharedItem,
} from "../session/orgData";
import { LOCK, memberCount, org, OrgDialog, OrgMark, personInitials } from "./OrgParts";
import { InviteDialog } from "./OrgInvitations";
import { SharedRow } from "./OrgSharing";
import { refreshOrganizations } from "../session/orgStore";
import "./orgs.css";

export const ADMIN_NEEDED_TO_LEAVE = "Debe quedar al menos un administrador: nombra a otro antes de salir.";
export const ADMIN_NEEDED_FOR_ROLE = "Debe quedar al menos un administrador: nombra a otro antes de cambiar este rol.";

type PageDialog = "invite" | "leave" | null;

export function OrgPage(props: {
  org: OrgSummary;
  orgs: OrgSummary[];
  userId: string;
  shared: SharedItem[];
  onBack: () => void;
  onOpen: (id: string) => void;
  onCreate: () => void;
}) {
  const { org: current, userId } = props;
  const admin = current.isAdmin;
  const [tab, setTab] = useState<"members" | "shared">("members");
  const [people, setPeople] = useState<Person[] | null>(null);
  const [sent, setSent] = useState<SentInvite[]>([]);
  const [personError, setPersonError] = useState<Record<string, string>>({});
  const [pageError, setPageError] = useState<string | null>(null);
  const [editName, setEditName] = useState<string | null>(null);
  const [nameError, setNameError] = useState<string | null>(null);
  const [changing, setChanging] = useState<string | null>(null);
  const [switcher, setSwitcher] = useState(false);
  const [dialog, setDialog] = useState<PageDialog>(null);

  const reload = useCallback(async () => {
    try {
      const [list, invites] = await Promise.all([org().listPeople(current.id, userId), admin ? org().listSentInvites(current.id) : Promise.resolve([])]);
      setPeople([...list.filter((p) => p.isMe), ...list.filter((p) => !p.isMe)]);
      setSent(invites);
    } catch (err) {
      setPageError(describeFailure(err, IN_ORGANIZATION));
    }
  }, [current.id, userId, admin]);

  useEffect(() => {
    void reload();
  }, [reload]);

  const admins = (people ?? []).filter((p) => p.role === "admin").length;

  const saveName = async () => {
    if (editName === null) return;
    const trimmed = editName.trim();
    if (trimmed === current.name) {
      setEditName(null);
      return;
    }
    if (trimmed === "") return setNameError("El nombre no puede quedar vacío.");
    try {
      await org().renameOrg(current.id, trimmed);
      setEditName(null);
      setNameError(null);
      await refreshOrganizations(userId);
    } catch (err) {
      setNameError(describeFailure(err, IN_ORGANIZATION));
    }
  };

  const leave = () => {
    setPageError(null);
    if (admin && admins <= 1 && (people?.length ?? 0) > 1) return setPageError(ADMIN_NEEDED_TO_LEAVE);
    setDialog("leave");
  };

  const changeRole = async (person: Person, role: OrgRole) => {
    setPageError(null);
    setPersonError(({ [person.userId]: _dropped, ...rest }) => rest);
    if (person.role === "admin" && role !== "admin" && admins <= 1) {
      setPersonError((e) => ({ ...e, [person.userId]: ADMIN_NEEDED_FOR_ROLE }));
      return;
    }
    setChanging(person.userId);
    try {
      await org().setMemberRole(current.id, person.userId, role);
      await reload();
      if (person.isMe) await refreshOrganizations(userId);
    } catch (err) {
      setPersonError((e) => ({ ...e, [person.userId]: describeFailure(err, { action: "cambiar este rol" }) }));
    } finally {
      setChanging(null);
    }
  };

  const remove = async (person: Person) => {
    setChanging(person.userId);
    try {
      await org().removeMember(current.id, person.userId);
      await reload();
      await refreshOrganizations(userId);
    } catch (err) {
      setPersonError((e) => ({ ...e, [person.userId]: describeFailure(err, { action: "quitar a esta persona" }) }));
    } finally {
      setChanging(null);
    }
  };

  const skills = props.shared.filter((i) => i.kind === "skill");
  const servers = props.shared.filter((i) => i.kind === "mcp");

  return (
    <div className="org-page">
      <nav className="org-crumbs" aria-label="Ruta">
        <button type="button" className="link-btn" onClick={props.onBack}>
          Organizaciones
        </button>{" "}
        /{" "}
        <span className="org-switcher">
          <button type="button" className="link-btn" aria-haspopup="menu" aria-expanded={switcher} onClick={() => setSwitcher(!switcher)}>
            <OrgMark org={current} size={16} /> {current.name} ▾
          </button>
          {switcher ? (
            <div className="card org-switcher-menu" role="menu" style={{ width: 270 }}>
              {props.orgs.map((o) => (
                <button
                  key={o.id}
                  type="button"
                  role="menuitem"
                  className="menu-item"
                  onClick={() => {
                    setSwitcher(false);
                    props.onOpen(o.id);
                  }}
                >
                  <OrgMark org={o} size={24} />
                  <span className="org-row-text">
                    <b>{o.name}</b>
                    <span className="muted">
                      {roleLabel(o.role)} · {memberCount(o.members)}
                    </span>
                  </span>
                  {o.id === current.id ? "✓" : null}
                </button>
              ))}
              <hr />
              <button
                type="button"
                role="menuitem"
                className="menu-item"
                onClick={() => {
                  setSwitcher(false);
                  props.onCreate();
                }}
              >
                + Crear organización
              </button>
            </div>
          ) : null}
        </span>
      </nav>

      <div className="org-hero">
        <OrgMark org={current} size={48} />
        <div className="org-row-text">
          {admin ? (
            <label>
              <span className="sr-only">Nombre de la organización</span>
              <input
                className="org-name-input"
                aria-label="Nombre de la organización"
                title="Haz clic para cambiar el nombre"
                value={editName ?? current.name}
                onChange={(e) => setEditName(e.target.value)}
                onBlur={() => void saveName()}
                onKeyDown={(e) => {
                  if (e.key === "Enter") e.currentTarget.blur();
                  if (e.key === "Escape") {
                    setEditName(null);
                    setNameError(null);
                  }
                }}
              />
            </label>
          ) : (
            <h3 className="card-title">{current.name}</h3>
          )}
          {nameError ? <span className="card-error">{nameError}</span> : null}
          <span className="muted">
            <span className="badge">{roleLabel(current.role)}</span> {memberCount(current.members)}
          </span>
        </div>
        <button type="button" className="btn btn-small" onClick={leave}>
          Salir de la organización
        </button>
      </div>

      {pageError ? (
        <p className="settings-banner org-error" role="alert">
          <IconWarning /> {pageError}{" "}
          <button type="button" className="icon-btn" aria-label="Cerrar" onClick={() => setPageError(null)}>
            ×
          </button>
        </p>
      ) : null}

      <div className="segmented" role="tablist">
        <button type="button" role="tab" className="segmented-item" aria-selected={tab === "members"} onClick={() => setTab("members")}>
          Miembros {current.members}
        </button>
        <button type="button" role="tab" className="segmented-item" aria-selected={tab === "shared"} onClick={() => setTab("shared")}>
          Compartido {props.shared.length}
        </button>
        {admin && tab === "members" ? (
          <button type="button" className="btn btn-small btn-primary" onClick={() => setDialog("invite")}>
            Invitar
          </button>
        ) : null}
      </div>

      {tab === "members" ? (
        <div className="orgs-block">
          {people === null ? (
            <p className="muted">Cargando…</p>
          ) : (
            people.map((p) => (
              <PersonRow
                key={p.userId}
                person={p}
                manage={admin}
                busy={changing === p.userId}
                error={personError[p.userId] ?? null}
                onRole={(role) => void changeRole(p, role)}
                onRemove={() => void remove(p)}
              />
            ))
          )}
          {admin ? (
            sent.length > 0 ? (
              <>
                <h4 className="menu-label">Invitaciones pendientes</h4>
                {sent.map((inv) => (
                  <div key={inv.id} className="org-person">
                    <span className="avatar avatar-small" aria-hidden="true">
                      ✉
                    </span>
                    <span className="org-row-text">
                      <span>{inv.email}</span>
                      <span className="muted">
                        Invitación como {roleLabel(inv.role)} · enviada {formatRelative(inv.createdAt, Date.now(), "days")}
                      </span>
                    </span>
                    <span className="muted">{roleLabel(inv.role)}</span>
                    <button
                      type="button"
                      className="btn btn-small"
                      onClick={() =>
                        void org()
                          .declineInvite(inv.id)
                          .then(reload, (err: unknown) => setPageError(describeFailure(err, IN_ORGANIZATION)))
                      }
                    >
                      Retirar
                    </button>
                  </div>
                ))}
              </>
            ) : null
          ) : (
            <p className="settings-note">
              {LOCK} Solo los administradores pueden invitar personas o cambiar roles.
            </p>
          )}
        </div>
      ) : (
        <div className="orgs-block">
          <p className="settings-note">
            {LOCK}{" "}
            {admin
              ? "Para compartir algo nuevo, abre Skills o Servidores MCP y elige «Compartir con la organización…». Nunca se comparten llaves ni cuentas."
              : `Lo que comparte ${current.name} te llega automáticamente. Solo sus administradores pueden cambiarlo.`}
          </p>
          {(
            [
              ["Skills", skills],
              ["Servidores MCP", servers],
            ] as const
          ).map(([title, items]) => (
            <div key={title} className="orgs-block">
              <h4 className="menu-label">
                {title} {items.length}
              </h4>
              {items.length === 0 ? <p className="muted">{admin ? "Todavía no compartes ninguno." : "No comparte ninguno."}</p> : null}
              {items.map((item) => (
                <SharedRow
                  key={item.id}
                  item={item}
                  admin={admin}
                  publisher={people?.find((p) => p.userId === item.by)?.name ?? null}
                  onRemove={async () => {
                    try {
                      await org().unshare(item.kind, item.id);
                      await refreshOrganizations(userId);
                    } catch (err) {
                      setPageError(describeFailure(err, IN_ORGANIZATION));
                    }
                  }}
                />
              ))}
            </div>
          ))}
        </div>
      )}

      {dialog === "invite" ? (
        <InviteDialog
          org={current}
          people={people ?? []}
          sent={sent}
          onClose={() => setDialog(null)}
          onSent={async () => {
            setDialog(null);
            setTab("members");
            await reload();
          }}
        />
      ) : null}
      {dialog === "leave" ? (
        <LeaveDialog
          org={current}
          alone={(people?.length ?? 0) <= 1}
          onClose={() => setDialog(null)}
          onLeave={async () => {
            try {
              await org().removeMember(current.id, userId);
              props.onBack();
              await refreshOrganizations(userId);
            } catch (err) {
              setDialog(null);
              setPageError(describeFailure(err, { action: "salir" }));
            }
          }}
        />
      ) : null}
    </div>
  );
}


function PersonRow(props: {
  person: Person;
  manage: boolean;
  busy: boolean;
  error: string | null;
  onRole: (role: OrgRole) => void;
  onRemove: () => void;
}) {
  const { person } = props;
  const [asking, setAsking] = useState(false);
  const firstWord = (person.name || person.email).trim().split(/\s+/)[0] ?? "";
  return (
    <div className="org-person-wrap">
      <div className="org-person">
        <span className="avatar avatar-small" aria-hidden="true">
          {personInitials(person.name, person.email)}
        </span>
        <span className="org-row-text">
          <span>
            {person.name}
            {person.isMe ? <span className="muted"> tú</span> : null}
          </span>
          <span className="muted">{person.email}</span>
        </span>
        {asking ? (
          <span className="org-actions">
            <span>¿Quitar a {firstWord}?</span>
            <button type="button" className="btn btn-small" onClick={() => setAsking(false)}>
              Cancelar
            </button>
            <button
              type="button"
              className="btn btn-small btn-danger"
              onClick={() => {
                setAsking(false);
                props.onRemove();
              }}
            >
              Quitar
            </button>
          </span>
        ) : props.manage ? (
          <span className="org-actions">
            <select
              className="settings-input"
              aria-label="Rol"
              value={person.role}
              disabled={props.busy}
              onChange={(e) => props.onRole(e.target.value as OrgRole)}
            >
              <option value="member">Miembro</option>
              <option value="admin">Administrador</option>
            </select>
            {person.isMe ? null : (
              <button type="button" className="btn btn-small" disabled={props.busy} onClick={() => setAsking(true)}>
                Quitar
              </button>
            )}
          </span>
        ) : (
          <span className="muted">{roleLabel(person.role)}</span>
        )}
      </div>
      {props.error ? (
        <p className="card-error" role="alert">
          <IconWarning /> {props.error}
        </p>
      ) : null}
    </div>
  );
}


function LeaveDialog({ org: current, alone, onClose, onLeave }: { org: OrgSummary; alone: boolean; onClose: () => void; onLeave: () => Promise<void> }) {
  const [busy, setBusy] = useState(false);
  return (
    <OrgDialog
      title={`¿Salir de ${current.name}?`}
      description={
        alone
          ? "Eres la única persona aquí: al salir, la organización y todo lo que comparte se borran."
          : "Dejarás de recibir sus skills, servidores y conectores. Las llaves que pusiste para ellos se quedan en este equipo hasta que los quites."
      }
      onClose={onClose}
      footer={
        <>
          <button type="button" className="btn" onClick={onClose}>
            Cancelar
          </button>
          <button
            type="button"
            className="btn btn-danger"
            disabled={busy}
            onClick={() => {
              setBusy(true);
              void onLeave().finally(() => setBusy(false));
            }}
          >
            {busy ? "Saliendo…" : "Salir"}
          </button>
        </>
      }
    />
  );
}
