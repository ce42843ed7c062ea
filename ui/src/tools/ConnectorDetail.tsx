/** A connector's OAuth row: connect in the browser, the expired session, the connection and its test. */
import { asksToSignInAgain } from "../orchestration/signInHint";
import type { Connector, OAuthStatus, ServerEntry } from "./entries";
import type { Busy } from "./ToolsDetail";

export function ConnectorDetail(props: {
  connector: Connector;
  entry: ServerEntry | null;
  status: OAuthStatus | undefined;
  error: string | undefined;
  busy: Busy;
  onConnect: () => void;
  onCancel: () => void;
  onDisconnect: () => void;
  onTest: () => void;
}) {
  const c = props.connector;
  const connected = props.status?.connected === true;
  const expired = props.status !== undefined && !connected && props.entry !== null;
  const connecting = props.busy?.kind === "connect" && props.busy.name === c.id;
  const testing = props.busy?.kind === "connector-test" && props.busy.name === c.id;
  return (
    <>
      {props.error ? (
        <p className="card-error" role="alert">
          {props.error}{" "}
          {connected && asksToSignInAgain(props.error) ? (
            <button type="button" className="link-btn" disabled={props.busy !== null} onClick={props.onConnect}>
              Reconectar
            </button>
          ) : null}
        </p>
      ) : null}
      {connecting ? (
        <div className="card" role="status">
          <p>Se abrió tu navegador: entra con tu cuenta de {c.vendor}, elige el sitio y acepta. Savrun espera hasta 5 minutos.</p>
          <button type="button" className="btn" onClick={props.onCancel}>
            Cancelar
          </button>
        </div>
      ) : null}
      {expired ? (
        <div className="card-warning tools-banner">
          <b>Tu sesión de {c.name} venció</b>
          <p>Vuelve a iniciar sesión en el navegador. Tu configuración no cambia.</p>
          <button type="button" className="btn btn-primary" disabled={props.busy !== null} onClick={props.onConnect}>
            Reconectar
          </button>
        </div>
      ) : null}
      {!connected && !expired ? (
        <div className="tools-dashed">
          <b>{c.name} no está conectado</b>
          <p className="muted">{c.description}</p>
          <button type="button" className="btn btn-primary" disabled={props.status === undefined || props.busy !== null} onClick={props.onConnect}>
            Conectar {c.name}
          </button>
        </div>
      ) : null}
      {connected || expired ? (
        <div className="card">
          <h4 className="card-title">Conexión</h4>
          <dl className="tools-rows-dl">
            <dt>Acceso</dt>
            <dd>
              Guardado en el llavero de tu cuenta de Savrun{connected && props.status?.renewable ? " · se renueva solo" : ""}{" "}
              {connected ? (
                <button type="button" className="btn btn-small" disabled={props.busy !== null} onClick={props.onDisconnect}>
                  Desconectar
                </button>
              ) : null}
            </dd>
            {connected ? (
              <>
                <dt>Estado</dt>
                <dd>
                  {props.entry ? `${props.entry.toolList.length} herramientas disponibles` : "Aún sin probar"}{" "}
                  <button type="button" className="btn btn-small" disabled={props.busy !== null} onClick={props.onTest}>
                    {testing ? "Probando…" : "Probar"}
                  </button>
                </dd>
              </>
            ) : null}
          </dl>
        </div>
      ) : null}
    </>
  );
}
