/**
 * The notices of a team version's pending items: the list of agents that
 * lack a prompt or a shared skill, the notice over a team's detail, the
 * readiness line of a version, and the prompts notice of an import.
 */
import type { Ref } from "react";
import { translate } from "../base/i18n";
import { textoDePendiente, type Pendiente } from "./activation";
import { describirRechazo } from "./teamImport";
import type { PromptRechazado } from "./types";
import { pendientesDeVersion, type Version } from "./versions";

/** Up to six entries; with more, the first five and a last line. */
export function recortar<T>(items: readonly T[]): { shown: T[]; mas: number } {
  return items.length <= 6 ? { shown: [...items], mas: 0 } : { shown: items.slice(0, 5), mas: items.length - 5 };
}

export function ListaPendientes({ pendientes }: { pendientes: readonly Pendiente[] }) {
  const { shown, mas } = recortar(pendientes);
  return (
    <ul className="equipos-pendientes">
      {shown.map((p) => (
        <li key={p.agent}>
          <strong>{p.nombre}</strong> <code>{p.agent}</code>
          {`: ${textoDePendiente(p)}.`}
        </li>
      ))}
      {mas > 0 ? <li>{translate("avisosEquipo.yMas", { mas })}</li> : null}
    </ul>
  );
}

export function AvisoPendientes(props: {
  numero: number;
  vigente: boolean;
  pendientes: readonly Pendiente[];
  /** Opens the agents tab on the first pending agent; absent inside that tab. */
  verEnAgentes?: () => void;
  avisoRef?: Ref<HTMLDivElement>;
}) {
  const { numero } = props;
  return (
    <div className="equipos-alerta" role="alert" ref={props.avisoRef} tabIndex={-1}>
      <strong>
        {props.vigente ? translate("avisosEquipo.vigenteSinLanzar", { numero }) : translate("avisosEquipo.noActivable", { numero })}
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

export function EstadoVersion({ version, verQueFalta }: { version: Version; verQueFalta: () => void }) {
  const count = pendientesDeVersion(version);
  const vigente = version.status === "vigente";
  if (count === 0) return vigente ? null : <p className="equipos-listo">{translate("avisosEquipo.listaParaActivar")}</p>;
  const cuenta = translate("avisosEquipo.cuenta", { count });
  return (
    <p className="equipos-no-listo">
      {vigente ? translate("avisosEquipo.noLanzar", { cuenta }) : translate("avisosEquipo.noActivar", { cuenta })}{" "}
      <button
        type="button"
        className="link-btn"
        aria-label={translate("avisosEquipo.verQueFaltaEn", { numero: version.number })}
        onClick={verQueFalta}
      >
        {translate("avisosEquipo.verQueFalta")}
      </button>
    </p>
  );
}

export function AvisoPrompts({ total, rechazados }: { total: number; rechazados: readonly PromptRechazado[] }) {
  if (rechazados.length === 0) return <p className="equipos-listo">{translate("avisosEquipo.cadaUnoConPrompt")}</p>;
  const { shown, mas } = recortar(rechazados);
  return (
    <div className="equipos-nota" role="note">
      <p>{translate("avisosEquipo.sinPrompt", { count: rechazados.length, total })}</p>
      <p>{translate("avisosEquipo.puedesGuardar")}</p>
      <ul>
        {shown.map((r) => (
          <li key={r.agent}>
            <code>{r.agent}</code>
            {`: ${describirRechazo(r)}`}
          </li>
        ))}
        {mas > 0 ? <li>{translate("avisosEquipo.yMas", { mas })}</li> : null}
      </ul>
    </div>
  );
}
