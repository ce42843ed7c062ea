/**
 * Signing in: by password, by a code e-mailed to the user, with Google or
 * GitHub; creating an account (with its code step when the backend wants
 * the e-mail confirmed); continuing as an account saved on this machine, or
 * forgetting one. Shown full-window while nobody is signed in, and inside
 * the dialog that adds another account (which passes onCancel).
 */
import { ProductMark } from "../base/ProductMark";
import { AccountChoices } from "./AccountChoices";
import { SignInForm } from "./SignInForm";
import { useSignInFlow, type AccountScreenProps } from "./signInFlow";

export { passwordStrength, type AccountMode, type AccountScreenProps } from "./signInFlow";

export function AccountScreen(props: AccountScreenProps) {
  const flow = useSignInFlow(props);
  const { dialog, title, subtitle, busy, cancelDialog, mode, disabled, changeMode, localMode } = flow;
  const body = (
    <section className={`account-screen${dialog ? " account-screen-dialog" : " card gate-card"}`} aria-labelledby="account-title">
      <header className="account-head">
        <ProductMark size={34} />
        <h1 id="account-title" className="gate-title">
          {title}
        </h1>
        <p className="gate-muted">{subtitle}</p>
      </header>

      {dialog ? (
        <button type="button" className="link-btn" disabled={busy === "form"} onClick={() => void cancelDialog()}>
          Cancelar
        </button>
      ) : null}

      <AccountChoices flow={flow} />

      <SignInForm flow={flow} />

      <p className="account-mode-switch muted">
        {mode === "register" ? "¿Ya tienes cuenta? " : mode === "code" ? "¿Prefieres tu contraseña? " : "¿Aún no tienes cuenta? "}
        <button type="button" className="link-btn" disabled={disabled} onClick={() => changeMode(mode === "login" ? "register" : "login")}>
          {mode === "login" ? "Crear cuenta" : "Iniciar sesión"}
        </button>
      </p>

      {props.onUseLocal && !localMode ? (
        <p className="muted">
          ¿Prefieres usarlo en tu equipo, sin cuenta en la nube?{" "}
          <button type="button" className="link-btn" onClick={props.onUseLocal}>
            Usar Supabase local
          </button>{" "}
          Necesita Docker; Savrun te guía para instalarlo.
        </p>
      ) : null}

      <p className="account-foot muted">
        Cada cuenta tiene sus propios proyectos, conversaciones y memoria; cada computadora ve solo sus proyectos.
      </p>
    </section>
  );
  return dialog ? body : <div className="gate gate-center">{body}</div>;
}
