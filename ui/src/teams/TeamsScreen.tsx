/** `PantallaEquipos`:
 * The teams screen: the account's agent teams with search and filters, the
 * built-in templates below them, the import of a Dornell folder, and one
 * team's detail. The frame shows it as a screen of its own and inside the
 * settings, and draws it afresh for another account.
 */
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import "./teams.css";
import { translate } from "../base/i18n";
import { copiarDigest, type AnfitrionDeEquipos } from "./hostTypes";
import { DetalleEquipo } from "./TeamDetail";
import { describeFailure } from "../base/errors";
import { DialogoEquipo, type Dialogo } from "./TeamDialog";
import { digestCorto } from "./teamExport";
import { BloquePlantillas } from "./builtin/TemplateBlock";
import {
  conteoDeVersion,
  ordenarVersiones,
  panelDeVersiones,
  versionesDelEquipo,
  type CargaDeVersiones,
  type Equipo,
  type SeleccionDeEquipo,
  type Version,
} from "./versions";

type Filtro = "all" | "active" | "draft";

export interface EquipoAbierto {
  id: string;
  team?: Equipo | null;
  llegada?: Version | null;
  version?: string | null;
  aviso?: string | null;
  focus?: boolean;
  /** Each opening is new, so that the detail starts afresh. */
  n: number;
}

/** Whether a team is listed for the filter and the search text. */
export function coincide(team: Equipo, versions: readonly Version[], filtro: Filtro, busqueda: string): boolean {
  const mine = versions.filter((v) => v.team_id === team.id);
  if (filtro === "active" && !mine.some((v) => v.status === "vigente")) return false;
  if (filtro === "draft" && !mine.some((v) => v.status === "borrador")) return false;
  const q = busqueda.trim().toLowerCase();
  if (q === "") return true;
  return (team.name ?? "").toLowerCase().includes(q) || (team.dornell_id ?? "").includes(q);
}

export type { AnfitrionDeEquipos } from "./hostTypes";

export function PantallaEquipos({ host }: { host: AnfitrionDeEquipos }) {
  const { identity } = host;
  const hostRef = useRef(host);
  hostRef.current = host;
  const db = useMemo(() => (identity ? hostRef.current.datos(identity) : null), [identity]);
  const [teams, setTeams] = useState<Equipo[] | null>(null);
  const [versions, setVersions] = useState<Version[]>([]);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [busqueda, setBusqueda] = useState("");
  const [filtro, setFiltro] = useState<Filtro>("all");
  const [abierto, setAbierto] = useState<EquipoAbierto | null>(null);
  const [dialogo, setDialogo] = useState<Dialogo | null>(null);
  const [cargados, setCargados] = useState<CargaDeVersiones<Version> | null>(null);
  const alive = useRef(true);
  const cargas = useRef(0);
  const aperturas = useRef(0);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const panel = useMemo(
    () =>
      db
        ? panelDeVersiones<Version>(
            (team) => db.versionsByTeam(team) as unknown as Promise<Version[]>,
            (value) => setCargados(value),
            () => alive.current && hostRef.current.isCurrentIdentity(identity),
          )
        : null,
    [db, identity],
  );
  const lector = useRef<ReturnType<NonNullable<typeof panel>["abrir"]> | null>(null);

  const cargarLista = useCallback(async () => {
    if (!db || !identity) return;
    const seq = ++cargas.current;
    setLoadError(null);
    try {
      const [t, v] = await Promise.all([db.list(), db.allVersions()]);
      if (seq !== cargas.current || !alive.current || !hostRef.current.isCurrentIdentity(identity)) return;
      setTeams(t as unknown as Equipo[]);
      setVersions(v as unknown as Version[]);
    } catch (err) {
      if (seq !== cargas.current || !alive.current || !hostRef.current.isCurrentIdentity(identity)) return;
      setLoadError(describeFailure(err));
    }
  }, [db, identity]);

  const abiertoRef = useRef(abierto);
  abiertoRef.current = abierto;
  const reload = useCallback(async () => {
    const open = abiertoRef.current;
    await Promise.all([cargarLista(), open && lector.current ? lector.current.leer(open.id) : Promise.resolve()]);
  }, [cargarLista]);

  useEffect(() => {
    void cargarLista();
  }, [cargarLista]);

  const abrir = useCallback(
    (team: Equipo, extra: Omit<EquipoAbierto, "id" | "n"> = {}) => {
      if (!panel) return;
      setAbierto({ id: team.id, ...extra, n: ++aperturas.current });
      lector.current = panel.abrir();
      void lector.current.leer(team.id);
    },
    [panel],
  );

  const volver = useCallback(() => {
    panel?.cerrar();
    lector.current = null;
    setAbierto(null);
  }, [panel]);

  const onAbrirPlantilla = useCallback(
    (team: Record<string, unknown>, version: Record<string, unknown>, aviso: string | null) =>
      abrir(team as unknown as Equipo, {
        team: team as unknown as Equipo,
        llegada: version as unknown as Version,
        version: typeof version.id === "string" ? version.id : null,
        aviso,
        focus: true,
      }),
    [abrir],
  );

  if (!identity || !db) return null;

  const seleccion: SeleccionDeEquipo<Version> | null = abierto ? { id: abierto.id, team: abierto.team ?? null, llegada: abierto.llegada ?? null } : null;
  const delEquipo = versionesDelEquipo(seleccion, teams ?? [], versions, cargados);
  const dialogoVista = dialogo ? (
    <DialogoEquipo
      dialog={dialogo}
      close={() => setDialogo(null)}
      identity={identity}
      isCurrentIdentity={(i) => hostRef.current.isCurrentIdentity(i)}
      db={db}
      teams={teams ?? []}
      reload={reload}
      openTeam={(team) => abrir(team)}
      pickFolder={() => hostRef.current.pickFolder()}
    />
  ) : null;

  if (abierto && delEquipo.team) {
    return (
      <div className="equipos-pantalla">
        <DetalleEquipo
          key={abierto.n}
          host={host}
          identity={identity}
          db={db}
          team={delEquipo.team}
          versions={delEquipo.versions}
          desactualizado={delEquipo.desactualizado}
          back={volver}
          reload={reload}
          reloadVersions={() => (lector.current ? lector.current.leer(abierto.id) : Promise.resolve())}
          openDialog={setDialogo}
          initialVersion={abierto.version ?? null}
          initialNotice={abierto.aviso ?? null}
          focusTitle={abierto.focus === true}
        />
        {dialogoVista}
      </div>
    );
  }

  const lista = (teams ?? []).filter((t) => coincide(t, versions, filtro, busqueda));
  const importar = (
    <button type="button" className="btn btn-primary" onClick={() => setDialogo({ kind: "import" })}>
      Importar carpeta dornell/
    </button>
  );
  return (
    <div className="equipos-pantalla">
      <header className="equipos-cabeza">
        <div>
          <h1>Equipos de agentes</h1>
          <p className="gate-muted">Un equipo es un contrato de Agent Dornell con versiones: un director, sus workers y los flujos que los coordinan.</p>
        </div>
        {importar}
      </header>
      {loadError !== null ? (
        <div role="alert" className="equipos-alerta">
          <span>{`No se pudieron cargar los equipos: ${loadError}`}</span>{" "}
          <button type="button" className="btn btn-small" onClick={() => void cargarLista()}>
            Reintentar
          </button>
        </div>
      ) : null}
      {teams === null && loadError === null ? <p className="gate-muted">Cargando equipos…</p> : null}
      {teams !== null && teams.length === 0 ? (
        <div className="equipos-vacio">
          <h2>Aún no tienes equipos</h2>
          <p>Un equipo agrupa agentes y flujos con versiones. Empieza con una plantilla o importa una carpeta dornell/.</p>
          {importar}
        </div>
      ) : null}
      {teams !== null && teams.length > 0 ? (
        <>
          <div className="equipos-filtros">
            <input
              type="search"
              className="settings-input"
              placeholder="Buscar equipos"
              aria-label="Buscar equipos"
              value={busqueda}
              onChange={(e) => setBusqueda(e.target.value)}
            />
            <div className="segmented" role="group" aria-label="Filtrar equipos">
              {(
                [
                  ["all", "Todos"],
                  ["active", "Con vigente"],
                  ["draft", "Con borrador"],
                ] as const
              ).map(([value, label]) => (
                <button key={value} type="button" className="segmented-item" aria-pressed={filtro === value} onClick={() => setFiltro(value)}>
                  {label}
                </button>
              ))}
            </div>
          </div>
          {lista.length === 0 ? <p className="gate-muted">Ningún equipo coincide con tu búsqueda.</p> : null}
          <ul className="equipos-lista">
            {lista.map((team) => (
              <TarjetaEquipo key={team.id} team={team} versions={versions} abrir={() => abrir(team)} />
            ))}
          </ul>
        </>
      ) : null}
      <BloquePlantillas
        identity={identity}
        teams={teams as unknown as Record<string, unknown>[] | null}
        versions={versions as unknown as Record<string, unknown>[]}
        cargaFallida={loadError !== null}
        reload={cargarLista}
        onAbrir={onAbrirPlantilla}
        datos={host.datos}
        isCurrentIdentity={host.isCurrentIdentity}
      />
      {dialogoVista}
    </div>
  );
}

function TarjetaEquipo({ team, versions, abrir }: { team: Equipo; versions: readonly Version[]; abrir(): void }) {
  const { active, draft } = ordenarVersiones(versions.filter((v) => v.team_id === team.id));
  const { agents, flows } = conteoDeVersion(active ?? draft);
  const onKey = (e: KeyboardEvent) => {
    if (e.target !== e.currentTarget) return;
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      abrir();
    }
  };
  return (
    <li>
      <article className="equipo-tarjeta" aria-label={team.name ?? team.dornell_id} tabIndex={0} onClick={abrir} onKeyDown={onKey}>
        <h3>{team.name}</h3>
        <code>{team.dornell_id}</code>
        {draft ? <span className="pill pill-warning">{`Borrador v${draft.number}`}</span> : null}
        {active ? (
          <button
            type="button"
            className="link-btn"
            title="Copiar digest completo"
            onClick={(e) => {
              e.stopPropagation();
              copiarDigest(active.digest ?? "");
            }}
          >
            {`v${active.number} · ${digestCorto(active.digest ?? "")}`}
          </button>
        ) : (
          <span className="gate-muted">Sin versión vigente</span>
        )}
        <span className="gate-muted">{`${translate("conteos.agentes", { count: agents })} · ${translate("conteos.flujos", { count: flows })}`}</span>
      </article>
    </li>
  );
}
