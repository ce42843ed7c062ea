/**
 * The notices of a team version's pending items: the list of agents that
 * lack a prompt or a shared skill, the notice over a team's detail, the
 * readiness line of a version, and the prompts notice of an import.
 */
import type { Ref } from "react";
import { translate } from "../../base/i18n";
import { textoDePendiente, type PendingItem } from "../versions/activation";
import { describirRechazo } from "../versions/teamImport";
import type { RejectedPrompt } from "../contract/types";
import { pendientesDeVersion, type Version } from "../versions/versions";

/** Up to six entries; with more, the first five and a last line. */
export function recortar<T>(items: readonly T[]): { shown: T[]; mas: number } {
  return items.length <= 6 ? { shown: [...items], mas: 0 } : { shown: items.slice(0, 5), mas: items.length - 5 };
}

export function ListaPendientes({ pendientes: pendingItems }: { pendientes: readonly PendingItem[] }) {
  const { shown, mas: more } = recortar(pendingItems);
  return (
    <ul className="equipos-pendientes">
      {shown.map((p) => (
        <li key={p.agent}>
          <strong>{p.nombre}</strong> <code>{p.agent}</code>
          {`: ${textoDePendiente(p)}.`}
        </li>
      ))}
      {more > 0 ? <li>{translate("avisosEquipo.yMas", { mas: more })}</li> : null}
    </ul>
  );
}

export function AvisoPendientes(props: {
  numero: number;
  vigente: boolean;
  pendientes: readonly PendingItem[];
  /** Opens the agents tab on the first pending agent; absent inside that tab. */
  verEnAgentes?: () => void;
  avisoRef?: Ref<HTMLDivElement>;
}) {
  const { numero: number } = props;
  return (
    <div className="equipos-alerta" role="alert" ref={props.avisoRef} tabIndex={-1}>
      <strong>
        {props.vigente ? translate("avisosEquipo.vigenteSinLanzar", { numero: number }) : translate("avisosEquipo.noActivable", { numero: number })}
      </strong>
      <p>{props.vigente ? translate("avisosEquipo.textoVigente") : translate("avisosEquipo.textoBorrador")}</p>
      <ListaPendientes pendientes={props.pendientes} />
      {props.verEnAgentes ? (
        <button type="button" className="btn btn-small" onClick={props.verEnAgentes}>
          {translate("avisosEquipo.verEnAgentes")}
        </button>
      ) : null}
    </div>
  );
}

export function EstadoVersion({ version, verQueFalta: verThatMissing }: { version: Version; verQueFalta: () => void }) {
  const count = pendientesDeVersion(version);
  const current = version.status === "vigente";
  if (count === 0) return current ? null : <p className="equipos-listo">{translate("avisosEquipo.listaParaActivar")}</p>;
  const account = translate("avisosEquipo.cuenta", { count });
  return (
    <p className="equipos-no-listo">
      {current ? translate("avisosEquipo.noLanzar", { cuenta: account }) : translate("avisosEquipo.noActivar", { cuenta: account })}{" "}
      <button
        type="button"
        className="link-btn"
        aria-label={translate("avisosEquipo.verQueFaltaEn", { numero: version.number })}
        onClick={verThatMissing}
      >
        {translate("avisosEquipo.verQueFalta")}
      </button>
    </p>
  );
}

export function AvisoPrompts({ total, rechazados: rejected }: { total: number; rechazados: readonly RejectedPrompt[] }) {
  if (rejected.length === 0) return <p className="equipos-listo">{translate("avisosEquipo.cadaUnoConPrompt")}</p>;
  const { shown, mas: more } = recortar(rejected);
  return (
    <div className="equipos-nota" role="note">
      <p>{translate("avisosEquipo.sinPrompt", { count: rejected.length, total })}</p>
      <p>{translate("avisosEquipo.puedesGuardar")}</p>
      <ul>
        {shown.map((r) => (
          <li key={r.agent}>
            <code>{r.agent}</code>
            {`: ${describirRechazo(r)}`}
          </li>
        ))}
        {more > 0 ? <li>{translate("avisosEquipo.yMas", { mas: more })}</li> : null}
      </ul>
    </div>
  );
}
