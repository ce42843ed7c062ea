/**
 * Signing in: by password, by a code e-mailed to the user, with Google or
 * GitHub; creating an account (with its code step when the backend wants
 * the e-mail confirmed); continuing as an account saved on this machine, or
 * forgetting one. Shown full-window while nobody is signed in, and inside
 * the dialog that adds another account (which passes onCancel).
 */
import { cloneElement, useEffect, useId, useRef, useState, type FormEvent, type ReactElement, type ReactNode } from "react";
import { initials, shortDateTime } from "../base/format";
import { ProductMark } from "../base/ProductMark";
import type { AccountUser } from "../session/accountStatus";
import type { RememberedAccount } from "./accountSwitch";
import {
  accountErrorText,
  forgetRemembered,
  needsSignInAgain,
  OAUTH_CANCELLED,
  remember,
  rememberedHere,
  setOrigin,
  type AccountApi,
  type RememberedHere,
} from "./accounts";
import type { BackendApi } from "./backendChoice";

export type AccountMode = "login" | "register" | "code";
type Busy = "form" | "google" | "github" | null;
type FieldErrors = Partial<Record<"name" | "email" | "pass" | "code", string>>;

export interface AccountScreenProps {
  api: AccountApi;
  backend: Pick<BackendApi, "status">;
  device: { name: string } | null;
  onDone: (user: AccountUser) => Promise<void> | void;
  onCancel?: () => void;
  initialEmail?: string;
  beforeSignIn?: () => Promise<boolean>;
  onAuthError?: () => Promise<void>;
  onUseLocal?: () => void;
}

const EMAIL_SHAPE = /^[^@\s]+@[^@\s]+\.[^@\s]+$/;
const STRENGTH_LABELS = ["", "Débil", "Regular", "Buena", "Fuerte"];
const PROVIDER_NAMES = { google: "Google", github: "GitHub" } as const;

/** 0 for nothing typed; a point each for 8 and 12 characters, both cases, and a digit or symbol. */
export function passwordStrength(password: string): number {
  if (password === "") return 0;
  let score = 0;
  if (password.length >= 8) score++;
  if (password.length >= 12) score++;
  if (/[A-Z]/.test(password) && /[a-z]/.test(password)) score++;
  if (/[0-9]|\W/.test(password)) score++;
  return Math.min(score, 4);
}

export function AccountScreen(props: AccountScreenProps) {
  const { api } = props;
  const dialog = props.onCancel !== undefined;
  const [mode, setMode] = useState<AccountMode>("login");
  const [name, setName] = useState("");
  const [email, setEmail] = useState(() => props.initialEmail ?? rememberedHere()[0]?.email ?? "");
  const [password, setPassword] = useState("");
  const [code, setCode] = useState("");
  const [codeSent, setCodeSent] = useState(false);
  const [registration, setRegistration] = useState<string | null>(null);
  const [showPassword, setShowPassword] = useState(false);
  const [rememberHere, setRememberHere] = useState(true);
  const [busy, setBusy] = useState<Busy>(null);
  const [fieldErrors, setFieldErrors] = useState<FieldErrors>({});
  const [error, setError] = useState<{ text: string; reenter: boolean } | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [savedAccounts, setSavedAccounts] = useState<RememberedAccount[]>([]);
  const [failedAccount, setFailedAccount] = useState<RememberedAccount | null>(null);
  const [localMode, setLocalMode] = useState(false);
  const [remembered, setRemembered] = useState<RememberedHere[]>(() => rememberedHere());
  const running = useRef(false);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    let live = true;
    props.backend.status().then(
      (status) => {
        if (!live || status.active !== "local") return;
        setLocalMode(true);
        setOrigin("local");
        const local = rememberedHere();
        setRemembered(local);
        setMode((m) => (m === "code" ? "login" : m === "login" && local.length === 0 ? "register" : m));
      },
      () => undefined,
    );
    if (!dialog) {
      api.listAccounts().then(
        (list) => live && setSavedAccounts(list),
        (err) => live && setError({ text: accountErrorText(err), reenter: false }),
      );
    }
    return () => {
      live = false;
      mounted.current = false;
    };
    // Asked once, when the screen opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const clearMessages = () => {
    setError(null);
    setNotice(null);
  };

  /** One action at a time; a guarded one may be refused by the frame first. */
  async function runAction(kind: Exclude<Busy, null>, work: () => Promise<void>, guarded: boolean, onFailure?: () => void) {
    if (running.current) return;
    running.current = true;
    try {
      if (guarded && props.beforeSignIn && !(await props.beforeSignIn())) return;
      setBusy(kind);
      clearMessages();
      try {
        await work();
      } catch (err) {
        if (guarded && props.onAuthError) await props.onAuthError();
        onFailure?.();
        const text = accountErrorText(err);
        if (mounted.current && text !== OAUTH_CANCELLED) setError({ text, reenter: needsSignInAgain(err) });
      }
    } finally {
      running.current = false;
      if (mounted.current) setBusy(null);
    }
  }

  async function finish(user: AccountUser) {
    remember(user, rememberHere);
    await props.onDone(user);
  }

  const changeMode = (next: AccountMode) => {
    setFieldErrors({});
    clearMessages();
    setFailedAccount(null);
    setShowPassword(false);
    if (mode === "code" && next !== "code") {
      setCodeSent(false);
      setRegistration(null);
    }
    setMode(next);
  };

  const oauth = (provider: "google" | "github") =>
    runAction(provider, async () => finish(await api.oauthSignIn(provider)), true);

  const continueAs = (account: RememberedAccount) =>
    runAction(
      "form",
      async () => {
        clearMessages();
        setFailedAccount(null);
        await finish(await api.switchAccount(account.id));
      },
      true,
      () => setFailedAccount(account),
    );

  const forget = (account: RememberedAccount) =>
    runAction(
      "form",
      async () => {
        await api.forgetAccount(account.id);
        setSavedAccounts((list) => list.filter((a) => a.id !== account.id));
        setFailedAccount(null);
        clearMessages();
      },
      false,
    );

  const resend = () =>
    runAction(
      "form",
      async () => {
        await api.sendCode(email.trim());
        setNotice("Te mandamos otro código.");
      },
      false,
    );

  function check(): FieldErrors {
    const errors: FieldErrors = {};
    if (mode === "register" && name.trim() === "") errors.name = "Escribe tu nombre.";
    if (!EMAIL_SHAPE.test(email.trim())) errors.email = "Correo no válido.";
    if (mode === "login" && password === "") errors.pass = "Escribe tu contraseña.";
    if (mode === "register" && password.length < 8) errors.pass = "Usa al menos 8 caracteres.";
    if (mode === "code" && codeSent && code.replace(/\s/g, "").length < 6) errors.code = "Escribe el código completo.";
    return errors;
  }

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    const errors = check();
    setFieldErrors(errors);
    if (Object.keys(errors).length > 0) return;
    const address = email.trim();
    if (mode === "login") {
      void runAction("form", async () => finish(await api.signIn(address, password)), true);
    } else if (mode === "register") {
      void runAction(
        "form",
        async () => {
          const answer = await api.signUp(address, password, name.trim());
          if (answer.user) return finish(answer.user);
          setRegistration(answer.registration);
          setMode("code");
          setCodeSent(true);
          setPassword("");
          setNotice(`Te mandamos un código a ${address}. Escríbelo aquí para activar tu cuenta con la contraseña que elegiste.`);
        },
        true,
      );
    } else if (codeSent) {
      void runAction("form", async () => finish(await api.verifyCode(address, code.replace(/\s/g, ""), registration)), true);
    } else {
      void runAction(
        "form",
        async () => {
          await api.sendCode(address);
          setCodeSent(true);
          setNotice(`Te mandamos un código a ${address} (revisa también spam).`);
        },
        false,
      );
    }
  };

  const cancelOauth = async () => {
    try {
      await api.cancelOauth();
    } catch (err) {
      setError({ text: accountErrorText(err), reenter: false });
    }
  };

  const cancelDialog = async () => {
    if (busy === "google" || busy === "github") {
      try {
        await api.cancelOauth();
      } catch {
        // Closing anyway.
      }
    }
    props.onCancel?.();
  };

  const deviceName = props.device?.name ?? "";
  const saved = !dialog && mode === "login" ? savedAccounts : [];
  const savedEmails = new Set(savedAccounts.map((a) => a.email ?? ""));
  const rememberedShown = mode === "login" ? remembered.filter((r) => !savedEmails.has(r.email)) : [];
  const disabled = busy !== null;
  const title =
    mode === "register" ? "Crea tu cuenta" : mode === "code" ? "Entra con un código" : dialog ? "Añadir otra cuenta" : "Inicia sesión";
  const subtitle =
    mode === "register"
      ? "Tus agentes, proyectos y memoria quedan separados de los de otros usuarios del equipo."
      : mode === "code"
        ? "Sin contraseña: te mandamos un código a tu correo. Sirve también si olvidaste la tuya."
        : savedAccounts.length > 0 || remembered.length > 0
          ? "Elige una cuenta de este equipo o entra con tu correo."
          : "Entra con tu cuenta o con tu correo.";
  const strength = passwordStrength(password);
  const submitLabel =
    busy === "form"
      ? mode === "register"
        ? "Creando cuenta…"
        : mode === "code" && !codeSent
          ? "Enviando…"
          : "Entrando…"
      : mode === "register"
        ? "Crear cuenta"
        : mode === "code"
          ? codeSent
            ? "Entrar"
            : "Enviarme un código"
          : "Iniciar sesión";
  const oauthRunning = busy === "google" || busy === "github" ? busy : null;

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
            <p className="card-error">{error.text}</p>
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
