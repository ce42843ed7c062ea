/**
 * The sign-in screen's state and actions: the mode (password, registration,
 * code), the fields and their checks, one action at a time (a guarded one
 * may be refused by the frame first), the accounts saved on this machine and
 * the ones remembered here, and the local backend's limits.
 */
import { useEffect, useRef, useState, type FormEvent } from "react";
import type { Door } from "../ipc/accountCalls";
import type { AccountUser } from "../session/accountStatus";
import type { RememberedAccount } from "./accountSwitch";
import {
  accountErrorText,
  needsSignInAgain,
  OAUTH_CANCELLED,
  oauthSignIn,
  remember,
  rememberedHere,
  setOrigin,
  signIn,
  switchAccount,
  verifyCode,
  type RememberedHere,
} from "./accounts";

export type AccountMode = "login" | "register" | "code";
export type Busy = "form" | "google" | "github" | null;
export type FieldErrors = Partial<Record<"name" | "email" | "pass" | "code", string>>;

export interface AccountScreenProps {
  /** The door; the account's commands go unbound (no account is signed in yet). */
  calls: Door;
  device: { name: string } | null;
  onDone: (user: AccountUser) => Promise<void> | void;
  onCancel?: () => void;
  initialEmail?: string;
  beforeSignIn?: () => Promise<boolean>;
  onAuthError?: () => Promise<void>;
  onUseLocal?: () => void;
}

const EMAIL_SHAPE = /^[^@\s]+@[^@\s]+\.[^@\s]+$/;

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

/** The screen's state and what its buttons do. */
export function useSignInFlow(props: AccountScreenProps) {
  const { calls } = props;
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
    calls.call("backend_status", {}, { unbound: true }).then(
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
      calls.call("account_list", {}, { unbound: true }).then(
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
    runAction(provider, async () => finish(await oauthSignIn(calls, provider)), true);

  const continueAs = (account: RememberedAccount) =>
    runAction(
      "form",
      async () => {
        clearMessages();
        setFailedAccount(null);
        await finish(await switchAccount(calls, account.id));
      },
      true,
      () => setFailedAccount(account),
    );

  const forget = (account: RememberedAccount) =>
    runAction(
      "form",
      async () => {
        await calls.call("account_forget", { userId: account.id }, { unbound: true });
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
        await calls.call("account_send_code", { email: email.trim() }, { unbound: true });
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
      void runAction("form", async () => finish(await signIn(calls, address, password)), true);
    } else if (mode === "register") {
      void runAction(
        "form",
        async () => {
          const answer = await calls.call("account_sign_up", { email: address, password, name: name.trim() }, { unbound: true });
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
      void runAction("form", async () => finish(await verifyCode(calls, address, code.replace(/\s/g, ""), registration)), true);
    } else {
      void runAction(
        "form",
        async () => {
          await calls.call("account_send_code", { email: address }, { unbound: true });
          setCodeSent(true);
          setNotice(`Te mandamos un código a ${address} (revisa también spam).`);
        },
        false,
      );
    }
  };

  const cancelOauth = async () => {
    try {
      await calls.call("account_cancel_oauth", {}, { unbound: true });
    } catch (err) {
      setError({ text: accountErrorText(err), reenter: false });
    }
  };

  const cancelDialog = async () => {
    if (busy === "google" || busy === "github") {
      try {
        await calls.call("account_cancel_oauth", {}, { unbound: true });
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

  return {
    dialog,
    mode,
    setMode,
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
    registration,
    setRegistration,
    showPassword,
    setShowPassword,
    rememberHere,
    setRememberHere,
    busy,
    setBusy,
    fieldErrors,
    setFieldErrors,
    error,
    setError,
    notice,
    setNotice,
    savedAccounts,
    setSavedAccounts,
    failedAccount,
    setFailedAccount,
    localMode,
    setLocalMode,
    remembered,
    setRemembered,
    clearMessages,
    runAction,
    finish,
    changeMode,
    oauth,
    continueAs,
    forget,
    resend,
    check,
    submit,
    cancelOauth,
    cancelDialog,
    deviceName,
    saved,
    savedEmails,
    rememberedShown,
    disabled,
    title,
    subtitle,
    strength,
    submitLabel,
    oauthRunning,
  };
}

export type SignInFlow = ReturnType<typeof useSignInFlow>;
