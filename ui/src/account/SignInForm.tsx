/** The ways in: Google, GitHub or a code, and the e-mail form with its fields, checks, switches, notices and failures. */
import { cloneElement, useId, type ReactElement, type ReactNode } from "react";
import type { SignInFlow } from "./signInFlow";

const STRENGTH_LABELS = ["", "Débil", "Regular", "Buena", "Fuerte"];
const PROVIDER_NAMES = { google: "Google", github: "GitHub" } as const;

export function SignInForm({ flow }: { flow: SignInFlow }) {
  const {
    mode,
    name,
    setName,
    email,
    setEmail,
    password,
    setPassword,
    code,
    setCode,
    codeSent,
    setCodeSent,
    setRegistration,
    showPassword,
    setShowPassword,
    rememberHere,
    setRememberHere,
    fieldErrors,
    error,
    notice,
    setNotice,
    failedAccount,
    localMode,
    clearMessages,
    changeMode,
    oauth,
    forget,
    resend,
    submit,
    cancelOauth,
    disabled,
    strength,
    submitLabel,
    oauthRunning,
  } = flow;
  return (
    <>
      {localMode ? (
        <p className="note">
          <strong>Modo local.</strong> Este es un Supabase de tu equipo: crea una cuenta con correo y contraseña (no hace falta confirmar el
          correo). Google, GitHub y los códigos por correo no están disponibles aquí.
        </p>
      ) : oauthRunning ? (
        <p className="muted">
          Termina de entrar con {PROVIDER_NAMES[oauthRunning]} en el navegador…{" "}
          <button type="button" className="link-btn" onClick={() => void cancelOauth()}>
            Cancelar
          </button>
        </p>
      ) : (
        <>
          <div className="row-actions account-providers">
            <button type="button" className="btn" disabled={disabled} onClick={() => void oauth("google")}>
              Google
            </button>
            <button type="button" className="btn" disabled={disabled} onClick={() => void oauth("github")}>
              GitHub
            </button>
            <button
              type="button"
              className="btn"
              aria-pressed={mode === "code"}
              disabled={disabled}
              onClick={() => changeMode(mode === "code" ? "login" : "code")}
            >
              Código
            </button>
          </div>
          <p className="account-separator muted">o con tu correo</p>
        </>
      )}

      <form className="account-form" noValidate onSubmit={submit}>
        {mode === "register" ? (
          <Field label="Nombre" error={fieldErrors.name}>
            <input
              type="text"
              value={name}
              placeholder="Ana María López"
              disabled={disabled}
              onChange={(e) => {
                setName(e.currentTarget.value);
                clearMessages();
              }}
            />
          </Field>
        ) : null}
        <Field label="Correo" error={fieldErrors.email}>
          <input
            type="email"
            value={email}
            placeholder="ana@ejemplo.com"
            autoComplete="email"
            disabled={disabled}
            onChange={(e) => {
              setEmail(e.currentTarget.value);
              setCodeSent(false);
              setRegistration(null);
              clearMessages();
            }}
          />
        </Field>
        {mode === "code" && codeSent ? (
          <Field label="Código" error={fieldErrors.code}>
            <input
              type="text"
              inputMode="numeric"
              autoComplete="one-time-code"
              placeholder="123456"
              value={code}
              disabled={disabled}
              onChange={(e) => {
                setCode(e.currentTarget.value.replace(/[^\d\s]/g, ""));
                clearMessages();
              }}
            />
          </Field>
        ) : null}
        {mode !== "code" ? (
          <Field
            label="Contraseña"
            error={fieldErrors.pass}
            beside={
              mode === "login" && !localMode ? (
                <button
                  type="button"
                  className="link-btn"
                  disabled={disabled}
                  onClick={() => {
                    changeMode("code");
                    setNotice("Te mandamos un código para entrar; después cambia tu contraseña en Configuración → General → Cuenta.");
                  }}
                >
                  ¿La olvidaste?
                </button>
              ) : mode === "register" ? (
                <button type="button" className="link-btn" onClick={() => setShowPassword((s) => !s)}>
                  {showPassword ? "Ocultar" : "Mostrar"}
                </button>
              ) : null
            }
          >
            <input
              type={showPassword ? "text" : "password"}
              value={password}
              placeholder={mode === "register" ? "Mínimo 8 caracteres" : "••••••••"}
              autoComplete={mode === "register" ? "new-password" : "current-password"}
              disabled={disabled}
              onChange={(e) => {
                setPassword(e.currentTarget.value);
                clearMessages();
              }}
            />
          </Field>
        ) : null}
        {mode === "register" ? (
          <div className="strength" aria-label={`Seguridad: ${STRENGTH_LABELS[strength] || "sin contraseña"}`}>
            {[1, 2, 3, 4].map((i) => (
              <span key={i} className={`strength-bar${i <= strength ? " strength-on" : ""}`} />
            ))}
            <span className="muted">{STRENGTH_LABELS[strength]}</span>
          </div>
        ) : null}
        {mode !== "register" ? (
          <div className="row-actions account-switches">
            <button
              type="button"
              role="switch"
              aria-checked={rememberHere}
              className="switch-line"
              disabled={disabled}
              onClick={() => setRememberHere((r) => !r)}
            >
              <span className="switch-mark" aria-hidden="true">
                {rememberHere ? "✓" : ""}
              </span>
              Recordar en este equipo
            </button>
            {mode === "login" ? (
              <button type="button" className="link-btn" onClick={() => setShowPassword((s) => !s)}>
                {showPassword ? "Ocultar" : "Mostrar"}
              </button>
            ) : null}
          </div>
        ) : null}
        {notice ? (
          <p className="muted" role="status">
            {notice}
          </p>
        ) : null}
        {error ? (
          <div className="account-error-line" role="alert">
            <p className="card-error">{localMode ? withoutCodes(error.text) : error.text}</p>
            {failedAccount ? (
              <div className="row-actions">
                <button type="button" className="btn btn-small" disabled={disabled} onClick={() => void forget(failedAccount)}>
                  Olvidar
                </button>
                {error.reenter ? (
                  <button
                    type="button"
                    className="btn btn-small btn-primary"
                    disabled={disabled}
                    onClick={() => {
                      const again = failedAccount.email ?? "";
                      changeMode("login");
                      setEmail(again);
                      setPassword("");
                    }}
                  >
                    Entrar de nuevo
                  </button>
                ) : null}
              </div>
            ) : null}
          </div>
        ) : null}
        <button type="submit" className="btn btn-primary" disabled={disabled}>
          {submitLabel}
        </button>
        {mode === "code" && codeSent ? (
          <button type="button" className="link-btn" disabled={disabled} onClick={() => void resend()}>
            Reenviar código
          </button>
        ) : null}
      </form>
    </>
  );
}

function Field(props: { label: string; error?: string; beside?: ReactNode; children: ReactElement<{ id?: string }> }) {
  const id = useId();
  return (
    <div className="field">
      <span className="field-label-row">
        <label className="field-label" htmlFor={id}>
          {props.label}
        </label>
        {props.beside}
      </span>
      {cloneElement(props.children, { id })}
      {props.error ? <span className="card-error field-error">{props.error}</span> : null}
    </div>
  );
}

/** A local backend sends no e-mail: a message must not offer the codes the note above says are not available here. */
function withoutCodes(text: string): string {
  return text.replace(/ o con un código$/, "").replace(/ \(o entra con un código\)$/, "");
}
