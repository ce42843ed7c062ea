/**
 * A meeting's transcript: search that ignores accents, jumps by speaker,
 * lines to copy, select and cite, drawn in windows so that long meetings
 * stay quick.
 */
import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { plural } from "../base/format";
import {
  claveHablante,
  coincidencias,
  colorHablante,
  copiarLineas,
  duracion,
  numerarPersonas,
  type Frase,
  type Linea,
  type Turno,
} from "./formats";

/** Lines drawn at once; more come as the reader scrolls. */
export const VENTANA = 200;

export function Resaltado({ texto, tramos }: { texto: string; tramos: Array<[number, number]> }) {
  if (tramos.length === 0) return <>{texto}</>;
  const partes: ReactNode[] = [];
  let at = 0;
  tramos.forEach(([a, b], i) => {
    if (a > at) partes.push(texto.slice(at, a));
    partes.push(<mark key={i}>{texto.slice(a, b)}</mark>);
    at = b;
  });
  if (at < texto.length) partes.push(texto.slice(at));
  return <>{partes}</>;
}

async function alPortapapeles(texto: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(texto);
    return true;
  } catch {
    return false;
  }
}

export function Transcripcion(props: {
  lineas: Linea[];
  frases: readonly Frase[];
  turnos: readonly Turno[];
  /** "Citar en el chat": the lines go to the meeting's chat. */
  citar?: (lineas: Linea[]) => void;
  seguirAlFinal?: boolean;
}) {
  const { lineas } = props;
  const [consulta, setConsulta] = useState("");
  const [actual, setActual] = useState(-1);
  const [elegidas, setElegidas] = useState<Set<string>>(new Set());
  const [aviso, setAviso] = useState<string | null>(null);
  const caja = useRef<HTMLDivElement>(null);
  const alFinal = useRef(true);

  const tramos = useMemo(() => lineas.map((l) => coincidencias(l.texto, consulta)), [lineas, consulta]);
  const conCoincidencia = useMemo(() => tramos.flatMap((t, i) => (t.length > 0 ? [i] : [])), [tramos]);
  const buscando = consulta.trim() !== "";

  // A new query jumps to its first match; new lines for the same query leave the current one.
  const coincidenciasAhora = useRef(conCoincidencia);
  coincidenciasAhora.current = conCoincidencia;
  useEffect(() => {
    setActual(coincidenciasAhora.current[0] ?? -1);
  }, [consulta]);

  // Lines drawn: a window of the transcript, moved to a line that is jumped
  // to and grown as the reader scrolls; a live transcript shows its end
  // while the reader is near it.
  const [ventana, setVentana] = useState<[number, number]>([0, VENTANA]);
  useEffect(() => {
    if (actual < 0) return;
    setVentana(([a, b]) => (actual >= a && actual < b ? [a, b] : [Math.max(0, actual - VENTANA / 2), Math.max(0, actual - VENTANA / 2) + VENTANA]));
  }, [actual]);
  const enVivo = props.seguirAlFinal === true && alFinal.current;
  const inicio = enVivo ? Math.max(0, lineas.length - VENTANA) : Math.min(ventana[0], Math.max(0, lineas.length - 1));
  const fin = enVivo ? lineas.length : Math.min(lineas.length, ventana[1]);
  useEffect(() => {
    if (enVivo && caja.current) caja.current.scrollTop = caja.current.scrollHeight;
  });
  useEffect(() => {
    if (actual < 0) return;
    caja.current?.querySelector<HTMLElement>(`[data-linea="${actual}"]`)?.scrollIntoView?.({ block: "center" });
  }, [actual, ventana]);

  const mover = (paso: 1 | -1) => {
    if (conCoincidencia.length === 0) return;
    const at = conCoincidencia.indexOf(actual);
    const siguiente = at < 0 ? 0 : (at + paso + conCoincidencia.length) % conCoincidencia.length;
    setActual(conCoincidencia[siguiente]!);
  };
  const teclas = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      mover(e.shiftKey ? -1 : 1);
    } else if (e.key === "Escape") setConsulta("");
  };

  const copiar = async (texto: string, bien: string) => {
    setAviso((await alPortapapeles(texto)) ? bien : "No se pudo copiar al portapapeles. Vuelve a intentarlo.");
    setTimeout(() => setAviso(null), 3500);
  };

  // Jumps by speaker: "yo" first when present, then the numbered ones.
  const numeros = useMemo(() => numerarPersonas(props.frases, props.turnos), [props.frases, props.turnos]);
  const hablantes = useMemo(() => {
    const lista: Array<{ clave: string; nombre: string; color: string; cuantas: number }> = [];
    const cuenta = new Map<string, number>();
    for (const l of lineas) cuenta.set(claveHablante(l.canal, l.persona), (cuenta.get(claveHablante(l.canal, l.persona)) ?? 0) + 1);
    if (props.frases.some((f) => f.canal === "yo")) {
      const l = lineas.find((x) => x.canal === "yo");
      lista.push({ clave: "yo", nombre: l?.nombre ?? "Yo", color: colorHablante("yo", null, numeros), cuantas: cuenta.get("yo") ?? 0 });
    }
    for (const [persona] of [...numeros.entries()].sort((a, b) => a[1] - b[1])) {
      const l = lineas.find((x) => x.persona === persona);
      if (!l) continue;
      lista.push({ clave: String(persona), nombre: l.nombre, color: colorHablante("ellos", persona, numeros), cuantas: cuenta.get(String(persona)) ?? 0 });
    }
    return lista;
  }, [lineas, numeros, props.frases]);
  const saltarA = (clave: string) => {
    const n = lineas.length;
    for (let k = 1; k <= n; k++) {
      const i = (Math.max(actual, -1) + k + n) % n;
      if (claveHablante(lineas[i]!.canal, lineas[i]!.persona) === clave) return setActual(i);
    }
  };

  const alternar = (clave: string) =>
    setElegidas((prev) => {
      const next = new Set(prev);
      if (next.has(clave)) next.delete(clave);
      else next.add(clave);
      return next;
    });
  const seleccion = lineas.filter((l) => elegidas.has(l.clave));

  if (lineas.length === 0) return <p className="juntas-vacia">Sin transcripción.</p>;
  return (
    <div className="juntas-transcripcion" onKeyDown={(e) => e.key === "Escape" && setElegidas(new Set())}>
      <div className="juntas-busqueda">
        <input
          type="search"
          placeholder="Buscar en la junta"
          aria-label="Buscar en la junta"
          value={consulta}
          onChange={(e) => setConsulta(e.target.value)}
          onKeyDown={teclas}
        />
        {buscando ? (
          <span className="juntas-cuenta">
            {conCoincidencia.length === 0 ? "Sin coincidencias" : `${Math.max(1, conCoincidencia.indexOf(actual) + 1)} de ${conCoincidencia.length}`}
          </span>
        ) : null}
      </div>
      {hablantes.length > 0 ? (
        <div className="juntas-saltar">
          <span>Saltar a:</span>
          {hablantes.map((h) => (
            <button key={h.clave} type="button" className="juntas-chip" onClick={() => saltarA(h.clave)}>
              <span className="juntas-inicial" style={{ background: h.color }}>{h.nombre[0]?.toUpperCase()}</span>
              {h.nombre} · {h.cuantas}
            </button>
          ))}
        </div>
      ) : null}
      {seleccion.length > 0 ? (
        <div className="juntas-seleccion" role="toolbar">
          <span>{seleccion.length} {plural(seleccion.length, "frase", "frases")}</span>
          <span>en orden cronológico</span>
          {props.citar ? <button type="button" onClick={() => props.citar!(seleccion)}>Citar en el chat</button> : null}
          <button type="button" onClick={() => void copiar(copiarLineas(seleccion), seleccion.length === 1 ? "Línea copiada" : `${seleccion.length} líneas copiadas`)}>Copiar</button>
          <button type="button" onClick={() => setElegidas(new Set())}>Deseleccionar todo (Esc)</button>
        </div>
      ) : null}
      {aviso ? <p className="juntas-aviso-copia" role="status">{aviso}</p> : null}
      <div
        className="juntas-lineas"
        ref={caja}
        onScroll={(e) => {
          const el = e.currentTarget;
          alFinal.current = el.scrollHeight - el.scrollTop - el.clientHeight < 60;
          // Near either edge the window moves on by half its size.
          if (el.scrollHeight - el.scrollTop - el.clientHeight < 400 && ventana[1] < lineas.length)
            setVentana(([a, b]) => [Math.max(a, b + VENTANA / 2 - 3 * VENTANA), b + VENTANA / 2]);
          else if (el.scrollTop < 400 && ventana[0] > 0)
            setVentana(([a, b]) => [Math.max(0, a - VENTANA / 2), Math.min(b, Math.max(0, a - VENTANA / 2) + 3 * VENTANA)]);
        }}
      >
        {lineas.slice(inicio, fin).map((l, k) => {
          const i = inicio + k;
          const color = colorHablante(l.canal, l.persona, numeros);
          const atenuada = buscando && tramos[i]!.length === 0;
          return (
            <div
              key={l.clave}
              data-linea={i}
              className={`juntas-linea${atenuada ? " atenuada" : ""}${i === actual ? " actual" : ""}`}
            >
              <input type="checkbox" aria-label="Elegir la línea" checked={elegidas.has(l.clave)} onChange={() => alternar(l.clave)} />
              <span className="juntas-tiempo">{duracion(l.inicio)}</span>
              <span className="juntas-inicial" style={{ background: color }}>{l.nombre[0]?.toUpperCase()}</span>
              <span className="juntas-nombre">{l.nombre}</span>
              <span className="juntas-texto">
                <Resaltado texto={l.texto} tramos={tramos[i]!} />
              </span>
              <span className="juntas-acciones">
                <button type="button" onClick={() => void copiar(copiarLineas([l]), "Línea copiada")}>Copiar línea</button>
                {props.citar ? <button type="button" onClick={() => props.citar!([l])}>Citar en el chat</button> : null}
              </span>
            </div>
          );
        })}
      </div>
    </div>
  );
}
