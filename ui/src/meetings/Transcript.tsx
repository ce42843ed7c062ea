/**
 * A meeting's transcript: search that ignores accents, jumps by speaker,
 * lines to copy, select and cite, drawn in windows so that long meetings
 * stay quick.
 */
import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { plural } from "../base/format";
import {
  speakerKey,
  matches,
  speakerColor,
  copyLines,
  duracion,
  numberPeople,
  type Phrase,
  type Line,
  type Turn,
} from "./formats";

/** Lines drawn at once; more come as the reader scrolls. */
export const WINDOW = 200;

export function Highlight({ texto: text, spans }: { texto: string; spans: Array<[number, number]> }) {
  if (spans.length === 0) return <>{text}</>;
  const parts: ReactNode[] = [];
  let at = 0;
  spans.forEach(([a, b], i) => {
    if (a > at) parts.push(text.slice(at, a));
    parts.push(<mark key={i}>{text.slice(a, b)}</mark>);
    at = b;
  });
  if (at < text.length) parts.push(text.slice(at));
  return <>{parts}</>;
}

async function toClipboard(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

export function Transcript(props: {
  lines: Line[];
  frases: readonly Phrase[];
  turnos: readonly Turn[];
  /** "Citar en el chat": the lines go to the meeting's chat. */
  quote?: (lines: Line[]) => void;
  followToEnd?: boolean;
}) {
  const { lines } = props;
  const [query, setQuery] = useState("");
  const [actual, setActual] = useState(-1);
  const [chosen, setChosen] = useState<Set<string>>(new Set());
  const [notice, setNotice] = useState<string | null>(null);
  const box = useRef<HTMLDivElement>(null);
  const toEnd = useRef(true);

  const spans = useMemo(() => lines.map((l) => matches(l.texto, query)), [lines, query]);
  const withMatch = useMemo(() => spans.flatMap((t, i) => (t.length > 0 ? [i] : [])), [spans]);
  const searching = query.trim() !== "";

  // A new query jumps to its first match; new lines for the same query leave the current one.
  const nowMatches = useRef(withMatch);
  nowMatches.current = withMatch;
  useEffect(() => {
    setActual(nowMatches.current[0] ?? -1);
  }, [query]);

  // Lines drawn: a window of the transcript, moved to a line that is jumped
  // to and grown as the reader scrolls; a live transcript shows its end
  // while the reader is near it.
  const [window, setWindow] = useState<[number, number]>([0, WINDOW]);
  useEffect(() => {
    if (actual < 0) return;
    setWindow(([a, b]) => (actual >= a && actual < b ? [a, b] : [Math.max(0, actual - WINDOW / 2), Math.max(0, actual - WINDOW / 2) + WINDOW]));
  }, [actual]);
  const live = props.followToEnd === true && toEnd.current;
  const start = live ? Math.max(0, lines.length - WINDOW) : Math.min(window[0], Math.max(0, lines.length - 1));
  const end = live ? lines.length : Math.min(lines.length, window[1]);
  useEffect(() => {
    if (live && box.current) box.current.scrollTop = box.current.scrollHeight;
  });
  useEffect(() => {
    if (actual < 0) return;
    box.current?.querySelector<HTMLElement>(`[data-linea="${actual}"]`)?.scrollIntoView?.({ block: "center" });
  }, [actual, window]);

  const move = (step: 1 | -1) => {
    if (withMatch.length === 0) return;
    const at = withMatch.indexOf(actual);
    const next = at < 0 ? 0 : (at + step + withMatch.length) % withMatch.length;
    setActual(withMatch[next]!);
  };
  const keys = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      move(e.shiftKey ? -1 : 1);
    } else if (e.key === "Escape") setQuery("");
  };

  const copy = async (text: string, well: string) => {
    setNotice((await toClipboard(text)) ? well : "No se pudo copiar al portapapeles. Vuelve a intentarlo.");
    setTimeout(() => setNotice(null), 3500);
  };

  // Jumps by speaker: "yo" first when present, then the numbered ones.
  const numbers = useMemo(() => numberPeople(props.frases, props.turnos), [props.frases, props.turnos]);
  const speakers = useMemo(() => {
    const list: Array<{ clave: string; nombre: string; color: string; cuantas: number }> = [];
    const account = new Map<string, number>();
    for (const l of lines) account.set(speakerKey(l.canal, l.persona), (account.get(speakerKey(l.canal, l.persona)) ?? 0) + 1);
    if (props.frases.some((f) => f.canal === "yo")) {
      const l = lines.find((x) => x.canal === "yo");
      list.push({ clave: "yo", nombre: l?.nombre ?? "Yo", color: speakerColor("yo", null, numbers), cuantas: account.get("yo") ?? 0 });
    }
    for (const [person] of [...numbers.entries()].sort((a, b) => a[1] - b[1])) {
      const l = lines.find((x) => x.persona === person);
      if (!l) continue;
      list.push({ clave: String(person), nombre: l.nombre, color: speakerColor("ellos", person, numbers), cuantas: account.get(String(person)) ?? 0 });
    }
    return list;
  }, [lines, numbers, props.frases]);
  const skipTo = (key: string) => {
    const n = lines.length;
    for (let k = 1; k <= n; k++) {
      const i = (Math.max(actual, -1) + k + n) % n;
      if (speakerKey(lines[i]!.canal, lines[i]!.persona) === key) return setActual(i);
    }
  };

  const toggle = (key: string) =>
    setChosen((prev) => {
      const next = new Set(prev);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });
  const selection = lines.filter((l) => chosen.has(l.clave));

  if (lines.length === 0) return <p className="juntas-vacia">Sin transcripción.</p>;
  return (
    <div className="juntas-transcripcion" onKeyDown={(e) => e.key === "Escape" && setChosen(new Set())}>
      <div className="juntas-busqueda">
        <input
          type="search"
          placeholder="Buscar en la junta"
          aria-label="Buscar en la junta"
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={keys}
        />
        {searching ? (
          <span className="juntas-cuenta">
            {withMatch.length === 0 ? "Sin coincidencias" : `${Math.max(1, withMatch.indexOf(actual) + 1)} de ${withMatch.length}`}
          </span>
        ) : null}
      </div>
      {speakers.length > 0 ? (
        <div className="juntas-saltar">
          <span>Saltar a:</span>
          {speakers.map((h) => (
            <button key={h.clave} type="button" className="juntas-chip" onClick={() => skipTo(h.clave)}>
              <span className="juntas-inicial" style={{ background: h.color }}>{h.nombre[0]?.toUpperCase()}</span>
              {h.nombre} · {h.cuantas}
            </button>
          ))}
        </div>
      ) : null}
      {selection.length > 0 ? (
        <div className="juntas-seleccion" role="toolbar">
          <span>{selection.length} {plural(selection.length, "frase", "frases")}</span>
          <span>en orden cronológico</span>
          {props.quote ? <button type="button" onClick={() => props.quote!(selection)}>Citar en el chat</button> : null}
          <button type="button" onClick={() => void copy(copyLines(selection), selection.length === 1 ? "Línea copiada" : `${selection.length} líneas copiadas`)}>Copiar</button>
          <button type="button" onClick={() => setChosen(new Set())}>Deseleccionar todo (Esc)</button>
        </div>
      ) : null}
      {notice ? <p className="juntas-aviso-copia" role="status">{notice}</p> : null}
      <div
        className="juntas-lineas"
        ref={box}
        onScroll={(e) => {
          const el = e.currentTarget;
          toEnd.current = el.scrollHeight - el.scrollTop - el.clientHeight < 60;
          // Near either edge the window moves on by half its size.
          if (el.scrollHeight - el.scrollTop - el.clientHeight < 400 && window[1] < lines.length)
            setWindow(([a, b]) => [Math.max(a, b + WINDOW / 2 - 3 * WINDOW), b + WINDOW / 2]);
          else if (el.scrollTop < 400 && window[0] > 0)
            setWindow(([a, b]) => [Math.max(0, a - WINDOW / 2), Math.min(b, Math.max(0, a - WINDOW / 2) + 3 * WINDOW)]);
        }}
      >
        {lines.slice(start, end).map((l, k) => {
          const i = start + k;
          const color = speakerColor(l.canal, l.persona, numbers);
          const dimmed = searching && spans[i]!.length === 0;
          return (
            <div
              key={l.clave}
              data-linea={i}
              className={`juntas-linea${dimmed ? " atenuada" : ""}${i === actual ? " actual" : ""}`}
            >
              <input type="checkbox" aria-label="Elegir la línea" checked={chosen.has(l.clave)} onChange={() => toggle(l.clave)} />
              <span className="juntas-tiempo">{duracion(l.inicio)}</span>
              <span className="juntas-inicial" style={{ background: color }}>{l.nombre[0]?.toUpperCase()}</span>
              <span className="juntas-nombre">{l.nombre}</span>
              <span className="juntas-texto">
                <Highlight texto={l.texto} spans={spans[i]!} />
              </span>
              <span className="juntas-acciones">
                <button type="button" onClick={() => void copy(copyLines([l]), "Línea copiada")}>Copiar línea</button>
                {props.quote ? <button type="button" onClick={() => props.quote!([l])}>Citar en el chat</button> : null}
              </span>
            </div>
          );
        })}
      </div>
    </div>
  );
}
