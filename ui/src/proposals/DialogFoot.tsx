import type { ReactNode } from "react";
import { translate } from "../base/i18n";

/**
 * A review dialog's foot: what the caller puts first (an option), the last
 * failure, "Cancelar" and the main action.
 */
export function DialogFoot(props: {
  children?: ReactNode;
  error: string | null;
  disabled: boolean;
  onClose: () => void;
  onConfirm: () => void;
  label: string;
}) {
  return (
    <div className="prop-dialog-foot">
      {props.children}
      {props.error ? <span className="error-line">{props.error}</span> : null}
      <button type="button" className="btn btn-ghost" onClick={props.onClose}>
        {translate("common.cancelar")}
      </button>
      <button type="button" className="btn btn-primary" disabled={props.disabled} onClick={props.onConfirm}>
        {props.label}
      </button>
    </div>
  );
}
