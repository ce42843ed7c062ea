/**
 * Dialogs the frame opens above everything: adding an account, the account
 * error card after a failed switch, and where the data lives (the command
 * palette is PaletteBox.tsx).
 */
import { useLayoutEffect, useRef, useSyncExternalStore, type ReactNode } from "react";
import { AccountScreen } from "../account/AccountScreen";
import { useFrame, useFrameState } from "./FrameContext";

/** A modal box over a shade; Escape or a press on the shade closes it, and the focus returns. */
export function Modal(props: { label: string; onClose: () => void; children: ReactNode; className?: string }) {
  const box = useRef<HTMLDivElement>(null);
  const { onClose } = props;
  useLayoutEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const first = box.current?.querySelector<HTMLElement>("[autofocus], input, button");
    (first ?? box.current)?.focus();
    return () => {
      if (before && before.isConnected) before.focus();
    };
  }, []);
  return (
    <div
      className="shade"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        ref={box}
        className={`card dialog ${props.className ?? ""}`}
        role="dialog"
        aria-modal="true"
        aria-label={props.label}
        tabIndex={-1}
        onKeyDown={(e) => {
          if (e.key === "Escape") {
            e.preventDefault();
            e.stopPropagation();
            onClose();
          }
        }}
      >
        {props.children}
      </div>
    </div>
  );
}

export function AddAccountDialog() {
  const frame = useFrame();
  const accounts = useSyncExternalStore(frame.accounts.subscribe, frame.accounts.getSnapshot);
  if (!accounts.adding) return null;
  const signedIn = async () => {
    await frame.accounts.completeAddAccount();
    frame.openScreen("work");
  };
  return (
    <Modal label="Añadir otra cuenta" onClose={() => frame.accounts.closeAddAccount()} className="accounts-dialog">
      <header className="dialog-head">
        <h2 className="dialog-title">Añadir otra cuenta</h2>
        <button type="button" className="icon-btn" aria-label="Cerrar" onClick={() => frame.accounts.closeAddAccount()}>
          ✕
        </button>
      </header>
      {accounts.updating ? <p className="muted">Actualizando cuentas…</p> : null}
      <AccountScreen onSignedIn={signedIn} />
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

/** Stand-in for the backend chooser until its screen arrives. */
export function DataLocationDialog() {
  const frame = useFrame();
  const state = useFrameState();
  if (!state.dataLocationOpen) return null;
  const close = () => frame.openDataLocation(false);
  return (
    <Modal label="Dónde se guardan tus datos" onClose={close}>
      <h2 className="dialog-title">Dónde se guardan tus datos</h2>
      <p className="muted">Nube de Savrun o Supabase local</p>
      <div className="placeholder">
        <p className="placeholder-tag">Próximamente</p>
        <p>Aquí podrás elegir entre la nube de Savrun y un Supabase local en este equipo.</p>
      </div>
      <div className="dialog-actions">
        <button type="button" className="btn" onClick={close}>
          Cerrar
        </button>
      </div>
    </Modal>
  );
}
