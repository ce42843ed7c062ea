/** The start gate's own screens: spinner, connection problem and database help. */
import { useLayoutEffect, useRef } from "react";
import { translate } from "../base/i18n";
import { ProductMark } from "../base/ProductMark";
import { useAction } from "../base/useAction";
import { databaseHelpView, type DatabaseHelpProps, type DatabaseHelpView } from "./databaseHelpView";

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

/** The database help's elements (`databaseHelpView.ts`), as the gate draws them before React has loaded. */
export function DatabaseHelp(props: DatabaseHelpProps) {
  const place = useRef<HTMLDivElement>(null);
  const view = useRef<DatabaseHelpView | null>(null);
  useLayoutEffect(() => {
    if (view.current) {
      view.current.update(props);
      return;
    }
    view.current = databaseHelpView(props);
    place.current?.replaceChildren(view.current.element);
  });
  return <div className="gate gate-center" ref={place} />;
}
