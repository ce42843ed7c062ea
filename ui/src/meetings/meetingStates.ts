/**
 * What a meeting's panels share: its states live while the window lives,
 * one per account generation, project and meeting key, and a change of
 * account drops them all; the agent chosen in one panel is the others'.
 */
import type { AgentId } from "../base/agentCatalog";
import { describeFailure } from "../base/errors";
import { identityKey, type Identity } from "../base/identity";
import { StateStore } from "../base/stateStore";
import type { AccountCalls } from "../ipc/accountCalls";
import type { Linea } from "./formats";
import type { AgenteJunta, AnfitrionDeJuntas } from "./hostTypes";
import { maxCharsJunta } from "./chat";
import type { CorridaJunta } from "./meetingRun";
import type { JuntaDelHilo } from "./savedThread";

/** A finished meeting as its chat and summary work on it. */
export interface JuntaAbierta extends JuntaDelHilo {
  proyectoNombre: string;
  /** The transcript is final (not still being written). */
  final: boolean;
  lineas: readonly Linea[];
  /** Start, in milliseconds. */
  inicio: number;
  /** Seconds. */
  duracion: number;
}

/** States by project and meeting key, for one account at a time. */
export function registroPorJunta<T>(crear: (identity: Identity, junta: JuntaDelHilo) => T, soltar?: (t: T) => void) {
  let cuenta = "";
  const estados = new Map<string, T>();
  return (identity: Identity, junta: JuntaDelHilo): T => {
    const k = identityKey(identity);
    if (k !== cuenta) {
      if (soltar) for (const e of estados.values()) soltar(e);
      estados.clear();
      cuenta = k;
    }
    const clave = JSON.stringify([junta.proyectoId, junta.clave]);
    let e = estados.get(clave);
    if (e === undefined) {
      e = crear(identity, junta);
      estados.set(clave, e);
    }
    return e;
  };
}

/** The agent a meeting's panels use, chosen once for the meeting. */
class AgenteElegido {
  private elegido: AgentId | null = null;
  private listeners = new Set<() => void>();
  subscribe = (l: () => void) => {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  };
  getSnapshot = () => this.elegido;
  poner(agente: AgentId): void {
    this.elegido = agente;
    for (const l of this.listeners) l();
  }
}

export const agenteDeJunta = registroPorJunta(() => new AgenteElegido());

/**
 * The agent in use: the one chosen for the meeting while the project still
 * offers it, else the settings' default when available, else the first
 * available, else the first of the project's agents.
 */
export function agenteEnUso(elegido: AgentId | null, agentes: readonly AgenteJunta[], porDefecto: AgentId | null): AgenteJunta | null {
  const de = (id: AgentId | null) => (id ? agentes.find((a) => a.id === id) : undefined);
  const propio = de(elegido);
  if (propio) return propio;
  const def = de(porDefecto);
  if (def?.disponible) return def;
  return agentes.find((a) => a.disponible) ?? agentes[0] ?? null;
}

/** The characters a meeting's prompts may use, from the host's context-limit setting. */
export const maxCharsDe = (host: Pick<AnfitrionDeJuntas, "corridas">): number => maxCharsJunta(host.corridas?.limiteContexto() ?? 0);

/**
 * A meeting panel's state for one account: its loads are numbered (only
 * the latest, for the account that asked, writes its result) and its work
 * holds the run it may stop.
 */
export abstract class EstadoDeJunta<T extends { error: string | null }> extends StateStore<T> {
  private carga = 0;
  protected corrida: CorridaJunta | null = null;

  constructor(
    readonly identity: Identity,
    protected readonly junta: JuntaDelHilo,
    inicial: T,
  ) {
    super(inicial);
  }

  /** Starts a load; the answer says whether it may still write its result. */
  protected nuevaCarga(calls: Pick<AccountCalls, "isCurrentIdentity">): () => boolean {
    const n = ++this.carga;
    return () => n === this.carga && calls.isCurrentIdentity(this.identity);
  }

  /** Shows a failure of the work for the account still current: `detenida` when the user stopped it. */
  protected fallar(calls: Pick<AccountCalls, "isCurrentIdentity">, err: unknown, detenida?: string): void {
    if (!calls.isCurrentIdentity(this.identity)) return;
    this.set({ error: detenida && this.corrida?.detenida ? detenida : describeFailure(err) } as Partial<T>);
  }

  /** "Detener": no further step starts and the running one is cancelled. */
  detener(): void {
    this.corrida?.detener();
  }
}
