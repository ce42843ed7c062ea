/** The accounts to continue with: the ones saved on this machine (continue or forget) and the ones remembered here (fill the e-mail, or remove). */
import { initials, shortDateTime } from "../base/format";
import { forgetRemembered, rememberedHere } from "./accounts";
import type { SignInFlow } from "./signInFlow";

export function AccountChoices({ flow }: { flow: SignInFlow }) {
  const {
    email,
    setEmail,
    setCodeSent,
    setRegistration,
    setRemembered,
    clearMessages,
    continueAs,
    forget,
    deviceName,
    saved,
    rememberedShown,
    disabled,
  } = flow;
  return (
    <>
      {saved.length > 0 ? (
        <div className="account-list">
          <span className="field-label">Continuar con una cuenta</span>
          {saved.map((a) => (
            <div key={a.id} className="account-row">
              <button type="button" className="account-choice" disabled={disabled} onClick={() => void continueAs(a)}>
                <span className="avatar" aria-hidden="true">
                  {initials(a.name ?? a.email ?? "")}
                </span>
                <span className="account-choice-text">
                  <span>Continuar como {a.name ?? a.email}</span>
                  <span className="muted">
                    {a.email ?? ""} · {deviceName}
                  </span>
                </span>
              </button>
              <button type="button" className="btn btn-ghost btn-small" disabled={disabled} onClick={() => void forget(a)}>
                Olvidar
              </button>
            </div>
          ))}
        </div>
      ) : null}

      {rememberedShown.length > 0 ? (
        <div className="account-list">
          <span className="field-label">Cuentas en este equipo</span>
          {rememberedShown.map((r) => (
            <div key={r.email} className="account-row">
              <button
                type="button"
                className="account-choice"
                aria-pressed={r.email === email}
                disabled={disabled}
                onClick={() => {
                  setEmail(r.email);
                  setCodeSent(false);
                  setRegistration(null);
                  clearMessages();
                }}
              >
                <span className="avatar" aria-hidden="true">
                  {initials(r.name)}
                </span>
                <span className="account-choice-text">
                  <span>{r.name}</span>
                  <span className="muted">
                    {r.email} · {deviceName}
                  </span>
                  {r.at ? <span className="muted">{shortDateTime(r.at)}</span> : null}
                </span>
              </button>
              <button
                type="button"
                className="icon-btn"
                title="Quitar de este equipo"
                aria-label="Quitar de este equipo"
                onClick={() => {
                  forgetRemembered(r.email);
                  setRemembered(rememberedHere());
                }}
              >
                ✕
              </button>
            </div>
          ))}
        </div>
      ) : null}
    </>
  );
}
