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
import { listaConY } from "../versions/versions";
import {
  installedNotice,
  buscarEnCuenta,
  loadTemplates,
  decidirUso,
  findInLists,
  instalarPlantilla,
  type Search,
  type TemplateData,
  type PlantillaCargada,
  type ReadyTemplate,
} from "./templates";

type Row = Record<string, unknown>;

export interface BlockProps {
  identity: Identity | null;
  /** The user's teams; null while they load. */
  teams: readonly Row[] | null;
  /** All version rows. */
  versions: readonly Row[];
  /** The team list failed to load. */
  failedLoad: boolean;
  /** Reloads teams and versions. */
  reload(): void | Promise<void>;
  onOpen(team: Row, version: Row, notice: string | null): void;
  /** The data layer bound to an identity. */
  data(identity: Identity): TemplateData;
  isCurrentIdentity(identity: Identity | null): boolean;
  /** Loads the templates; the compiled-in ones unless told otherwise. */
  load?: () => Promise<PlantillaCargada[]>;
}

export function BloquePlantillas(props: BlockProps) {
  const load = props.load ?? loadTemplates;
  const [templates, setTemplates] = useState<PlantillaCargada[] | null>(null);
  useEffect(() => {
    let alive = true;
    void load().then((list) => alive && setTemplates(list));
    return () => {
      alive = false;
    };
  }, [load]);
  return (
    <section className="plantillas" aria-labelledby="plantillas-titulo">
      <h2 id="plantillas-titulo">Plantillas</h2>
      <p className="plantillas-linea">Equipos listos que vienen con Savrun. Usar uno crea un borrador en tu cuenta; antes no se guarda nada.</p>
      {(templates ?? []).map((p) => (
        <TarjetaPlantilla key={p.plantilla.id} {...props} cargada={p} />
      ))}
    </section>
  );
}

type Action = "crear" | "agregar" | "abrir";

interface Read {
  teams: readonly Row[];
  versions: readonly Row[];
  identity: Identity;
  busqueda: Search | "fallo";
}

const texto = (v: unknown) => (typeof v === "string" ? v : v === null || v === undefined ? "" : String(v));
const withoutFinalStop = (text: string) => text.replace(/\.$/, "");

export function TarjetaPlantilla(props: BlockProps & { cargada: PlantillaCargada }) {
  const { cargada: loaded, identity, teams, versions } = props;
  const [action, setAction] = useState<Action | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [read, setRead] = useState<Read | null>(null);
  const [retrying, setRetrying] = useState(false);
  const [back, setBack] = useState(0);
  const reads = useRef(0);
  const keystrokes = useRef(0);
  const boton = useRef<HTMLButtonElement>(null);
  const retry = useRef<HTMLButtonElement>(null);
  const focusAfterRetry = useRef(false);
  const propsRef = useRef(props);
  propsRef.current = props;

  const list = loaded.ok ? loaded : null;
  useEffect(() => {
    if (!list || !identity || teams === null) return;
    const seq = ++reads.current;
    const found = findInLists(list, teams, versions);
    // The answer and the end of a retry land in one update, so the focus sees both.
    const finish = (search: Search | "fallo") => {
      if (seq !== reads.current) return;
      if (propsRef.current.isCurrentIdentity(identity)) setRead({ teams, versions, identity, busqueda: search });
      setRetrying(false);
    };
    buscarEnCuenta(propsRef.current.data(identity), list, found).then(finish, () => finish("fallo"));
  }, [list, identity, teams, versions, back]);

  const upToDate = read !== null && teams !== null && read.teams === teams && read.versions === versions && read.identity === identity;
  const search = upToDate && read.busqueda !== "fallo" ? read.busqueda : null;
  const failedRevision = upToDate && read.busqueda === "fallo" && !props.failedLoad && action === null;
  const decision = list && search && !props.failedLoad ? decidirUso(list, search) : null;

  // The focus follows an error to the main button, and a retry to whichever button it leaves.
  const activeButton = decision !== null && action === null;
  useEffect(() => {
    if (error !== null && activeButton) boton.current?.focus();
  }, [error, activeButton]);
  // A button that cannot take the focus yet keeps it pending until it can.
  useEffect(() => {
    if (retrying || !focusAfterRetry.current) return;
    const target = retry.current ?? boton.current;
    if (target === null || target.disabled) return;
    focusAfterRetry.current = false;
    target.focus();
  }, [retrying, failedRevision, activeButton]);

  if (!loaded.ok) {
    return (
      <article className="plantilla-tarjeta" aria-label={loaded.plantilla.nombre}>
        <h3>{loaded.plantilla.nombre}</h3>
        <p>{loaded.plantilla.descripcion}</p>
        <p className="card-error" role="alert">
          {`Esta plantilla no se puede usar: ${withoutFinalStop(loaded.message)}. Es un problema de esta versión de Savrun, no de tu cuenta.`}
        </p>
      </article>
    );
  }

  const name = loaded.plantilla.nombre;
  const foundTeam = search?.equipo ? texto(search.equipo.name) : null;
  let state = "";
  let label = "Usar plantilla";
  let accessible = `Usar plantilla ${name}`;
  let primary = true;
  let enabled = false;
  const lineOpen = (d: Extract<NonNullable<typeof decision>, { tipo: "abrir" }>) =>
    `Ya la usaste: «${texto(d.equipo.name)}» tiene esta versión como v${texto(d.version.number)} (${texto(d.version.status)}).`;
  if (action === "crear") {
    state = "Creando el equipo en tu cuenta…";
    label = "Creando…";
  } else if (action === "agregar") {
    state = `Agregando la versión nueva a «${foundTeam ?? loaded.nombreEquipo}»…`;
    label = "Creando…";
  } else if (action === "abrir") {
    state = decision?.tipo === "abrir" ? lineOpen(decision) : "";
    label = "Abrir equipo";
    primary = false;
  } else if (decision?.tipo === "crear") {
    state = "Crea el equipo en tu cuenta con una versión en borrador. Antes de activarla puedes cambiar sus motores.";
    enabled = true;
  } else if (decision?.tipo === "agregar") {
    const team = texto(decision.equipo.name);
    state = `Ya tienes el equipo «${team}»: se le agrega una versión nueva en borrador.`;
    label = "Usar como versión nueva";
    accessible = `Usar como versión nueva de ${team}`;
    enabled = true;
  } else if (decision?.tipo === "abrir") {
    state = lineOpen(decision);
    label = "Abrir equipo";
    accessible = `Abrir equipo ${texto(decision.equipo.name)}`;
    primary = false;
    enabled = true;
  } else if (props.failedLoad) {
    state = "Para usar la plantilla, primero se tienen que cargar tus equipos.";
  }
  if (action !== null && action !== "abrir") accessible = label;

  async function use(c: ReadyTemplate) {
    if (action !== null || decision === null || identity === null) return;
    const press = ++keystrokes.current;
    setAction(decision.tipo);
    setError(null);
    const p = propsRef.current;
    try {
      const installed = await instalarPlantilla(p.data(identity), c);
      await Promise.resolve(p.reload()).catch(() => undefined);
      if (press === keystrokes.current && propsRef.current.isCurrentIdentity(identity)) {
        propsRef.current.onOpen(installed.equipo, installed.version, installedNotice(c, installed));
      }
    } catch (err) {
      await Promise.resolve(p.reload()).catch(() => undefined);
      if (press === keystrokes.current) setError(describeFailure(err));
    } finally {
      if (press === keystrokes.current) setAction(null);
    }
  }

  const idState = `plantilla-estado-${loaded.plantilla.id}`;
  const { roles } = loaded;
  const names = (ids: readonly string[]) =>
    listaConY(ids.map((id) => texto(loaded.contract.agents.find((a) => a.id === id)?.name ?? id)));
  const groups: Array<[string, string]> = [];
  if (roles.director !== null) groups.push(["Director", names([roles.director])]);
  if (roles.workers.length > 0) groups.push(["Workers", names(roles.workers)]);
  if (roles.qa.length > 0) groups.push(["QA", names(roles.qa)]);
  if (roles.fuera.length > 0) groups.push(["Fuera del flujo", `${names(roles.fuera)}, ${loaded.plantilla.notaFuera}`]);

  return (
    <article className="plantilla-tarjeta" aria-label={name}>
      <h3>{name}</h3>
      {loaded.origen ? (
        <p className="plantilla-origen">
          <span>{`${loaded.origen.repo} · ${loaded.origen.ruta}`}</span>{" "}
          <span className="pill">{`${loaded.origen.plugin} ${loaded.origen.version}`}</span>
        </p>
      ) : null}
      <p>{loaded.plantilla.descripcion}</p>
      <dl className="plantilla-roles">
        {groups.map(([role, who]) => (
          <div key={role}>
            <dt>{role}</dt>
            <dd>{who}</dd>
          </div>
        ))}
      </dl>
      <p className="plantilla-conteos">
        {[
          translate("conteos.agentes", { count: loaded.agentes }),
          translate("conteos.flujos", { count: loaded.flujos }),
          loaded.motoresTexto,
        ].join(" · ")}
      </p>
      {failedRevision ? (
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
      <p id={idState} className="plantilla-estado">
        {state}
      </p>
      <div className="plantilla-botones">
        <button
          ref={boton}
          type="button"
          className={primary ? "btn btn-primary" : "btn"}
          aria-label={accessible}
          aria-describedby={idState}
          disabled={!enabled}
          onClick={() => void use(loaded)}
        >
          {label}
        </button>
        {failedRevision ? (
          <button
            ref={retry}
            type="button"
            className="btn"
            aria-label={`Reintentar revisar la plantilla ${name}`}
            disabled={retrying}
            onClick={() => {
              focusAfterRetry.current = true;
              setRetrying(true);
              setBack((n) => n + 1);
            }}
          >
            {retrying ? "Reintentando…" : "Reintentar"}
          </button>
        ) : null}
      </div>
    </article>
  );
}
