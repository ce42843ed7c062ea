/** Invitations: one addressed to the user, and the dialog that sends them. */
import { useState } from "react";
import { describeFailure, IN_ORGANIZATION } from "../base/errors";
import "./orgs.css";
import {
  isValidInviteEmail,
  normalizeInviteEmail,
  roleLabel,
  type MyInvite,
  type OrgRole,
  type OrgSummary,
  type Person,
  type SentInvite,
} from "../session/orgData";
import { memberCount, org, OrgFormDialog, OrgMark } from "./OrgParts";

export function InviteCard({ invite, onAccepted, onDeclined }: { invite: MyInvite; onAccepted: () => Promise<void>; onDeclined: () => Promise<void> }) {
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
      setError(describeFailure(err, IN_ORGANIZATION));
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


export function InviteDialog(props: { org: OrgSummary; people: Person[]; sent: SentInvite[]; onClose: () => void; onSent: () => Promise<void> }) {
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
      setError(describeFailure(err, { org: current.name }));
      setBusy(false);
    }
  };
  return (
    <OrgFormDialog
      title={`Invitar a ${current.name}`}
      description="La persona verá la invitación en Savrun al entrar con ese correo (en Ajustes → Organizaciones)."
      onClose={props.onClose}
      busy={busy}
      submitLabel="Enviar invitación"
      busyLabel="Enviando…"
      onSubmit={() => void submit()}
      field={{ label: "Correo", type: "email", placeholder: "nombre@empresa.com", value: email, onChange: setEmail }}
      error={error}
    >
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
    </OrgFormDialog>
  );
}
