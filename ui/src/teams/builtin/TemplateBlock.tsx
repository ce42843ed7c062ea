/** `BloquePlantillas`:
 * The "Plantillas" block of the teams list: one card per built-in template.
 * A card tells whether the template is already in the account (same digest
 * and prompts) and offers to create the team, to add a new version to it,
 * or to open the stored version. Nothing is stored before the button.
 */
import { useEffect, useRef, useState } from "react";
import "../teams.css";
import type { Identity } from "../../base/identity";
import { translate } from "../../base/i18n";
import { describeFailure } from "../../base/errors";
import { listaConY } from "../versions";
import {
  avisoDeInstalado,
  buscarEnCuenta,
  cargarPlantillas,
  decidirUso,
  encontrarEnListas,
  instalarPlantilla,
  type Busqueda,
  type DatosDePlantilla,
  type PlantillaCargada,
  type PlantillaLista,
} from "./templates";

type Fila = Record<string, unknown>;

export interface PropsDeBloque {
  identity: Identity | null;
  /** The user's teams; null while they load. */
  teams: readonly Fila[] | null;
  /** All version rows. */
  versions: readonly Fila[];
  /** The team list failed to load. */
  cargaFallida: boolean;
  /** Reloads teams and versions. */
  reload(): void | Promise<void>;
  onAbrir(team: Fila, version: Fila, aviso: string | null): void;
  /** The data layer bound to an identity. */
  datos(identity: Identity): DatosDePlantilla;
  isCurrentIdentity(identity: Identity | null): boolean;
  /** Loads the templates; the compiled-in ones unless told otherwise. */
  cargar?: () => Promise<PlantillaCargada[]>;
}

export function BloquePlantillas(props: PropsDeBloque) {
  const cargar = props.cargar ?? cargarPlantillas;
  const [plantillas, setPlantillas] = useState<PlantillaCargada[] | null>(null);
  useEffect(() => {
    let alive = true;
    void cargar().then((list) => alive && setPlantillas(list));
    return () => {
      alive = false;
    };
  }, [cargar]);
  return (
    <section className="plantillas" aria-labelledby="plantillas-titulo">
      <h2 id="plantillas-titulo">Plantillas</h2>
      <p className="plantillas-linea">Equipos listos que vienen con Savrun. Usar uno crea un borrador en tu cuenta; antes no se guarda nada.</p>
      {(plantillas ?? []).map((p) => (
        <TarjetaPlantilla key={p.plantilla.id} {...props} cargada={p} />
      ))}
    </section>
  );
}

type Accion = "crear" | "agregar" | "abrir";

interface Lectura {
  teams: readonly Fila[];
  versions: readonly Fila[];
  identity: Identity;
  busqueda: Busqueda | "fallo";
}

const texto = (v: unknown) => (typeof v === "string" ? v : v === null || v === undefined ? "" : String(v));
const sinPuntoFinal = (text: string) => text.replace(/\.$/, "");

export function TarjetaPlantilla(props: PropsDeBloque & { cargada: PlantillaCargada }) {
  const { cargada, identity, teams, versions } = props;
  const [accion, setAccion] = useState<Accion | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [lectura, setLectura] = useState<Lectura | null>(null);
  const [reintentando, setReintentando] = useState(false);
  const [vuelta, setVuelta] = useState(0);
  const lecturas = useRef(0);
  const pulsaciones = useRef(0);
  const boton = useRef<HTMLButtonElement>(null);
  const reintentar = useRef<HTMLButtonElement>(null);
  const enfocarTrasReintento = useRef(false);
  const propsRef = useRef(props);
  propsRef.current = props;

  const lista = cargada.ok ? cargada : null;
  useEffect(() => {
    if (!lista || !identity || teams === null) return;
    const seq = ++lecturas.current;
    const encontrado = encontrarEnListas(lista, teams, versions);
    // The answer and the end of a retry land in one update, so the focus sees both.
    const terminar = (busqueda: Busqueda | "fallo") => {
      if (seq !== lecturas.current) return;
      if (propsRef.current.isCurrentIdentity(identity)) setLectura({ teams, versions, identity, busqueda });
      setReintentando(false);
    };
    buscarEnCuenta(propsRef.current.datos(identity), lista, encontrado).then(terminar, () => terminar("fallo"));
  }, [lista, identity, teams, versions, vuelta]);

  const alDia = lectura !== null && teams !== null && lectura.teams === teams && lectura.versions === versions && lectura.identity === identity;
  const busqueda = alDia && lectura.busqueda !== "fallo" ? lectura.busqueda : null;
  const revisionFallida = alDia && lectura.busqueda === "fallo" && !props.cargaFallida && accion === null;
  const decision = lista && busqueda && !props.cargaFallida ? decidirUso(lista, busqueda) : null;

  // The focus follows an error to the main button, and a retry to whichever button it leaves.
  const botonActivo = decision !== null && accion === null;
  useEffect(() => {
    if (error !== null && botonActivo) boton.current?.focus();
  }, [error, botonActivo]);
  useEffect(() => {
    if (reintentando || !enfocarTrasReintento.current) return;
    enfocarTrasReintento.current = false;
    (reintentar.current ?? boton.current)?.focus();
  }, [reintentando, revisionFallida]);

  if (!cargada.ok) {
    return (
      <article className="plantilla-tarjeta" aria-label={cargada.plantilla.nombre}>
        <h3>{cargada.plantilla.nombre}</h3>
        <p>{cargada.plantilla.descripcion}</p>
        <p className="card-error" role="alert">
          {`Esta plantilla no se puede usar: ${sinPuntoFinal(cargada.message)}. Es un problema de esta versión de Savrun, no de tu cuenta.`}
        </p>
      </article>
    );
  }

  const nombre = cargada.plantilla.nombre;
  const equipoHallado = busqueda?.equipo ? texto(busqueda.equipo.name) : null;
  let estado = "";
  let etiqueta = "Usar plantilla";
  let accesible = `Usar plantilla ${nombre}`;
  let primario = true;
  let habilitado = false;
  const lineaAbrir = (d: Extract<NonNullable<typeof decision>, { tipo: "abrir" }>) =>
    `Ya la usaste: «${texto(d.equipo.name)}» tiene esta versión como v${texto(d.version.number)} (${texto(d.version.status)}).`;
  if (accion === "crear") {
    estado = "Creando el equipo en tu cuenta…";
    etiqueta = "Creando…";
  } else if (accion === "agregar") {
    estado = `Agregando la versión nueva a «${equipoHallado ?? cargada.nombreEquipo}»…`;
    etiqueta = "Creando…";
  } else if (accion === "abrir") {
    estado = decision?.tipo === "abrir" ? lineaAbrir(decision) : "";
    etiqueta = "Abrir equipo";
    primario = false;
  } else if (decision?.tipo === "crear") {
    estado = "Crea el equipo en tu cuenta con una versión en borrador. Antes de activarla puedes cambiar sus motores.";
    habilitado = true;
  } else if (decision?.tipo === "agregar") {
    const team = texto(decision.equipo.name);
    estado = `Ya tienes el equipo «${team}»: se le agrega una versión nueva en borrador.`;
    etiqueta = "Usar como versión nueva";
    accesible = `Usar como versión nueva de ${team}`;
    habilitado = true;
  } else if (decision?.tipo === "abrir") {
    estado = lineaAbrir(decision);
    etiqueta = "Abrir equipo";
    accesible = `Abrir equipo ${texto(decision.equipo.name)}`;
    primario = false;
    habilitado = true;
  } else if (props.cargaFallida) {
    estado = "Para usar la plantilla, primero se tienen que cargar tus equipos.";
  }
  if (accion !== null && accion !== "abrir") accesible = etiqueta;

  async function usar(c: PlantillaLista) {
    if (accion !== null || decision === null || identity === null) return;
    const press = ++pulsaciones.current;
    setAccion(decision.tipo);
    setError(null);
    const p = propsRef.current;
    try {
      const instalado = await instalarPlantilla(p.datos(identity), c);
      await Promise.resolve(p.reload()).catch(() => undefined);
      if (press === pulsaciones.current && propsRef.current.isCurrentIdentity(identity)) {
        propsRef.current.onAbrir(instalado.equipo, instalado.version, avisoDeInstalado(c, instalado));
      }
    } catch (err) {
      await Promise.resolve(p.reload()).catch(() => undefined);
      if (press === pulsaciones.current) setError(describeFailure(err));
    } finally {
      if (press === pulsaciones.current) setAccion(null);
    }
  }

  const idEstado = `plantilla-estado-${cargada.plantilla.id}`;
  const { roles } = cargada;
  const nombres = (ids: readonly string[]) =>
    listaConY(ids.map((id) => texto(cargada.contract.agents.find((a) => a.id === id)?.name ?? id)));
  const grupos: Array<[string, string]> = [];
  if (roles.director !== null) grupos.push(["Director", nombres([roles.director])]);
  if (roles.workers.length > 0) grupos.push(["Workers", nombres(roles.workers)]);
  if (roles.qa.length > 0) grupos.push(["QA", nombres(roles.qa)]);
  if (roles.fuera.length > 0) grupos.push(["Fuera del flujo", `${nombres(roles.fuera)}, ${cargada.plantilla.notaFuera}`]);

  return (
    <article className="plantilla-tarjeta" aria-label={nombre}>
      <h3>{nombre}</h3>
      {cargada.origen ? (
        <p className="plantilla-origen">
          <span>{`${cargada.origen.repo} · ${cargada.origen.ruta}`}</span>{" "}
          <span className="pill">{`${cargada.origen.plugin} ${cargada.origen.version}`}</span>
        </p>
      ) : null}
      <p>{cargada.plantilla.descripcion}</p>
      <dl className="plantilla-roles">
        {grupos.map(([rol, quienes]) => (
          <div key={rol}>
            <dt>{rol}</dt>
            <dd>{quienes}</dd>
          </div>
        ))}
      </dl>
      <p className="plantilla-conteos">
        {[
          translate("conteos.agentes", { count: cargada.agentes }),
          translate("conteos.flujos", { count: cargada.flujos }),
          cargada.motoresTexto,
        ].join(" · ")}
      </p>
      {revisionFallida ? (
        <div role="alert">
          <p className="card-error">No se pudo revisar si ya usaste la plantilla.</p>
          <p className="card-error">Hasta que se pueda, no se guarda nada.</p>
        </div>
      ) : null}
      {error !== null ? (
        <div role="alert">
          <p className="card-error">{`No se pudo usar la plantilla: ${error}`}</p>
          <p className="card-error">Vuelve a intentarlo: lo que ya quedó guardado no se repite.</p>
        </div>
      ) : null}
      <p id={idEstado} className="plantilla-estado">
        {estado}
      </p>
      <div className="plantilla-botones">
        <button
          ref={boton}
          type="button"
          className={primario ? "btn btn-primary" : "btn"}
          aria-label={accesible}
          aria-describedby={idEstado}
          disabled={!habilitado}
          onClick={() => void usar(cargada)}
        >
          {etiqueta}
        </button>
        {revisionFallida ? (
          <button
            ref={reintentar}
            type="button"
            className="btn"
            aria-label={`Reintentar revisar la plantilla ${nombre}`}
            disabled={reintentando}
            onClick={() => {
              enfocarTrasReintento.current = true;
              setReintentando(true);
              setVuelta((n) => n + 1);
            }}
          >
            {reintentando ? "Reintentando…" : "Reintentar"}
          </button>
        ) : null}
      </div>
    </article>
  );
}
