/**
 * Where the keyboard focus goes when an action took its control away. A
 * button that vanished with its card or its screen leaves the focus on the
 * page's body, and the next Tab would start again at the title bar. The
 * focus then moves to the control that came after the lost one when it is
 * still there (the next card's button), else to the first control of what
 * is left of its surroundings, else, when the whole screen changed, to the
 * new screen's first field (the composer in a thread). A control that is
 * only disabled while its action runs gets the focus back once it is enabled.
 */

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), summary, [tabindex]:not([tabindex="-1"])';
const FIELDS = 'textarea:not([disabled]), input:not([disabled]):not([type="hidden"]):not([type="checkbox"]):not([type="radio"]), select:not([disabled])';
/** The composer of a thread: the first field of the work screen. */
const COMPOSER = 'textarea[aria-label="Mensaje"]';

function shown(el: Element): el is HTMLElement {
  if (!(el instanceof HTMLElement) || !el.isConnected || el.closest("[inert]")) return false;
  return el.getClientRects().length > 0;
}

/** The part of the page that changes with the screen: below the title bar. */
function contentRoot(doc: Document): HTMLElement {
  return doc.querySelector<HTMLElement>(".frame-content") ?? doc.body;
}

function focusables(root: ParentNode): HTMLElement[] {
  return [...root.querySelectorAll(FOCUSABLE)].filter(shown);
}

/** The new screen's first field: the composer, else the first field or control of the screen's own area. */
export function firstField(doc: Document): HTMLElement | null {
  const root = contentRoot(doc);
  const composer = root.querySelector(COMPOSER);
  if (composer && shown(composer)) return composer;
  const area = root.querySelector<HTMLElement>("main .screen") ?? root.querySelector<HTMLElement>("main") ?? root;
  for (const scope of [area, root]) {
    const field = [...scope.querySelectorAll(FIELDS)].find(shown);
    if (field) return field as HTMLElement;
    const control = focusables(scope)[0];
    if (control) return control;
  }
  return null;
}

/** Focuses the composer once it is drawn (a new thread, a project opened), unless the user moved the focus meanwhile. */
export function focusComposerSoon(doc: Document, waitMs = 2000): () => void {
  const started = doc.activeElement;
  const until = Date.now() + waitMs;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const attempt = () => {
    timer = null;
    const moved = doc.activeElement !== started && doc.activeElement !== doc.body && doc.activeElement !== null;
    if (moved) return;
    const composer = contentRoot(doc).querySelector(COMPOSER);
    if (composer && shown(composer)) {
      composer.focus();
      return;
    }
    if (Date.now() < until) timer = setTimeout(attempt, 50);
  };
  timer = setTimeout(attempt, 0);
  return () => {
    if (timer !== null) clearTimeout(timer);
  };
}

interface Lost {
  el: HTMLElement;
  /** The control after it when it had the focus. */
  next: HTMLElement | null;
  /** Seen disabled since it lost the focus: its action runs. */
  waitedDisabled: boolean;
}

/**
 * One watcher for the page, shared by the roots that draw it in turn (the
 * gate's host, then the application, which takes over the same root): the
 * control that last had the focus outlives the hand-over.
 */
let last: Lost | null = null;
let watching: { doc: Document; installs: number; stop: () => void } | null = null;

function recover(doc: Document) {
  const active = doc.activeElement;
  if (!last || (active && active !== doc.body)) return;
  const { el, next } = last;
  if (el.isConnected && el.closest("[inert]") === null && el.getClientRects().length > 0) {
    // Only disabled while its action runs: it takes the focus back once
    // enabled. One still enabled was left on purpose (a blur, a click aside).
    if (el.matches(":disabled")) last.waitedDisabled = true;
    else if (last.waitedDisabled) el.focus();
    else last = null;
    return;
  }
  const root = contentRoot(doc);
  let target: HTMLElement | null = next && shown(next) && root.contains(next) ? next : null;
  if (!target) {
    let around: Element | null = el.parentElement;
    while (around && !around.isConnected) around = around.parentElement;
    // What is left of its surroundings, unless that is the whole screen.
    if (around && around !== root && root.contains(around) && around.closest("main, .gate, [role=dialog]") !== null)
      target = focusables(around)[0] ?? null;
  }
  target ??= firstField(doc);
  if (target) target.focus();
}

function watch(doc: Document): () => void {
  let pending = false;
  const schedule = () => {
    if (pending || !last) return;
    pending = true;
    setTimeout(() => {
      pending = false;
      recover(doc);
    }, 0);
  };
  const onFocusIn = (e: FocusEvent) => {
    const el = e.target;
    if (!(el instanceof HTMLElement) || el === doc.body) return;
    const list = focusables(contentRoot(doc));
    const at = list.indexOf(el);
    last = { el, next: at >= 0 ? (list[at + 1] ?? null) : null, waitedDisabled: false };
  };
  // A click on plain text puts the focus on the body on purpose.
  const onPointerDown = (e: Event) => {
    const target = e.target;
    if (target instanceof Element && !target.closest(FOCUSABLE)) last = null;
  };
  const observer = new MutationObserver(schedule);
  observer.observe(doc.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["disabled", "hidden", "inert"] });
  doc.addEventListener("focusin", onFocusIn);
  doc.addEventListener("focusout", schedule);
  doc.addEventListener("mousedown", onPointerDown, true);
  schedule();
  return () => {
    observer.disconnect();
    doc.removeEventListener("focusin", onFocusIn);
    doc.removeEventListener("focusout", schedule);
    doc.removeEventListener("mousedown", onPointerDown, true);
  };
}

/** Watches the page while some root asks for it; the returned function ends this root's ask. */
export function keepFocus(doc: Document): () => void {
  if (watching && watching.doc !== doc) {
    watching.stop();
    watching = null;
  }
  if (!watching) watching = { doc, installs: 0, stop: watch(doc) };
  watching.installs += 1;
  let ended = false;
  return () => {
    if (ended || !watching) return;
    ended = true;
    watching.installs -= 1;
    if (watching.installs === 0) {
      watching.stop();
      watching = null;
    }
  };
}
