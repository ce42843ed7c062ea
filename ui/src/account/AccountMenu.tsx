/**
 * The account menu, opened from the account chip at the foot of the sidebar:
 * who is signed in, the theme, the remembered accounts to switch to, adding
 * an account, the entries that open settings at a tab, and signing out.
 */
import { useEffect, useRef, useState, useSyncExternalStore, type RefObject } from "react";
import type { AccountStatus } from "../session/accountStatus";
import type { RememberedAccount } from "./accountSwitch";
import { initials } from "../base/format";
import { useReadable } from "../base/frameHost";
import { useSession } from "../session/session";
import { AccountFaceBox } from "./accountFace";
import { insideProject, modifierName } from "../base/screens";
import { NewDot } from "../base/NewDot";
import { Slot } from "../base/slots";
import "./account.css";

declare module "../base/contribution" {
  interface Slots {
    /** The theme's choice in the account menu. */
    accountThemeChoice: Record<string, never>;
  }
}

export interface AccountMenuProps {
  account: AccountStatus;
  mac: boolean;
  chip: RefObject<HTMLElement | null>;
  /** The organizations have invitations or newly shared items. */
  orgsNews: boolean;
}

export function AccountMenu({ account, mac, chip, orgsNews }: AccountMenuProps) {
  const frame = AccountFaceBox.use();
  const session = useSession();
  const state = useReadable(frame.navigation);
  const settings = useSyncExternalStore(session.settings.subscribe, session.settings.getSnapshot);
  const menu = useRef<HTMLDivElement>(null);
  const [accounts, setAccounts] = useState<RememberedAccount[] | null>(null);

  const load = () => {
    setAccounts(null);
    frame.accounts.listAccounts().then(setAccounts, () => setAccounts([]));
  };

  useEffect(load, [frame]);

  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      const target = e.target as Node | null;
      if (menu.current?.contains(target) || chip.current?.contains(target)) return;
      frame.closeAccountMenu();
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [frame, chip]);

  const user = account.user;
  const others = (accounts ?? []).filter((a) => a.id !== user?.id);
  const entry = (label: string, tab: string, hint?: string, dot = false) => (
    <button type="button" role="menuitem" className="menu-item" onClick={() => frame.openSettings(tab)}>
      <span>{label}</span>
      {dot ? <NewDot /> : null}
      {hint ? <kbd className="menu-hint">{hint}</kbd> : null}
    </button>
  );

  return (
    <div ref={menu} className="card account-menu" role="menu" aria-label="Cuenta">
      <div className="account-menu-head">
        <span className="avatar" aria-hidden="true">
          {initials(settings.userName)}
        </span>
        <div className="account-menu-who">
          <strong>{user?.name || settings.userName}</strong>
          {user?.email ? <span className="muted">{user.email}</span> : null}
        </div>
      </div>

      <div className="menu-section">
        <span className="menu-label">Apariencia</span>
        <Slot name="accountThemeChoice" props={{}} />
      </div>

      <div className="menu-section">
        <span className="menu-label">Cambiar de cuenta</span>
        {accounts === null ? (
          <span className="muted">Buscando cuentas…</span>
        ) : (
          others.map((a) => (
            <div key={a.id} className="menu-account">
              <button type="button" role="menuitem" className="menu-item" onClick={() => void frame.accounts.switchAccount(a.id)}>
                <span className="avatar avatar-small" aria-hidden="true">
                  {initials(a.name || a.email || "")}
                </span>
                <span className="menu-account-text">{a.name || a.email || a.id}</span>
              </button>
              <button
                type="button"
                className="icon-btn"
                aria-label={`Olvidar la cuenta de ${a.email ?? a.name ?? a.id}`}
                title={`Olvidar la cuenta de ${a.email ?? a.name ?? a.id}`}
                onClick={() => void frame.accounts.forgetAccount(a.id).then(load)}
              >
                ✕
              </button>
            </div>
          ))
        )}
        <button type="button" role="menuitem" className="menu-item" onClick={() => frame.accounts.openAddAccount()}>
          Añadir otra cuenta
        </button>
      </div>

      <div className="menu-section">
        {entry("Configuración", "general", `${modifierName(mac)}+,`)}
        {insideProject(state.selection) ? entry("Ajustes del proyecto", "p_general") : null}
        {entry("Skills", "skills")}
        {entry("Conectores", "connectors")}
        {entry("Servidores MCP", "mcp")}
        {entry("Organizaciones", "orgs", undefined, orgsNews)}
        {entry("Uso y cuota", "usage")}
        {entry("Atajos de teclado", "keys")}
        {entry("Sistema y versión", "system")}
      </div>

      <div className="menu-section">
        <button type="button" role="menuitem" className="menu-item" onClick={() => void frame.signOut()}>
          Cerrar sesión
        </button>
      </div>
    </div>
  );
}
