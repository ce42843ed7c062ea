/**
 * The teams screen as far as the built-in templates go: the "Plantillas"
 * block over the user's teams and, for the team a template just opened,
 * the notice and one agent card per agent of its version.
 */
import { useCallback, useEffect, useRef, useState } from "react";
import type { Identity } from "../../base/identity";
import { rawText } from "../../base/errors";
import { agentEntry, isAgentId } from "../../base/agentCatalog";
import { isPlainObject } from "../../base/values";
import type { TeamData } from "../../data/teams";
import { configPorDefecto, type ConfigDeAgente } from "../configuracion";
import { TarjetaAgente, type SkillsDeSavrun } from "../TarjetaAgente";
import type { SkillPropia } from "../lanzamiento";
import { listaOVacia, rolDe, rolesDelFlujo } from "../versiones";
import { BloquePlantillas } from "./BloquePlantillas";

type Fila = Record<string, unknown>;

/** What the screen needs of the frame. */
export interface AnfitrionDePlantillas {
  identity: Identity | null;
  isCurrentIdentity(identity: Identity | null): boolean;
  /** The teams of the data layer bound to an identity. */
  datos(identity: Identity): Pick<
    TeamData,
    "list" | "allVersions" | "byDornellId" | "versionsByDigest" | "contract" | "configs" | "create" | "addVersionWithConfigs" | "addConfigs"
  >;
  /** The user's skills visible in a project folder (none: without a project). */
  skillsList(identity: Identity, dir: string | null): Promise<unknown>;
  project: { name: string; path: string } | null;
  commands: { project?: unknown; network?: unknown };
  organizacion?(orgId: string): { nombre: string; color: string } | undefined;
}

interface Abierto {
  team: Fila;
  version: Fila;
  aviso: string | null;
  contract?: unknown;
  configs?: Fila[];
  error?: string;
}

const texto = (v: unknown) => (typeof v === "string" ? v : v === null || v === undefined ? "" : String(v));
const COLOR_SIN_MOTOR = "#8a8a8a";

export function PantallaPlantillas({ host }: { host: AnfitrionDePlantillas }) {
  const { identity } = host;
  const [teams, setTeams] = useState<Fila[] | null>(null);
  const [versions, setVersions] = useState<Fila[]>([]);
  const [cargaFallida, setCargaFallida] = useState(false);
  const [abierto, setAbierto] = useState<Abierto | null>(null);
  const hostRef = useRef(host);
  hostRef.current = host;
  const cargas = useRef(0);

  const reload = useCallback(async () => {
    if (!identity) return;
    const seq = ++cargas.current;
    const db = hostRef.current.datos(identity);
    try {
      const [t, v] = await Promise.all([db.list(), db.allVersions()]);
      if (seq !== cargas.current || !hostRef.current.isCurrentIdentity(identity)) return;
      setTeams(t);
      setVersions(v);
      setCargaFallida(false);
    } catch {
      if (seq === cargas.current) setCargaFallida(true);
    }
  }, [identity]);

  useEffect(() => {
    void reload();
  }, [reload]);

  const onAbrir = useCallback(
    (team: Fila, version: Fila, aviso: string | null) => {
      setAbierto({ team, version, aviso });
      if (!identity) return;
      const db = hostRef.current.datos(identity);
      const id = texto(version.id);
      Promise.all([db.contract(id), db.configs(id)]).then(
        ([contract, configs]) =>
          setAbierto((a) => (a && a.version.id === version.id ? { ...a, contract, configs } : a)),
        (err) => setAbierto((a) => (a && a.version.id === version.id ? { ...a, error: rawText(err) } : a)),
      );
    },
    [identity],
  );

  return (
    <div className="equipos-pantalla">
      <h1>Equipos de agentes</h1>
      {abierto ? <EquipoAbierto abierto={abierto} host={host} /> : null}
      <BloquePlantillas
        identity={identity}
        teams={teams}
        versions={versions}
        cargaFallida={cargaFallida}
        reload={reload}
        onAbrir={onAbrir}
        datos={host.datos}
        isCurrentIdentity={host.isCurrentIdentity}
      />
    </div>
  );
}

function useSkillsDeSavrun(host: AnfitrionDePlantillas): SkillsDeSavrun {
  const [estado, setEstado] = useState<SkillsDeSavrun>({ estado: "cargando" });
  const [vuelta, setVuelta] = useState(0);
  const dir = host.project?.path ?? null;
  const { identity } = host;
  const hostRef = useRef(host);
  hostRef.current = host;
  useEffect(() => {
    if (!identity) return;
    let alive = true;
    setEstado({ estado: "cargando" });
    hostRef.current.skillsList(identity, dir).then(
      (list) => {
        if (!alive) return;
        const skills: SkillPropia[] = listaOVacia(list)
          .filter(isPlainObject)
          .filter((s) => typeof s.id === "string")
          .map((s) => ({ id: s.id as string, scope: s.scope, org: s.org }));
        setEstado({ estado: "lista", skills });
      },
      (err) => alive && setEstado({ estado: "error", error: rawText(err), reintentar: () => setVuelta((n) => n + 1) }),
    );
    return () => {
      alive = false;
    };
  }, [identity, dir, vuelta]);
  return estado;
}

function EquipoAbierto({ abierto, host }: { abierto: Abierto; host: AnfitrionDePlantillas }) {
  const titulo = useRef<HTMLHeadingElement>(null);
  const savrun = useSkillsDeSavrun(host);
  const [abiertos, setAbiertos] = useState<ReadonlySet<string>>(new Set());
  useEffect(() => {
    titulo.current?.focus();
  }, [abierto.version.id]);
  const roles = rolesDelFlujo(abierto.contract);
  const agents = listaOVacia(isPlainObject(abierto.contract) ? abierto.contract.agents : []).filter(isPlainObject);
  const configDe = (id: string): ConfigDeAgente => {
    const row = abierto.configs?.find((c) => c.agent_id === id);
    return row ? ({ ...configPorDefecto(id), ...row } as ConfigDeAgente) : configPorDefecto(id);
  };
  return (
    <section className="equipo-abierto" aria-labelledby="equipo-abierto-titulo">
      <h2 id="equipo-abierto-titulo" ref={titulo} tabIndex={-1}>
        {`${texto(abierto.team.name)} · v${texto(abierto.version.number)}`}
      </h2>
      {abierto.aviso !== null ? <p role="status">{abierto.aviso}</p> : null}
      {abierto.error !== undefined ? <p className="card-error">{`No se pudo leer la versión: ${abierto.error}`}</p> : null}
      {abierto.contract === undefined && abierto.error === undefined ? <p>Cargando agentes…</p> : null}
      {abierto.contract !== undefined
        ? agents.map((agent) => {
            const id = texto(agent.id);
            const config = configDe(id);
            const color = isAgentId(config.engine) ? agentEntry(config.engine).color : COLOR_SIN_MOTOR;
            return (
              <TarjetaAgente
                key={id}
                agent={agent}
                contract={abierto.contract}
                config={config}
                commands={host.commands}
                savrun={savrun}
                project={host.project?.name ?? null}
                open={abiertos.has(id)}
                onToggle={(agentId) =>
                  setAbiertos((s) => {
                    const next = new Set(s);
                    if (!next.delete(agentId)) next.add(agentId);
                    return next;
                  })
                }
                rol={rolDe(roles, id)}
                color={color}
                organizacion={host.organizacion}
              />
            );
          })
        : null}
    </section>
  );
}
