/** Stand-in for the main screens (title bar, sidebar and work view) until the frame arrives. */
import type { AccountStatus } from "../account/accountStatus";
import { translate } from "./i18n";
import { ProductMark } from "./ProductMark";

export function MainScreens(props: {
  account: AccountStatus;
  userName: string;
  backendHost: string | null;
  setupCardOpen: boolean;
  onCloseSetupCard: () => void;
  onSignOut: () => void;
}) {
  return (
    <div className="main-placeholder">
      <header className="titlebar">
        <ProductMark size={20} />
        <span className="titlebar-title">Espacio de trabajo</span>
        <span className="titlebar-spacer" />
        <span className="gate-muted">{props.userName}</span>
        <button type="button" className="btn btn-ghost" onClick={props.onSignOut}>
          {translate("common.cerrarSesion")}
        </button>
      </header>
      <main className="main-body">
        <div className="placeholder">
          <p className="placeholder-tag">Próximamente</p>
          <p>
            Aquí estarán tus proyectos e hilos, la conversación con los agentes y sus resultados, con la barra lateral y
            la paleta de comandos.
          </p>
          <p className="gate-muted">
            Sesión: {props.account.user?.email ?? props.account.user?.id}
            {props.backendHost ? ` · ${props.backendHost}` : ""}
          </p>
        </div>
        {props.setupCardOpen ? (
          <aside className="card setup-card" aria-label="Preparación de agentes">
            <p>La preparación de tus agentes sigue en segundo plano.</p>
            <button type="button" className="btn btn-ghost" onClick={props.onCloseSetupCard}>
              {translate("common.cerrar")}
            </button>
          </aside>
        ) : null}
      </main>
    </div>
  );
}
