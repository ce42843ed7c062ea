/**
 * The settings section "Organizaciones": the user's organizations and the
 * invitations addressed to them, creating one, and the page of one
 * organization with its members, what it shares, renaming, roles,
 * invitations and leaving.
 */
import { useCallback, useEffect, useState } from "react";
import { agentName, isAgentId, agentEntry } from "../base/agentCatalog";
import { formatRelative } from "../base/format";
import { IconWarning } from "../base/icons";
import {
  isValidInviteEmail,
  normalizeInviteEmail,
  orgErrorText,
  roleLabel,
  type MyInvite,
  type OrgRole,
  type OrgSummary,
  type Person,
  type SentInvite,
  type SharedItem,
} from "./orgData";
import { memberCount, OrgDialog, OrgMark, personInitials } from "./OrgParts";
import { organizations, refreshOrganizations, useOrganizations } from "./orgStore";

export const ADMIN_NEEDED_TO_LEAVE = "Debe quedar al menos un administrador: nombra a otro antes de salir.";
export const ADMIN_NEEDED_FOR_ROLE = "Debe quedar al menos un administrador: nombra a otro antes de cambiar este rol.";

const org = () => organizations.calls;
const LOCK = "🔒";

export function OrgsSection({ userId }: { userId: string }) {
  const state = useOrganizations();
  const [openId, setOpenId] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);

  useEffect(() => {
    void refreshOrganizations(userId);
  }, [userId]);

  if (!state.data && !state.error) return <p className="muted">Cargando organizaciones…</p>;
  const orgs = state.data?.orgs ?? [];
  const open = openId ? orgs.find((o) => o.id === openId) : undefined;

  const createDialog = creating ? (
    <CreateDialog
      names={orgs.map((o) => o.name)}
      onClose={() => setCreating(false)}
      onCreated={async (id) => {
        setCreating(false);
        await refreshOrganizations(userId);
        setOpenId(id);
      }}
    />
  ) : null;

  if (open) {
    return (
      <>
        <OrgPage
          key={open.id}
          org={open}
          orgs={orgs}
          userId={userId}
          shared={(state.data?.shared ?? []).filter((i) => i.orgId === open.id)}
          onBack={() => setOpenId(null)}
          onOpen={setOpenId}
          onCreate={() => setCreating(true)}
        />
        {createDialog}
      </>
    );
  }

  return (
    <div className="orgs-section">
      <div className="orgs-head">
        <div>
          <h3 className="card-title">Organizaciones</h3>
          <p className="settings-row-description">
            Comparte skills, servidores MCP y conectores con tu equipo. Las llaves y cuentas de cada persona nunca se comparten.
          </p>
        </div>
        {orgs.length > 0 ? (
          <button type="button" className="btn" onClick={() => setCreating(true)}>
            Crear organización
          </button>
        ) : null}
      </div>
      {state.error ? (
        <p className="settings-banner org-error" role="alert">
          <IconWarning /> {state.error}
        </p>
      ) : null}
      {state.invites.length > 0 ? (
        <div className="orgs-block">
          <h4 className="menu-label">Invitaciones para ti</h4>
          {state.invites.map((inv) => (
            <InviteCard
              key={inv.id}
              invite={inv}
              onAccepted={async () => {
                await refreshOrganizations(userId);
                setOpenId(inv.orgId);
              }}
              onDeclined={() => refreshOrganizations(userId)}
            />
          ))}
        </div>
      ) : null}
      {orgs.length === 0 ? (
        <div className="placeholder">
          <p>
            <b>Aún no perteneces a ninguna organización</b>
          </p>
          <p>Crea una para compartir skills y herramientas con tu equipo. Si alguien te invita, la invitación aparecerá aquí.</p>
          <button type="button" className="btn btn-primary" onClick={() => setCreating(true)}>
            Crear organización
          </button>
        </div>
      ) : (
        <div className="orgs-block">
          <h4 className="menu-label">Tus organizaciones</h4>
          {orgs.map((o) => (
            <button key={o.id} type="button" className="org-row" onClick={() => setOpenId(o.id)}>
              <OrgMark org={o} />
              <span className="org-row-text">
                <b>{o.name}</b>
                <span className="muted">
                  {roleLabel(o.role)} · {memberCount(o.members)}
                </span>
              </span>
              {state.fresh.some((i) => i.orgId === o.id) ? <span className="badge org-new">Algo nuevo</span> : null}
            </button>
          ))}
        </div>
      )}
      {createDialog}
    </div>
  );
}

function InviteCard({ invite, onAccepted, onDeclined }: { invite: MyInvite; onAccepted: () => Promise<void>; onDeclined: () => Promise<void> }) {
  const [busy, setBusy] = useState<"accept" | "decline" | null>(null);
  const [error, setError] = useState<string | null>(null);
  const act = async (kind: "accept" | "decline") => {
    setBusy(kind);
    setError(null);
    try {
      if (kind === "accept") {
        await org().acceptInvite(invite.id);
        await onAccepted();
      } else {
        await org().declineInvite(invite.id);
        await onDeclined();
      }
    } catch (err) {
      setError(orgErrorText(err));
    } finally {
      setBusy(null);
    }
  };
  return (
    <div className="org-invite card" style={{ opacity: busy === "decline" ? 0.6 : 1 }}>
      <OrgMark org={{ color: invite.color, initial: ([...invite.orgName.trim()][0] ?? "?").toUpperCase() }} size={38} />
      <div className="org-row-text">
        <span>
          Te invitaron a <b>{invite.orgName}</b> como {roleLabel(invite.role)}
        </span>
        <span className="muted">
          Invitación de {invite.invitedBy || "un administrador"} · {memberCount(invite.members)}
        </span>
        {error ? <span className="card-error">{error}</span> : null}
      </div>
      {busy ? (
        <span className="muted">
          <span className="spinner" aria-hidden="true" /> {busy === "accept" ? "Uniéndote…" : "Rechazando…"}
        </span>
      ) : (
        <span className="org-actions">
          <button type="button" className="btn btn-small" onClick={() => void act("decline")}>
            Rechazar
          </button>
          <button type="button" className="btn btn-small btn-primary" onClick={() => void act("accept")}>
            Aceptar
          </button>
        </span>
      )}
    </div>
  );
}

function CreateDialog({ names, onClose, onCreated }: { names: string[]; onClose: () => void; onCreated: (id: string) => Promise<void> }) {
  const [name, setName] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const submit = async () => {
    if (busy) return;
    const trimmed = name.trim();
    if (trimmed === "") return setError("Escribe un nombre para tu organización.");
    if (names.some((n) => n.trim().toLowerCase() === trimmed.toLowerCase())) return setError("Ya perteneces a una organización con ese nombre.");
    setBusy(true);
    setError(null);
    try {
      const id = await org().createOrg(trimmed);
      await onCreated(id);
    } catch (err) {
      setError(orgErrorText(err));
      setBusy(false);
    }
  };
  return (
    <OrgDialog
      title="Crear organización"
      description="Podrás invitar a tu equipo en cuanto la crees."
      onClose={onClose}
      footer={
        <>
          <button type="button" className="btn" onClick={onClose}>
            Cancelar
          </button>
          <button type="button" className="btn btn-primary" disabled={busy} onClick={() => void submit()}>
            {busy ? "Creando…" : "Crear"}
          </button>
        </>
      }
    >
      <label className="field">
        <span>Nombre</span>
        <input
          className="settings-input"
          autoFocus
          placeholder="Por ejemplo, Pelmora"
          value={name}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") void submit();
          }}
        />
      </label>
      {error ? (
        <p className="card-error" role="alert">
          {error}
        </p>
      ) : null}
    </OrgDialog>
  );
}

type PageDialog = "invite" | "leave" | null;

function OrgPage(props: {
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
      setPageError(orgErrorText(err));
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
      setNameError(orgErrorText(err));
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
      setPersonError((e) => ({ ...e, [person.userId]: orgErrorText(err, { action: "cambiar este rol" }) }));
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
      setPersonError((e) => ({ ...e, [person.userId]: orgErrorText(err, { action: "quitar a esta persona" }) }));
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
                          .then(reload, (err: unknown) => setPageError(orgErrorText(err)))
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
                      setPageError(orgErrorText(err));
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
              setPageError(orgErrorText(err, { action: "salir" }));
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

function SharedRow({ item, admin, publisher, onRemove }: { item: SharedItem; admin: boolean; publisher: string | null; onRemove: () => Promise<void> }) {
  const [asking, setAsking] = useState(false);
  return (
    <div className="org-shared">
      <span aria-hidden="true">{item.kind === "skill" ? "📄" : "🔌"}</span>
      <span className="org-row-text">
        <b>{item.name}</b>
        {item.desc ? <span className="muted">{item.desc}</span> : null}
        <span className="org-chips">
          {item.agents.map((a) => (
            <span key={a} className="chip" style={isAgentId(a) ? { color: agentEntry(a).color } : undefined}>
              {agentName(a)}
            </span>
          ))}
          {publisher ? <span className="muted"> · Publicó {publisher}</span> : null}
        </span>
      </span>
      {admin ? (
        asking ? (
          <span className="org-actions">
            <span>Dejará de llegar a todos</span>
            <button type="button" className="btn btn-small" onClick={() => setAsking(false)}>
              Cancelar
            </button>
            <button
              type="button"
              className="btn btn-small btn-danger"
              onClick={() => {
                setAsking(false);
                void onRemove();
              }}
            >
              Quitar
            </button>
          </span>
        ) : (
          <button type="button" className="btn btn-small" onClick={() => setAsking(true)}>
            Quitar de la organización
          </button>
        )
      ) : (
        <span className="muted" title="Solo lectura: lo administran los administradores">
          {LOCK} Solo lectura
        </span>
      )}
    </div>
  );
}

function InviteDialog(props: { org: OrgSummary; people: Person[]; sent: SentInvite[]; onClose: () => void; onSent: () => Promise<void> }) {
  const { org: current } = props;
  const [email, setEmail] = useState("");
  const [role, setRole] = useState<OrgRole>("member");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const submit = async () => {
    if (busy) return;
    const address = normalizeInviteEmail(email);
    if (!isValidInviteEmail(address)) return setError("Revisa el correo: parece incompleto.");
    if (props.people.some((p) => p.email.toLowerCase() === address)) return setError(`Esa persona ya es miembro de ${current.name}.`);
    if (props.sent.some((i) => i.email.toLowerCase() === address)) return setError("Ya hay una invitación pendiente para ese correo.");
    setBusy(true);
    setError(null);
    try {
      await org().inviteToOrg(current.id, address, role);
      await props.onSent();
    } catch (err) {
      setError(orgErrorText(err, { org: current.name }));
      setBusy(false);
    }
  };
  return (
    <OrgDialog
      title={`Invitar a ${current.name}`}
      description="La persona verá la invitación en Savrun al entrar con ese correo (en Ajustes → Organizaciones)."
      onClose={props.onClose}
      footer={
        <>
          <button type="button" className="btn" onClick={props.onClose}>
            Cancelar
          </button>
          <button type="button" className="btn btn-primary" disabled={busy} onClick={() => void submit()}>
            {busy ? "Enviando…" : "Enviar invitación"}
          </button>
        </>
      }
    >
      <label className="field">
        <span>Correo</span>
        <input
          className="settings-input"
          type="email"
          autoFocus
          placeholder="nombre@empresa.com"
          value={email}
          onChange={(e) => setEmail(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") void submit();
          }}
        />
      </label>
      <div role="radiogroup" aria-label="Rol" className="org-roles">
        {(
          [
            ["member", "Miembro", "Usa lo que la organización comparte."],
            ["admin", "Administrador", "Además publica, invita y cambia roles."],
          ] as const
        ).map(([value, label, hint]) => (
          <label key={value} className="org-role-choice">
            <input type="radio" name="org-role" checked={role === value} onChange={() => setRole(value)} />
            <b>{label}</b> <span className="muted">{hint}</span>
          </label>
        ))}
      </div>
      {error ? (
        <p className="card-error" role="alert">
          {error}
        </p>
      ) : null}
    </OrgDialog>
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
