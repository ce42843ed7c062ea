/** `DetalleEquipo`:
 * One team's detail: its versions with the one on view, the stored
 * contract's summary, agents and flows, the version timeline with its
 * actions, and the engines of each agent. A version whose configurations
 * are being saved anywhere in the page is busy: its actions wait, and its
 * contract and configurations are read again after each save.
 */
import { useEffect, useRef, useState } from "react";
import "../teams.css";
import { agentEntry, isAgentId } from "../../base/agentCatalog";
import { ErrorLine } from "../../base/ErrorLine";
import type { Identity } from "../../base/identity";
import { isPlainObject } from "../../base/values";
import type { TeamData } from "../../data/teams";
import { isContract, pendientesDelContrato } from "../versions/activation";
import { AvisoPendientes, EstadoVersion } from "./TeamNotices";
import { configPorDefecto, type AgentConfig } from "../versions/config";
import { describeFailure } from "../../base/errors";
import type { Dialog } from "./TeamDialog";
import { DialogoExportar } from "./ExportDialog";
import { EditorMotores } from "./EngineEditor";
import {
  INITIALS_NOTICES,
  anotarResultado,
  configsAlDia,
  generacionDe,
  leerConfigs,
  mostrarVersion,
  suscribirGuardados,
  versionesGuardando,
  type SaveNotices,
} from "../versions/saving";
import { motoresLocales } from "../plan/engine";
import { copyDigest, useSavrunSkills, type TeamsHost } from "../host/hostTypes";
import { TarjetaAgente } from "./AgentCard";
import { Flows, Summary, texto } from "./ContractViews";
import { date, labeledDigest, stateLabel } from "./versionLabels";
import {
  VERSION_FOUND_NOT,
  elegirVersion,
  ordenarVersiones,
  pendientesDeVersion,
  permisosDeAcciones,
  rolDe,
  rolesDelFlujo,
  type Team,
  type Version,
} from "../versions/versions";

type Row = Record<string, unknown>;
type Tab = "summary" | "agents" | "flows" | "versions" | "engines";

const TABS: ReadonlyArray<[Tab, string]> = [
  ["summary", "Resumen"],
  ["agents", "Agentes"],
  ["flows", "Flujos"],
  ["versions", "Versiones"],
  ["engines", "Motores"],
];

/** A version's contract and configurations as read for one save generation. */
interface Read {
  id: string;
  generation: number;
  contract: unknown;
  rows: Row[];
}

export interface DetailProps {
  host: TeamsHost;
  identity: Identity;
  db: TeamData;
  team: Team;
  versions: Version[];
  outdated: boolean;
  back(): void;
  reload(): Promise<void>;
  reloadVersions(): Promise<void>;
  openDialog(d: Dialog): void;
  initialVersion: string | null;
  initialNotice: string | null;
  focusTitle: boolean;
}

/** The versions being saved, as state that follows the page's save set. */
function useSaving(): ReadonlySet<string> {
  const [busy, setBusy] = useState(versionesGuardando);
  useEffect(() => suscribirGuardados(setBusy), []);
  return busy;
}

function configsOf(contract: unknown, rows: readonly Row[]): AgentConfig[] {
  const agents = isContract(contract) ? contract.agents.filter(isPlainObject) : [];
  return agents.map((a) => {
    const id = texto(a.id);
    const row = rows.find((r) => r.agent_id === id);
    return row ? ({ ...configPorDefecto(id), ...row } as AgentConfig) : configPorDefecto(id);
  });
}

export function DetalleEquipo(p: DetailProps) {
  const { host, identity, db, team } = p;
  const [selected, setSelected] = useState<string | null>(p.initialVersion);
  const [tab, setTab] = useState<Tab>("summary");
  const [read, setRead] = useState<Read | null>(null);
  const [contractFailed, setContractFailed] = useState(false);
  const [readError, setReadError] = useState<string | null>(null);
  const [configs, setConfigs] = useState<AgentConfig[]>([]);
  const [duplicating, setDuplicating] = useState(false);
  const [notices, setNotices] = useState<SaveNotices>(() => ({ ...INITIALS_NOTICES, ok: p.initialNotice }));
  const [flowsView, setFlowsView] = useState<"Esquema" | "JSON">("Esquema");
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const [retry, setRetry] = useState(0);
  const [exporting, setExporting] = useState(false);
  const [pendingItemFocus, setPendingItemFocus] = useState<"agent" | "aviso" | null>(null);
  const title = useRef<HTMLHeadingElement>(null);
  const notice = useRef<HTMLDivElement>(null);
  const cards = useRef(new Map<string, HTMLElement>());
  const busy = useSaving();
  const hostRef = useRef(host);
  hostRef.current = host;

  const { ver, aviso: missing } = elegirVersion(p.versions, selected, p.initialVersion);
  const visibleId = ver?.id ?? null;
  const generation = visibleId ? generacionDe(visibleId) : 0;
  const versionBusy = visibleId !== null && busy.has(visibleId);
  const { sorted, active } = ordenarVersiones(p.versions);

  useEffect(() => {
    if (p.focusTitle) title.current?.focus();
  }, [p.focusTitle]);

  // Another visible version: its notices go, and the editor's lines too.
  const shownBefore = useRef<string | null | undefined>(undefined);
  useEffect(() => {
    if (shownBefore.current === undefined) {
      shownBefore.current = visibleId;
      setNotices((a) => ({ ...a, visible: visibleId }));
      return;
    }
    if (shownBefore.current === visibleId) return;
    shownBefore.current = visibleId;
    setNotices((a) => mostrarVersion(a, visibleId));
  }, [visibleId]);

  // Reading the visible version: again after each save of it and on retry.
  const visibleRef = useRef(visibleId);
  visibleRef.current = visibleId;
  const readRef = useRef(read);
  readRef.current = read;
  const leidas = useRef(0);
  useEffect(() => {
    if (visibleId === null) return;
    if (readRef.current && readRef.current.id !== visibleId) {
      setRead(null);
      setContractFailed(false);
      setConfigs([]);
    }
    if (versionBusy) return;
    // The end of a save that changed nothing leaves the edits on screen alone.
    const done = readRef.current;
    if (done && done.id === visibleId && done.generation === generation && leidas.current === retry) return;
    leidas.current = retry;
    setReadError(null);
    let alive = true;
    void leerConfigs(visibleId, () => Promise.all([db.contract(visibleId), db.configs(visibleId)])).then((r) => {
      if (!alive || visibleRef.current !== visibleId || !hostRef.current.calls.isCurrentIdentity(identity)) return;
      if (r.state === "read") {
        const [contract, rows] = r.value;
        setRead({ id: visibleId, generation: r.generation, contract, rows });
        setConfigs(configsOf(contract, rows));
        setContractFailed(false);
      } else if (r.state === "failed") {
        setReadError(r.error);
        if (!readRef.current || readRef.current.id !== visibleId) setContractFailed(true);
      }
    });
    return () => {
      alive = false;
    };
  }, [visibleId, generation, versionBusy, retry, db, identity]);

  const contract = read && read.id === visibleId ? read.contract : undefined;
  const upToDate = configsAlDia(read, visibleId ?? "", generation);
  const pendingItems = contract !== undefined ? pendientesDelContrato(contract) : [];
  const roles = rolesDelFlujo(contract);
  const agents = isContract(contract) ? contract.agents.filter(isPlainObject) : [];

  // Opening the agents tab leaves only the first pending agent expanded.
  const chooseTab = (t: Tab) => {
    if (t === "agents" && tab !== "agents") setExpanded(new Set(pendingItems.length > 0 ? [pendingItems[0]!.agent] : []));
    setTab(t);
  };

  // The focus waits for its target: the agents tab, or the notice of a version still being read.
  const first = pendingItems[0]?.agent;
  const pendingItemsThere = pendingItems.length > 0;
  useEffect(() => {
    if (pendingItemFocus === "agent" && tab === "agents" && first !== undefined) {
      cards.current.get(first)?.focus();
      setPendingItemFocus(null);
    } else if (pendingItemFocus === "aviso" && notice.current) {
      notice.current.focus();
      setPendingItemFocus(null);
    }
  }, [pendingItemFocus, tab, first, pendingItemsThere]);

  const chooseOther = (id: string) => {
    setSelected(id);
  };

  const duplicate = async (v: Version) => {
    setDuplicating(true);
    setNotices((a) => ({ ...a, ok: null, err: null }));
    try {
      await db.duplicate(team.id, { id: v.id });
      await p.reload();
      if (hostRef.current.calls.isCurrentIdentity(identity)) setNotices((a) => ({ ...a, ok: "Borrador creado" }));
    } catch (err) {
      await p.reload().catch(() => undefined);
      if (hostRef.current.calls.isCurrentIdentity(identity)) {
        setNotices((a) => ({ ...a, err: describeFailure(err) }));
      }
    } finally {
      setDuplicating(false);
    }
  };

  const actions = (v: Version) => {
    const allowed = permisosDeAcciones(duplicating || busy.has(v.id) || p.outdated);
    const pendingItem = pendientesDeVersion(v) > 0;
    return { ...allowed, activar: allowed.activar && !pendingItem };
  };

  const local = motoresLocales(host.settings, host.project?.id ?? null);
  const skills = useSavrunSkills(identity, host.project?.path ?? null, host.calls, tab === "agents");
  const directorId = roles.director;

  return (
    <section className="equipo-detalle" aria-labelledby="equipo-detalle-titulo">
      <div className="equipo-detalle-cabeza">
        <button type="button" className="link-btn" onClick={p.back}>
          ← Equipos de agentes
        </button>
        <h2 id="equipo-detalle-titulo" ref={title} tabIndex={-1}>
          {team.name}
        </h2>
        <code>{team.dornell_id}</code>
        <p className="gate-muted">{active ? `v${active.number} vigente · ${labeledDigest(active.digest)}` : "Sin versión vigente"}</p>
        <div className="equipos-fila">
          <button
            type="button"
            className="btn"
            disabled={duplicating || !ver || versionBusy || p.outdated}
            onClick={() => ver && void duplicate(ver)}
          >
            Nueva versión
          </button>
          <button type="button" className="btn" disabled={!ver || versionBusy} onClick={() => setExporting(true)}>
            Exportar a dornell/
          </button>
          <button type="button" className="btn" disabled title="Disponible después">
            Compartir con una organización <span className="pill">Después</span>
          </button>
        </div>
      </div>
      {p.outdated ? (
        <div role="alert" className="equipos-alerta">
          <span>No se pudo actualizar la lista de versiones de este equipo. Lo que ves puede estar viejo.</span>{" "}
          <button type="button" className="btn btn-small" onClick={() => void p.reloadVersions()}>
            Reintentar
          </button>
        </div>
      ) : null}
      {missing !== null ? (
        <div role="alert" className="equipos-alerta">
          <span>{VERSION_FOUND_NOT}</span>{" "}
          <button type="button" className="btn btn-small" onClick={() => void p.reloadVersions()}>
            Volver a cargar
          </button>
          <select className="settings-input" aria-label="Elegir otra versión…" value="" onChange={(e) => e.target.value && chooseOther(e.target.value)}>
            <option value="">Elegir otra versión…</option>
            {sorted.map((v) => (
              <option key={v.id} value={v.id}>{`v${v.number} · ${stateLabel(v.status)}`}</option>
            ))}
          </select>
        </div>
      ) : null}
      {ver ? (
        <>
          <div className="equipos-fila">
            <label className="equipos-campo">
              Versión
              <select className="settings-input" aria-label="Versión que estás viendo" value={ver.id} onChange={(e) => chooseOther(e.target.value)}>
                {sorted.map((v) => (
                  <option key={v.id} value={v.id}>{`v${v.number} · ${stateLabel(v.status)}`}</option>
                ))}
              </select>
            </label>
            <span className={`pill equipos-estado-${ver.status}`}>{stateLabel(ver.status)}</span>
          </div>
          {active && active.id !== ver.id ? (
            <p>
              {`Estás viendo la v${ver.number} (${stateLabel(ver.status).toLowerCase()}). La vigente es la v${active.number}.`}{" "}
              <button type="button" className="link-btn" onClick={() => chooseOther(active.id)}>
                Ir a la vigente
              </button>
            </p>
          ) : null}
          <p className="equipos-listo">
            ✓ Contrato válido <code>{labeledDigest(ver.digest)}</code>{" "}
            <button type="button" className="link-btn" title="Copiar digest completo" aria-label="Copiar digest completo" onClick={() => copyDigest(ver.digest ?? "")}>
              ⧉
            </button>
          </p>
          {pendingItems.length > 0 ? (
            <AvisoPendientes
              numero={ver.number}
              vigente={ver.status === "vigente"}
              pendientes={pendingItems}
              avisoRef={notice}
              verEnAgentes={
                tab === "agents"
                  ? undefined
                  : () => {
                      chooseTab("agents");
                      setPendingItemFocus("agent");
                    }
              }
            />
          ) : null}
        </>
      ) : null}
      {notices.ok !== null ? <p role="status">{notices.ok}</p> : null}
      <ErrorLine text={notices.err} />
      {notices.notices.map((n) => (
        <p key={n.versionId} role={n.failed ? "alert" : "status"} className={n.failed ? "card-error" : undefined}>
          {n.text}
        </p>
      ))}
      {p.versions.length === 0 ? <p>Este equipo aún no tiene versiones. Importa una carpeta dornell/ para crear la primera.</p> : null}
      {ver ? (
        <>
          <div className="equipos-pestanas" role="tablist" aria-label="Secciones del equipo">
            {TABS.map(([value, label]) => (
              <button key={value} type="button" role="tab" aria-selected={tab === value} className="segmented-item" onClick={() => chooseTab(value)}>
                {label}
              </button>
            ))}
          </div>
          <div role="tabpanel" className="equipos-panel">
            {readError !== null ? (
              <div role="alert" className="equipos-alerta">
                <span>{`No se pudo leer la configuración de la versión ${ver.number}, así que no se puede editar: ${readError}`}</span>{" "}
                <button type="button" className="btn btn-small" onClick={() => setRetry((n) => n + 1)}>
                  Reintentar
                </button>
              </div>
            ) : null}
            {contract === undefined && !contractFailed && tab !== "versions" ? <p className="gate-muted">Cargando contrato…</p> : null}
            {tab === "summary" && contract !== undefined ? <Summary contract={contract} configs={configs} /> : null}
            {tab === "agents" && contract !== undefined
              ? agents.map((agent) => {
                  const id = texto(agent.id);
                  const config = configs.find((c) => c.agent_id === id) ?? configPorDefecto(id);
                  const color = isAgentId(config.engine) ? agentEntry(config.engine).color : "#8a8a8a";
                  return (
                    <TarjetaAgente
                      key={id}
                      agent={agent}
                      contract={contract}
                      config={config}
                      commands={host.settings.commands}
                      savrun={skills}
                      project={host.project?.name ?? null}
                      open={expanded.has(id)}
                      onToggle={(agentId) =>
                        setExpanded((s) => {
                          const next = new Set(s);
                          if (!next.delete(agentId)) next.add(agentId);
                          return next;
                        })
                      }
                      headingRef={(agentId, el) => {
                        if (el) cards.current.set(agentId, el);
                        else cards.current.delete(agentId);
                      }}
                      role={rolDe(roles, id)}
                      color={color}
                      organization={host.organization}
                    />
                  );
                })
              : null}
            {tab === "flows" && contract !== undefined ? <Flows contract={contract} configs={configs} view={flowsView} setView={setFlowsView} /> : null}
            {tab === "versions" ? (
              <ol className="equipos-linea">
                {sorted.map((v) => {
                  const a = actions(v);
                  return (
                    <li key={v.id} className="equipos-version">
                      <strong>{`v${v.number}`}</strong>{" "}
                      <span className={`pill equipos-estado-${v.status}`}>
                        {v.status === "retirada" ? <span aria-hidden="true">🔒 </span> : null}
                        {stateLabel(v.status)}
                      </span>
                      {v.id === ver.id ? <span className="gate-muted"> La estás viendo</span> : null}
                      <p className="gate-muted">
                        {`Creada ${date(v.created_at)}`}
                        {v.activated_at ? ` · Activada ${date(v.activated_at)}` : ""}
                        {v.retired_at ? ` · Retirada ${date(v.retired_at)}` : ""}
                      </p>
                      <p>
                        <code>{labeledDigest(v.digest)}</code>{" "}
                        <button type="button" className="link-btn" aria-label={`Copiar digest de v${v.number}`} onClick={() => copyDigest(v.digest ?? "")}>
                          ⧉
                        </button>
                      </p>
                      <EstadoVersion
                        version={v}
                        verQueFalta={() => {
                          chooseOther(v.id);
                          setPendingItemFocus("aviso");
                        }}
                      />
                      <div className="equipos-fila">
                        <button type="button" className="btn btn-small" onClick={() => p.openDialog({ kind: "json", v })}>
                          Ver contrato (JSON)
                        </button>
                        <button type="button" className="btn btn-small" disabled={!a.duplicar} onClick={() => void duplicate(v)}>
                          Duplicar como borrador
                        </button>
                        {v.status === "borrador" ? (
                          <button type="button" className="btn btn-small" disabled={!a.activar} onClick={() => p.openDialog({ kind: "activate", v })}>
                            Activar
                          </button>
                        ) : null}
                        {v.status === "retirada" ? (
                          <button type="button" className="btn btn-small" disabled={!a.activar} onClick={() => p.openDialog({ kind: "activate", v })}>
                            Reactivar
                          </button>
                        ) : null}
                        {v.status === "borrador" ? (
                          <button type="button" className="btn btn-small btn-danger" disabled={!a.eliminar} onClick={() => p.openDialog({ kind: "delete", v })}>
                            Eliminar
                          </button>
                        ) : null}
                      </div>
                    </li>
                  );
                })}
              </ol>
            ) : null}
            {tab === "engines" && contract !== undefined && read !== null ? (
              <EditorMotores
                key={ver.id}
                versionId={ver.id}
                number={ver.number}
                editable={ver.status === "borrador"}
                disabled={versionBusy || duplicating || !upToDate || p.outdated}
                agents={agents.map((a) => ({ id: texto(a.id), name: texto(a.name) || texto(a.id) }))}
                directorId={directorId}
                configs={configs}
                change={setConfigs}
                quota={host.quota}
                local={local}
                calls={host.calls}
                identity={identity}
                write={(rows) => db.saveConfigs(ver.id, rows as unknown as Row[])}
                current={() => hostRef.current.calls.isCurrentIdentity(identity)}
                result={(versionId, number, outcome) => {
                  setNotices((a) => anotarResultado(a, { versionId, number, outcome }));
                  void p.reloadVersions();
                }}
              />
            ) : null}
          </div>
        </>
      ) : null}
      {exporting && ver ? (
        <DialogoExportar
          identity={identity}
          version={{ id: ver.id, number: ver.number, digest: ver.digest ?? "" }}
          close={() => setExporting(false)}
          ops={{
            contract: (id) => db.contract(id),
            configs: (id) => db.configs(id),
            calls: host.calls,
          }}
        />
      ) : null}
    </section>
  );
}
