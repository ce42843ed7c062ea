/**
 * The command palette's box: one field, the ranked commands and, from two
 * characters on, the account's history hits; driven by the keyboard.
 */
import { useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type KeyboardEvent } from "react";
import { MATCH_END, MATCH_START, type HistoryHit } from "../base/historySearch";
import { identityKey } from "../base/identity";
import { useReadable } from "../base/frameHost";
import { useSession } from "../session/session";
import { PaletteFaceBox } from "./paletteFace";
import type { PaletteCommand } from "../base/contribution";
import { hitBlock, normalizeQuery, snippetAtMatch, paletteCommands, PaletteSearch, rankCommands, type Presence } from "./palette";
import { insideProject, isMacPlatform, modifierName } from "../base/screens";
import { resolveTheme, systemPrefersDark } from "../session/theme";
import "./palette.css";

export function PaletteBox() {
  const frame = PaletteFaceBox.use();
  const state = useReadable(frame.dialogs);
  if (!state.paletteOpen) return null;
  // A fresh palette for each account.
  return <Palette key={identityKey(frame.currentIdentity())} />;
}

type Item = { kind: "command"; command: PaletteCommand } | { kind: "hit"; hit: HistoryHit; block: string | null };

const itemKey = (i: Item) => (i.kind === "command" ? `c:${i.command.id}` : `h:${i.hit.kind}:${i.hit.id}`);

function Snippet({ text }: { text: string }) {
  const parts = snippetAtMatch(text).split(new RegExp(`(${MATCH_START}[^${MATCH_END}]*${MATCH_END})`));
  return (
    <span className="palette-snippet">
      {parts.map((p, i) => (p.startsWith(MATCH_START) ? <mark key={i}>{p.slice(1, -1)}</mark> : p))}
    </span>
  );
}

function Palette() {
  const frame = PaletteFaceBox.use();
  const session = useSession();
  const state = useReadable(frame.navigation);
  const lists = useSyncExternalStore(session.lists.subscribe, session.lists.getSnapshot);
  const settings = useSyncExternalStore(session.settings.subscribe, session.settings.getSnapshot);
  const [typed, setTyped] = useState("");
  const [selected, setSelected] = useState<string | null>(null);
  const [present, setPresent] = useState<ReadonlySet<string> | null>(null);
  const [search] = useState(() => new PaletteSearch(frame.historySearch, () => frame.currentIdentity()));
  const found = useSyncExternalStore(search.subscribe, search.getSnapshot);
  const field = useRef<HTMLInputElement>(null);
  const ranItem = useRef(false);

  useLayoutEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    field.current?.focus();
    return () => {
      search.cancel();
      if (!ranItem.current && before?.isConnected) before.focus();
    };
  }, [search]);

  // Which of the account's projects are on this machine.
  const paths = lists.projects.map((p) => p.path).join("\n");
  // Asked again when the paths change, not for a new list of the same projects.
  const projectsNow = useRef(lists.projects);
  projectsNow.current = lists.projects;
  useEffect(() => {
    let live = true;
    setPresent(null);
    const projects = projectsNow.current;
    session.gate.calls
      .call("paths_exist", { paths: projects.map((p) => p.path) }, { unbound: true })
      .then((answer) => {
        const existing = new Set(Array.isArray(answer) ? answer.filter((p): p is string => typeof p === "string") : []);
        if (live) setPresent(new Set(projects.filter((p) => existing.has(p.path)).map((p) => p.id)));
      })
      .catch(() => {
        if (live) setPresent(new Set());
      });
    return () => {
      live = false;
    };
  }, [frame, session.gate.calls, paths]);

  const query = normalizeQuery(typed);
  useEffect(() => search.setQuery(query), [search, query]);

  const mac = isMacPlatform();
  const commands = useMemo(
    () =>
      paletteCommands(
        {
          insideProject: insideProject(state.selection) !== null,
          darkShown: resolveTheme(settings.theme, systemPrefersDark()) === "dark",
          mod: modifierName(mac),
        },
        frame.entries,
      ),
    [state.selection, settings.theme, mac, frame.entries],
  );
  const presence: Presence = { present, listed: new Set(lists.projects.map((p) => p.id)) };
  const sections: Array<{ title: string; items: Item[] }> = rankCommands(commands, typed).map((s) => ({
    title: s.title,
    items: s.items.map((command) => ({ kind: "command", command })),
  }));
  if (found.query === query && found.hits.length > 0) {
    sections.push({ title: "Historial", items: found.hits.map((hit) => ({ kind: "hit", hit, block: hitBlock(hit, presence) })) });
  }
  const items = sections.flatMap((s) => s.items);
  const enabled = items.filter((i) => i.kind === "command" || i.block === null);

  const run = (item: Item) => {
    if (item.kind === "hit" && item.block !== null) return;
    ranItem.current = true;
    frame.closePalette();
    if (item.kind === "command") frame.runPaletteEffect(item.command.effect);
    else frame.openHit(item.hit);
  };

  const move = (step: 1 | -1) => {
    if (enabled.length === 0) return;
    const at = enabled.findIndex((i) => itemKey(i) === selected);
    const next = at < 0 ? (step === 1 ? 0 : enabled.length - 1) : (at + step + enabled.length) % enabled.length;
    setSelected(itemKey(enabled[next]!));
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.nativeEvent.isComposing || e.keyCode === 229) return;
    switch (e.key) {
      case "Escape":
        e.preventDefault();
        e.stopPropagation();
        frame.closePalette();
        return;
      case "Tab":
        e.preventDefault();
        return;
      case "ArrowDown":
      case "ArrowUp":
        e.preventDefault();
        move(e.key === "ArrowDown" ? 1 : -1);
        return;
      case "Enter": {
        e.preventDefault();
        const chosen = enabled.find((i) => itemKey(i) === selected) ?? enabled[0];
        if (chosen) run(chosen);
        return;
      }
    }
  };

  const typedSomething = typed.trim() !== "";
  let note: string | null = null;
  if (typedSomething && query === "") note = "Escribe al menos 2 caracteres para buscar en tu historial.";
  else if (found.status === "pending") note = "Buscando en tu historial…";
  else if (found.status === "failed") note = "No se pudo buscar en el historial; los comandos siguen disponibles.";
  else if (found.status === "done" && found.reduced) note = "Búsqueda reducida: solo títulos de hilos, decisiones, memoria y propuestas locales.";
  const nothing = typedSomething && items.length === 0 && found.status !== "pending";
  const emptyText = `Sin resultados para «${typed.trim()}».`;
  const live = found.status === "pending" ? "Buscando en tu historial…" : nothing ? emptyText : `${items.length} ${items.length === 1 ? "resultado" : "resultados"}`;

  return (
    <div
      className="shade"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) frame.closePalette();
      }}
    >
      <div className="card dialog palette" role="dialog" aria-modal="true" aria-label="Paleta de comandos" onKeyDown={onKeyDown}>
        <input
          ref={field}
          className="palette-field"
          type="text"
          placeholder="Busca un comando o en tu historial"
          aria-label="Busca un comando o en tu historial"
          spellCheck={false}
          autoComplete="off"
          value={typed}
          onChange={(e) => {
            setTyped(e.target.value);
            setSelected(null);
          }}
        />
        <div className="palette-list" role="listbox" aria-label="Resultados">
          {sections.map((s) => (
            <div key={s.title} role="group" aria-label={s.title}>
              <p className="menu-label">{s.title}</p>
              {s.items.map((item) => {
                const key = itemKey(item);
                const disabled = item.kind === "hit" && item.block !== null;
                return (
                  <div
                    key={key}
                    role="option"
                    aria-selected={key === selected}
                    aria-disabled={disabled || undefined}
                    className={`palette-item${key === selected ? " is-selected" : ""}`}
                    onMouseMove={() => (disabled || key === selected ? undefined : setSelected(key))}
                    onClick={() => run(item)}
                  >
                    {item.kind === "command" ? (
                      <>
                        <span className="palette-label">{item.command.label}</span>
                        {item.command.hint ? <kbd className="menu-hint">{item.command.hint}</kbd> : null}
                      </>
                    ) : (
                      <>
                        <span className="palette-label">{item.hit.title}</span>
                        <Snippet text={item.hit.snippet} />
                        {item.block ? <span className="badge">{item.block}</span> : null}
                      </>
                    )}
                  </div>
                );
              })}
            </div>
          ))}
        </div>
        {note ? <p className="muted palette-note">{note}</p> : null}
        {nothing ? <p className="muted palette-note">{emptyText}</p> : null}
        <p className="sr-only" role="status" aria-live="polite">
          {live}
        </p>
        <p className="muted palette-foot">↑ y ↓ para recorrer, Enter para abrir, Esc para cerrar.</p>
      </div>
    </div>
  );
}
