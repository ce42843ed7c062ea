/**
 * The database help as plain elements: the gate draws it before React has
 * loaded (`frame/plainGate.ts`), and the React screen (`DatabaseHelp` in
 * `GateScreens.tsx`) places the same elements, so both look and act alike.
 */
import { describeFailure } from "../base/errors";
import { commonMessages } from "../base/commonMessages";
import { startupMessages } from "../base/startupMessages";
import type { DbStatus } from "../session/dbStatus";

/** `onChooseBackend`: the way to the backend chooser, for a user who has no hosted project to name. */
export interface DatabaseHelpProps {
  status: DbStatus;
  notConfigured: boolean;
  onRetry: () => Promise<unknown> | void;
  onChooseBackend: () => void;
}

export interface DatabaseHelpView {
  /** The card, to place inside the gate's centred screen. */
  element: HTMLElement;
  /** Shows new props in the same elements, so that the focus stays where it is. */
  update(props: DatabaseHelpProps): void;
}

function node<K extends keyof HTMLElementTagNameMap>(tag: K, attrs: Record<string, string>, ...children: Array<Node | string>) {
  const el = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs)) el.setAttribute(name, value);
  el.append(...children);
  return el;
}

const code = (text: string) => node("code", {}, text);

export function databaseHelpView(initial: DatabaseHelpProps): DatabaseHelpView {
  let props = initial;
  let running = false;
  const error = node("p", { class: "gate-error" });
  const notConfigured = node(
    "li",
    {},
    "Esta versión de Savrun no trae una nube configurada. Para usar un proyecto tuyo de Supabase, compila Savrun con su dirección y su llave publicable (",
    code("SAVRUN_HOSTED_URL"),
    " y ",
    code("SAVRUN_HOSTED_PUBLISHABLE_KEY"),
    ", como explica el README); o guarda tus datos en un Supabase local (abajo).",
  );
  const editor = node("li", {});
  const steps = node(
    "ol",
    { class: "gate-steps" },
    editor,
    node("li", {}, "Pega y ejecuta el contenido de ", code("db/schema.sql"), "."),
    node("li", {}, "Vuelve aquí y presiona Reintentar."),
  );
  const choose = node("button", { type: "button", class: "btn" }, "Elegir dónde se guardan tus datos");
  const retry = node("button", { type: "button", class: "btn btn-primary" }, commonMessages.reintentar);
  const help = node("p", { class: "gate-muted" }, startupMessages.baseAyuda);
  const element = node(
    "section",
    { class: "card gate-card", "aria-labelledby": "db-help-title" },
    node("h1", { id: "db-help-title", class: "gate-title" }, startupMessages.baseTitulo),
    help,
    steps,
    node(
      "p",
      { class: "gate-muted" },
      "También puedes guardar tus datos en un Supabase de este equipo («Supabase local»): Savrun lo crea con Docker, o conectas uno que ya tengas con su dirección y su llave publicable.",
    ),
    node("div", { class: "gate-actions" }, choose, retry),
  );
  choose.addEventListener("click", () => props.onChooseBackend());
  retry.addEventListener("click", () => {
    running = true;
    retry.disabled = true;
    Promise.resolve()
      .then(() => props.onRetry())
      .catch(() => undefined)
      .finally(() => {
        running = false;
        retry.disabled = false;
      });
  });

  const update = (next: DatabaseHelpProps) => {
    props = next;
    const { status } = next;
    if (status.error) {
      error.textContent = describeFailure(status.error);
      if (error.parentNode !== element) help.after(error);
    } else {
      error.remove();
    }
    if (next.notConfigured) {
      if (notConfigured.parentNode !== steps) steps.prepend(notConfigured);
    } else {
      notConfigured.remove();
    }
    editor.textContent = `Abre el SQL Editor de tu proyecto en Supabase${status.host ? ` (${status.host})` : ""}`;
    retry.disabled = running;
  };
  update(initial);
  return { element, update };
}
