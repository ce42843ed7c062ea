/** The start gate's own screens: spinner, connection problem and database help. */
import { describeFailure } from "../base/errors";
import { translate } from "../base/i18n";
import { ProductMark } from "../base/ProductMark";
import type { DbStatus } from "../session/dbStatus";
import { useAction } from "../base/useAction";

export function StartupSpinner({ text }: { text: string }) {
  return (
    <div className="gate gate-center" role="status" aria-live="polite">
      <div className="spinner" aria-hidden="true" />
      <p className="gate-muted">{text}</p>
    </div>
  );
}

export function ConnectionProblem(props: { local: boolean; detail: string | null; onRetry: () => Promise<unknown> | void }) {
  const [retry, running] = useAction(props.onRetry);
  const title = translate(props.local ? "startup.conexionLocalTitulo" : "startup.conexionNubeTitulo");
  const help = translate(props.local ? "startup.conexionLocalAyuda" : "startup.conexionNubeAyuda");
  return (
    <div className="gate gate-center" role="alert">
      <ProductMark size={44} />
      <h1 className="gate-title">{title}</h1>
      <p className="gate-muted gate-narrow">{help}</p>
      {props.detail ? <p className="gate-detail">{props.detail}</p> : null}
      <button type="button" className="btn btn-primary" onClick={retry} disabled={running}>
        {translate("common.reintentar")}
      </button>
    </div>
  );
}

/** `onChooseBackend`: the way to the backend chooser, for a user who has no hosted project to name. */
export function DatabaseHelp(props: {
  status: DbStatus;
  notConfigured: boolean;
  onRetry: () => Promise<unknown> | void;
  onChooseBackend: () => void;
}) {
  const [retry, running] = useAction(props.onRetry);
  const { status } = props;
  return (
    <div className="gate gate-center">
      <section className="card gate-card" aria-labelledby="db-help-title">
        <h1 id="db-help-title" className="gate-title">
          {translate("startup.baseTitulo")}
        </h1>
        <p className="gate-muted">{translate("startup.baseAyuda")}</p>
        {status.error ? <p className="gate-error">{describeFailure(status.error)}</p> : null}
        <ol className="gate-steps">
          {props.notConfigured ? (
            <li>
              Esta versión de Savrun no trae una nube configurada. Para usar un proyecto tuyo de Supabase, compila Savrun con su
              dirección y su llave publicable (<code>SAVRUN_HOSTED_URL</code> y <code>SAVRUN_HOSTED_PUBLISHABLE_KEY</code>, como
              explica el README); o guarda tus datos en un Supabase local (abajo).
            </li>
          ) : null}
          <li>
            Abre el SQL Editor de tu proyecto en Supabase{status.host ? ` (${status.host})` : ""}
          </li>
          <li>
            Pega y ejecuta el contenido de <code>db/schema.sql</code>.
          </li>
          <li>Vuelve aquí y presiona Reintentar.</li>
        </ol>
        <p className="gate-muted">
          También puedes guardar tus datos en un Supabase de este equipo («Supabase local»): Savrun lo crea con Docker, o
          conectas uno que ya tengas con su dirección y su llave publicable.
        </p>
        <div className="gate-actions">
          <button type="button" className="btn" onClick={props.onChooseBackend}>
            Elegir dónde se guardan tus datos
          </button>
          <button type="button" className="btn btn-primary" onClick={retry} disabled={running}>
            {translate("common.reintentar")}
          </button>
        </div>
      </section>
    </div>
  );
}
