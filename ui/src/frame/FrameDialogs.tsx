/**
 * Dialogs the frame opens above everything: adding an account, the account
 * error card after a failed switch, where the data lives, a private result,
 * and an agent's sign-in and install (the command palette is PaletteBox.tsx).
 */
import { Suspense, useSyncExternalStore } from "react";
import { BackendChooser } from "../account/BackendChooser";
import { AgentSignInDialog } from "../agents/AgentSignInDialog";
import { identityKey } from "../base/identity";
import { Modal } from "../base/Modal";
import { InstallDialog } from "../setup/InstallDialog";
import type { Frame } from "./frame";
import { useFrame, useDialogs } from "./FrameContext";
import { AccountScreen, Markdown } from "./lazyScreens";

export function AddAccountDialog() {
  const frame = useFrame();
  const accounts = useSyncExternalStore(frame.accounts.subscribe, frame.accounts.getSnapshot);
  const device = useSyncExternalStore(frame.gate.subscribe, frame.gate.getSnapshot).account?.device ?? null;
  if (!accounts.adding) return null;
  const signedIn = async () => {
    await frame.accounts.completeAddAccount();
    frame.navigation.openScreen("work");
  };
  const close = () => frame.accounts.closeAddAccount();
  return (
    <Modal label="Añadir otra cuenta" onClose={close} className="accounts-dialog">
      {accounts.updating ? <p className="muted">Actualizando cuentas…</p> : null}
      <Suspense fallback={null}>
        <AccountScreen
          calls={frame.gate.calls}
          device={device}
          onDone={signedIn}
          onCancel={close}
          beforeSignIn={() => frame.accounts.mayChange()}
          onAuthError={() => frame.gate.recoverFromAuthError()}
        />
      </Suspense>
    </Modal>
  );
}

export function AccountErrorCard() {
  const frame = useFrame();
  const card = useSyncExternalStore(frame.accounts.subscribe, frame.accounts.getSnapshot).error;
  if (!card) return null;
  return (
    <div className="card account-error" role="alert">
      <p>{card.message}</p>
      <div className="row-actions">
        <button
          type="button"
          className="btn"
          onClick={() => {
            frame.accounts.closeError();
            void frame.accounts.forgetAccount(card.userId);
          }}
        >
          Olvidar
        </button>
        {card.reenter ? (
          <button
            type="button"
            className="btn btn-primary"
            onClick={() => {
              frame.accounts.closeError();
              frame.accounts.openAddAccount();
            }}
          >
            Entrar de nuevo
          </button>
        ) : null}
        <button type="button" className="btn btn-ghost" onClick={() => frame.accounts.closeError()}>
          Cerrar
        </button>
      </div>
    </div>
  );
}

/** The backend chooser where settings cannot open (the account screen, the local-mode banner). */
export function DataLocationDialog() {
  const frame = useFrame();
  const state = useDialogs();
  if (!state.dataLocationOpen) return null;
  const close = () => frame.dialogs.openDataLocation(false);
  return (
    <Modal label="Dónde se guardan tus datos" onClose={close}>
      <header className="dialog-head">
        <div>
          <h2 className="dialog-title">Dónde se guardan tus datos</h2>
          <p className="muted">Nube de Savrun o Supabase local</p>
        </div>
        <button type="button" className="icon-btn" aria-label="Cerrar" onClick={close}>
          ✕
        </button>
      </header>
      <BackendChooser busy={false} calls={frame.gate.calls} startOnLocal={state.dataLocationOnLocal} />
    </Modal>
  );
}

/** A private result of the account, opened from search or the palette. */
export function PrivateResultDialog() {
  const frame = useFrame();
  const result = useDialogs().privateResult;
  if (!result) return null;
  const close = () => frame.dialogs.closePrivateResult();
  return (
    <Modal label={result.title} onClose={close} className="private-result">
      <header className="dialog-head">
        <div>
          <h2 className="dialog-title">{result.title}</h2>
          <p className="muted">Resultado privado de tu cuenta</p>
        </div>
      </header>
      {result.error ? (
        <p role="alert">{result.error}</p>
      ) : result.text === null ? (
        <p className="muted">Cargando…</p>
      ) : (
        <div className="private-result-text">
          <Suspense fallback={<p className="muted">Cargando…</p>}>
            <Markdown text={result.text} />
          </Suspense>
        </div>
      )}
      <div className="row-actions">
        <button type="button" className="btn" onClick={close}>
          Cerrar
        </button>
      </div>
    </Modal>
  );
}

/** The sign-in and install dialogs of the current account, over every screen. */
export function SetupDialogs({ frame }: { frame: Frame }) {
  const flows = useSyncExternalStore(frame.signIn.subscribe, frame.signIn.getSnapshot);
  const identity = frame.gate.currentIdentity;
  if (!identity) return null;
  const presence = frame.jobs ?? { dialogOpen: false };
  const installing = flows.installing && frame.signIn.installStillValid() ? flows.installing : null;
  return (
    <>
      {flows.signingIn ? (
        <AgentSignInDialog
          key={`${identityKey(identity)}:${flows.signingIn}`}
          calls={frame.gate.calls}
          agent={flows.signingIn}
          identity={identity}
          openLink={(url) => frame.notices.openExternal(url)}
          presence={presence}
          onClose={() => frame.signIn.closeSignIn(flows.signingIn!)}
        />
      ) : null}
      {installing ? (
        <InstallDialog
          key={`${installing.owner}:${installing.agent}:${installing.takeOvers}`}
          calls={frame.gate.calls}
          agent={installing.agent}
          identity={identity}
          presence={presence}
          onClose={(signIn) => void frame.signIn.closeInstall(signIn)}
        />
      ) : null}
    </>
  );
}
