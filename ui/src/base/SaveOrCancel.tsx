/**
 * A form's two buttons: "Guardar" ("Guardando…" while it saves) and
 * "Cancelar". Without `onSave` the first is the form's submit button.
 */
export function SaveOrCancel(props: { saving: boolean; disabled: boolean; onSave?: () => void; onCancel: () => void }) {
  return (
    <>
      <button
        type={props.onSave ? "button" : "submit"}
        className="btn btn-primary"
        disabled={props.saving || props.disabled}
        onClick={props.onSave}
      >
        {props.saving ? "Guardando…" : "Guardar"}
      </button>
      <button type="button" className="btn btn-ghost" onClick={props.onCancel}>
        Cancelar
      </button>
    </>
  );
}
