/** `PantallaEquipos`:
 * The teams screen: the account's agent teams with search and filters, the
 * built-in templates below them, the import of a Dornell folder, and one
 * team's detail. The frame shows it as a screen of its own and inside the
 * settings, and draws it afresh for another account.
 */
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import "../teams.css";
import { translate } from "../../base/i18n";
import { copyDigest, type TeamsHost } from "../host/hostTypes";
import { DetalleEquipo } from "./TeamDetail";
import { describeFailure } from "../../base/errors";
import { DialogoEquipo, type Dialog } from "./TeamDialog";
import { shortDigest } from "../versions/teamExport";
import { BloquePlantillas } from "../builtin/TemplateBlock";
import {
  conteoDeVersion,
  ordenarVersiones,
  panelDeVersiones,
  versionesDelEquipo,
  type VersionsLoad,
  type Team,
  type TeamSelection,
  type Version,
} from "../versions/versions";

type Filter = "all" | "active" | "draft";

export interface OpenTeam {
  id: string;
  team?: Team | null;
  llegada?: Version | null;
  version?: string | null;
  aviso?: string | null;
  focus?: boolean;
  /** Each opening is new, so that the detail starts afresh. */
  n: number;
}

/** Whether a team is listed for the filter and the search text. */
export function coincide(team: Team, versions: readonly Version[], filter: Filter, search: string): boolean {
  const mine = versions.filter((v) => v.team_id === team.id);
  if (filter === "active" && !mine.some((v) => v.status === "vigente")) return false;
  if (filter === "draft" && !mine.some((v) => v.status === "borrador")) return false;
  const q = search.trim().toLowerCase();
  if (q === "") return true;
  return (team.name ?? "").toLowerCase().includes(q) || (team.dornell_id ?? "").includes(q);
}

export type { TeamsHost } from "../host/hostTypes";

export function PantallaEquipos({ host }: { host: TeamsHost }) {
  const { identity } = host;
  const hostRef = useRef(host);
  hostRef.current = host;
  const db = useMemo(() => (identity ? hostRef.current.data(identity) : null), [identity]);
  const [teams, setTeams] = useState<Team[] | null>(null);
  const [versions, setVersions] = useState<Version[]>([]);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [search, setSearch] = useState("");
  const [filter, setFilter] = useState<Filter>("all");
  const [abierto, setOpen] = useState<OpenTeam | null>(null);
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const [loaded, setLoaded] = useState<VersionsLoad<Version> | null>(null);
  const alive = useRef(true);
  const loads = useRef(0);
  const openings = useRef(0);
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
            (value) => setLoaded(value),
            () => alive.current && hostRef.current.calls.isCurrentIdentity(identity),
          )
        : null,
    [db, identity],
  );
  const reader = useRef<ReturnType<NonNullable<typeof panel>["abrir"]> | null>(null);

  const loadList = useCallback(async () => {
    if (!db || !identity) return;
    const seq = ++loads.current;
    setLoadError(null);
    try {
      const [t, v] = await Promise.all([db.list(), db.allVersions()]);
      if (seq !== loads.current || !alive.current || !hostRef.current.calls.isCurrentIdentity(identity)) return;
      setTeams(t as unknown as Team[]);
      setVersions(v as unknown as Version[]);
    } catch (err) {
      if (seq !== loads.current || !alive.current || !hostRef.current.calls.isCurrentIdentity(identity)) return;
      setLoadError(describeFailure(err));
    }
  }, [db, identity]);

  const openRef = useRef(abierto);
  openRef.current = abierto;
  const reload = useCallback(async () => {
    const open = openRef.current;
    await Promise.all([loadList(), open && reader.current ? reader.current.leer(open.id) : Promise.resolve()]);
  }, [loadList]);

  useEffect(() => {
    void loadList();
  }, [loadList]);

  const abrir = useCallback(
    (team: Team, extra: Omit<OpenTeam, "id" | "n"> = {}) => {
      if (!panel) return;
      setOpen({ id: team.id, ...extra, n: ++openings.current });
      reader.current = panel.abrir();
      void reader.current.leer(team.id);
    },
    [panel],
  );

  const goBack = useCallback(() => {
    panel?.cerrar();
    reader.current = null;
    setOpen(null);
  }, [panel]);

  const onOpenTemplate = useCallback(
    (team: Record<string, unknown>, version: Record<string, unknown>, notice: string | null) =>
      abrir(team as unknown as Team, {
        team: team as unknown as Team,
        llegada: version as unknown as Version,
        version: typeof version.id === "string" ? version.id : null,
        aviso: notice,
        focus: true,
      }),
    [abrir],
  );

  if (!identity || !db) return null;

  const selection: TeamSelection<Version> | null = abierto ? { id: abierto.id, team: abierto.team ?? null, llegada: abierto.llegada ?? null } : null;
  const teamOf = versionesDelEquipo(selection, teams ?? [], versions, loaded);
  const viewDialog = dialog ? (
    <DialogoEquipo
      dialog={dialog}
      close={() => setDialog(null)}
      identity={identity}
      calls={host.calls}
      db={db}
      teams={teams ?? []}
      reload={reload}
      openTeam={(team) => abrir(team)}
    />
  ) : null;

  if (abierto && teamOf.team) {
    return (
      <div className="equipos-pantalla">
        <DetalleEquipo
          key={abierto.n}
          host={host}
          identity={identity}
          db={db}
          team={teamOf.team}
          versions={teamOf.versions}
          outdated={teamOf.desactualizado}
          back={goBack}
          reload={reload}
          reloadVersions={() => (reader.current ? reader.current.leer(abierto.id) : Promise.resolve())}
          openDialog={setDialog}
          initialVersion={abierto.version ?? null}
          initialNotice={abierto.aviso ?? null}
          focusTitle={abierto.focus === true}
        />
        {viewDialog}
      </div>
    );
  }

  const list = (teams ?? []).filter((t) => coincide(t, versions, filter, search));
  const importFolder = (
    <button type="button" className="btn btn-primary" onClick={() => setDialog({ kind: "import" })}>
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
        {importFolder}
      </header>
      {loadError !== null ? (
        <div role="alert" className="equipos-alerta">
          <span>{`No se pudieron cargar los equipos: ${loadError}`}</span>{" "}
          <button type="button" className="btn btn-small" onClick={() => void loadList()}>
            Reintentar
          </button>
        </div>
      ) : null}
      {teams === null && loadError === null ? <p className="gate-muted">Cargando equipos…</p> : null}
      {teams !== null && teams.length === 0 ? (
        <div className="equipos-vacio">
          <h2>Aún no tienes equipos</h2>
          <p>Un equipo agrupa agentes y flujos con versiones. Empieza con una plantilla o importa una carpeta dornell/.</p>
          {importFolder}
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
              value={search}
              onChange={(e) => setSearch(e.target.value)}
            />
            <div className="segmented" role="group" aria-label="Filtrar equipos">
              {(
                [
                  ["all", "Todos"],
                  ["active", "Con vigente"],
                  ["draft", "Con borrador"],
                ] as const
              ).map(([value, label]) => (
                <button key={value} type="button" className="segmented-item" aria-pressed={filter === value} onClick={() => setFilter(value)}>
                  {label}
                </button>
              ))}
            </div>
          </div>
          {list.length === 0 ? <p className="gate-muted">Ningún equipo coincide con tu búsqueda.</p> : null}
          <ul className="equipos-lista">
            {list.map((team) => (
              <TeamCard key={team.id} team={team} versions={versions} open={() => abrir(team)} />
            ))}
          </ul>
        </>
      ) : null}
      <BloquePlantillas
        identity={identity}
        teams={teams as unknown as Record<string, unknown>[] | null}
        versions={versions as unknown as Record<string, unknown>[]}
        failedLoad={loadError !== null}
        reload={loadList}
        onOpen={onOpenTemplate}
        data={host.data}
        isCurrentIdentity={(i) => host.calls.isCurrentIdentity(i)}
      />
      {viewDialog}
    </div>
  );
}

function TeamCard({ team, versions, open: abrir }: { team: Team; versions: readonly Version[]; open(): void }) {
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
              copyDigest(active.digest ?? "");
            }}
          >
            {`v${active.number} · ${shortDigest(active.digest ?? "")}`}
          </button>
        ) : (
          <span className="gate-muted">Sin versión vigente</span>
        )}
        <span className="gate-muted">{`${translate("conteos.agentes", { count: agents })} · ${translate("conteos.flujos", { count: flows })}`}</span>
      </article>
    </li>
  );
}
