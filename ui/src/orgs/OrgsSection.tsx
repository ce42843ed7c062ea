/**
 * The settings section "Organizaciones": the user's organizations and the
 * invitations addressed to them, and creating one. An organization's page
 * is OrgPage.tsx, the invitations OrgInvitations.tsx, what it shares
 * OrgSharing.tsx.
 */
import { useEffect, useState } from "react";
import { describeFailure, IN_ORGANIZATION } from "../base/errors";
import { IconWarning } from "../base/icons";
import { roleLabel } from "../session/orgData";
import { memberCount, org, OrgFormDialog, OrgMark } from "./OrgParts";
import { InviteCard } from "./OrgInvitations";
import { OrgPage } from "./OrgPage";
import { refreshOrganizations, useOrganizations } from "../session/orgStore";
import "./orgs.css";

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
      setError(describeFailure(err, IN_ORGANIZATION));
      setBusy(false);
    }
  };
  return (
    <OrgFormDialog
      title="Crear organización"
      description="Podrás invitar a tu equipo en cuanto la crees."
      onClose={onClose}
      busy={busy}
      submitLabel="Crear"
      busyLabel="Creando…"
      onSubmit={() => void submit()}
      field={{ label: "Nombre", placeholder: "Por ejemplo, Pelmora", value: name, onChange: setName }}
      error={error}
    />
  );
}
