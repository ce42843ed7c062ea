/**
 * The block "Cuenta" at the top of the general settings: who is signed in,
 * this machine, the agents' sessions, the password and signing out.
 */
import { useState, type ReactNode } from "react";
import { describeFailure } from "../base/errors";
import { Row as SettingsRow } from "../base/SettingsRow";
import { SaveOrCancel } from "../base/SaveOrCancel";
import type { AccountStatus } from "../session/accountStatus";
import type { Door } from "../ipc/accountCalls";

/** A row of this section: the shared settings row with its value in the value column. */
function Row({ label, description, children }: { label: string; description?: string; children: ReactNode }) {
  return (
    <SettingsRow label={label} description={description}>
      <div className="settings-row-value">{children}</div>
    </SettingsRow>
  );
}

const PRINCIPAL_TEXT =
  "Claude y Codex usan sesiones propias de esta cuenta en este equipo (no las de la terminal ni las de otras apps): conéctalos en Agentes y modelos. Eres la cuenta principal del equipo, así que también usas Antigravity, cuya sesión es una sola por equipo.";
const OTHER_TEXT =
  "Claude y Codex usan sesiones propias de esta cuenta en este equipo: conéctalos con tus suscripciones en Agentes y modelos. Antigravity solo está disponible para la cuenta principal del equipo.";

export function AccountSettings(props: { status: AccountStatus; calls: Door; onSignOut: () => void }) {
  const { user, device, principal } = props.status;
  if (!user) return null;
  return (
    <section className="settings-block" aria-labelledby="account-block-title">
      <h3 id="account-block-title" className="card-title">
        Cuenta
      </h3>
      <p className="settings-note">Tus hilos, memoria y decisiones son de tu cuenta; cada computadora ve solo los proyectos que agregaste en ella.</p>
      <Row label="Correo">{user.email ?? ""}</Row>
      <Row label="UUID de Savrun" description="Identificador que debes compartir con la principal para recibir Antigravity en este equipo.">
        <code className="select-all">{user.id}</code>
      </Row>
      <Row label="Este equipo" description="Los proyectos que agregues aquí solo aparecen en esta computadora.">
        {device?.name ?? ""}
      </Row>
      <Row label="Sesiones de agentes" description={principal ? PRINCIPAL_TEXT : OTHER_TEXT}>
        Propias de esta cuenta
      </Row>
      <Row label="Contraseña" description="Si entraste con un código o con Google, aquí puedes ponerte una.">
        <PasswordEditor calls={props.calls} />
      </Row>
      <Row label="Cerrar sesión" description="Para entrar con otra cuenta. Tus datos se quedan en tu cuenta.">
        <button type="button" className="btn" onClick={props.onSignOut}>
          Cerrar sesión
        </button>
      </Row>
    </section>
  );
}

export function PasswordEditor({ calls }: { calls: Door }) {
  const [open, setOpen] = useState(false);
  const [text, setText] = useState("");
  const [saving, setSaving] = useState(false);
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);

  const save = async () => {
    setSaving(true);
    try {
      await calls.call("account_set_password", { password: text }, { unbound: true });
      setResult({ ok: true, text: "Contraseña actualizada" });
      setOpen(false);
      setText("");
    } catch (err) {
      setResult({ ok: false, text: describeFailure(err) });
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="password-editor">
      {open ? (
        <div className="row-actions">
          <input
            type="password"
            aria-label="Nueva contraseña"
            placeholder="Nueva (mín. 8)"
            autoComplete="new-password"
            autoFocus
            value={text}
            onChange={(e) => setText(e.currentTarget.value)}
          />
          <SaveOrCancel
            saving={saving}
            disabled={text.length < 8}
            onSave={() => void save()}
            onCancel={() => {
              setOpen(false);
              setText("");
            }}
          />
        </div>
      ) : (
        <button
          type="button"
          className="btn"
          onClick={() => {
            setOpen(true);
            setResult(null);
          }}
        >
          Cambiar contraseña
        </button>
      )}
      {result ? <p className={result.ok ? "muted" : "card-error"} role={result.ok ? "status" : "alert"}>{result.text}</p> : null}
    </div>
  );
}
