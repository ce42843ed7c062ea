/**
 * The hardware advisor of "Modelos locales": asks the native side about the
 * machine, says which catalogue models fit, recommends one, and downloads
 * the chosen one through Ollama while showing its progress.
 */
import { Fragment, useEffect, useRef, useState, type ReactNode } from "react";
import { describeFailure } from "../base/errors";
import { ErrorLine } from "../base/ErrorLine";
import type { Unlisten } from "../ipc";
import type { AccountCalls } from "../ipc/accountCalls";
import {
  advanceDownload,
  bestCard,
  diskEnough,
  FIT_LABEL,
  fitOf,
  LOCAL_CATALOG,
  recommend,
  type CatalogModel,
  type Download,
  type SystemSpecs,
} from "./localModels";

export interface LocalModelAdvisorProps {
  calls: Pick<AccountCalls, "call" | "listen">;
  /** Ids of the models already in Ollama. */
  installed: readonly string[];
  /** The model Savrun is set to use. */
  configured: string;
  /** Selects the model and switches Ollama on. */
  onSelect: (id: string) => void;
  /** Reloads the installed list after a download. */
  onDownloaded: () => Promise<void>;
}

export function LocalModelAdvisor({ calls, installed, configured, onSelect, onDownloaded }: LocalModelAdvisorProps) {
  const [specs, setSpecs] = useState<SystemSpecs | null>(null);
  const [checking, setChecking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [download, setDownload] = useState<Download | null>(null);
  const [others, setOthers] = useState(false);
  const downloading = useRef(false);
  const unlisten = useRef<Unlisten | null>(null);

  useEffect(
    () => () => {
      unlisten.current?.();
      unlisten.current = null;
    },
    [],
  );

  const check = async () => {
    setError(null);
    setChecking(true);
    try {
      setSpecs(await calls.call("system_specs", {}, { unbound: true }));
    } catch (err) {
      setError(describeFailure(err));
    } finally {
      setChecking(false);
    }
  };

  const pull = async (model: CatalogModel) => {
    // One download at a time.
    if (downloading.current) return;
    downloading.current = true;
    setError(null);
    setDownload({ model: model.id, percent: null, status: "Conectando con Ollama…" });
    unlisten.current = calls.listen("ollama-pull", (event) => setDownload((d) => (d ? advanceDownload(d, event) : d)));
    try {
      await calls.call("ollama_pull", { model: model.id }, { unbound: true });
      await onDownloaded().catch(() => undefined);
      onSelect(model.id);
    } catch (err) {
      setError(describeFailure(err));
    } finally {
      unlisten.current?.();
      unlisten.current = null;
      downloading.current = false;
      setDownload(null);
    }
  };

  if (!specs) {
    return (
      <section className="card local-advisor" aria-label="Asesor de modelos locales">
        <h3 className="card-title">¿No sabes qué modelo descargar?</h3>
        <p className="muted">Savrun revisa tu memoria y tu tarjeta de video y te dice cuál cabe, antes de bajar gigas.</p>
        <div className="row-actions">
          <button type="button" className="btn" disabled={checking} onClick={() => void check()}>
            {checking ? "Revisando…" : "Revisar mi equipo"}
          </button>
        </div>
        <ErrorLine text={error} />
      </section>
    );
  }

  const best = recommend(specs);
  const rest = LOCAL_CATALOG.filter((m) => m !== best);
  const row = (m: CatalogModel, recommended: boolean) => (
    <ModelRow
      key={m.id}
      model={m}
      specs={specs}
      recommended={recommended}
      installed={installed.includes(m.id)}
      configured={configured === m.id}
      download={download}
      onUse={() => onSelect(m.id)}
      onDownload={() => void pull(m)}
    />
  );

  return (
    <section className="card local-advisor" aria-label="Asesor de modelos locales">
      <SpecsLine specs={specs} />
      {best ? (
        <>
          <h4 className="card-subtitle">Recomendado para tu equipo</h4>
          {row(best, true)}
        </>
      ) : (
        <p className="muted">Este equipo tiene poca memoria para modelos locales; mejor usa los agentes en la nube.</p>
      )}
      <button type="button" className="link-btn" aria-expanded={others} onClick={() => setOthers(!others)}>
        {others ? "Ocultar otras opciones" : `Ver otras opciones (${rest.length})`}
      </button>
      {others ? rest.map((m) => row(m, false)) : null}
      <ErrorLine text={error} />
      <button type="button" className="link-btn" disabled={checking} onClick={() => void check()}>
        Volver a revisar
      </button>
    </section>
  );
}

function SpecsLine({ specs }: { specs: SystemSpecs }) {
  const card = bestCard(specs);
  const pieces: ReactNode[] = [
    <>
      <b>{specs.ramGb} GB</b> de RAM
    </>,
  ];
  if (specs.cpu) pieces.push(specs.cores !== 0 ? `${specs.cpu} · ${specs.cores} núcleos` : specs.cpu);
  pieces.push(
    card ? (
      <>
        <b>{card.vramGb} GB</b> {card.metal ? "para la GPU" : "de video"} ({card.name})
      </>
    ) : (
      "Sin tarjeta NVIDIA: los modelos correrían con el procesador"
    ),
  );
  if (specs.diskFreeGb !== null) pieces.push(`${specs.diskFreeGb} GB libres para modelos`);
  return (
    <p className="local-specs" data-testid="local-specs">
      {pieces.map((p, i) => (
        <Fragment key={i}>
          {i > 0 ? " · " : null}
          {p}
        </Fragment>
      ))}
    </p>
  );
}

function ModelRow(p: {
  model: CatalogModel;
  specs: SystemSpecs;
  recommended: boolean;
  installed: boolean;
  configured: boolean;
  download: Download | null;
  onUse: () => void;
  onDownload: () => void;
}) {
  const { model: m } = p;
  const fit = fitOf(m, p.specs);
  const room = diskEnough(m, p.specs);
  const mine = p.download?.model === m.id ? p.download : null;
  return (
    <div className={`local-model${p.recommended ? " is-best" : ""}`} role="group" aria-label={m.label}>
      <div className="local-model-text">
        <p>
          <b>{m.label}</b> {m.id} · ≈{m.sizeGb} GB
        </p>
        <p className="muted">{m.use}</p>
        <p className={`local-fit fit-${fit}`}>{FIT_LABEL[fit]}</p>
        {room === false ? <p className="local-warning">No hay espacio suficiente en el disco de los modelos.</p> : null}
        {mine ? (
          <div className="local-progress">
            <progress max={100} value={mine.percent ?? 0} />
            <span>{mine.percent !== null ? `${mine.percent}% · ${mine.status}` : mine.status}</span>
          </div>
        ) : null}
      </div>
      <div className="row-actions">
        {p.installed ? (
          p.configured ? (
            <span className="pill">En uso</span>
          ) : (
            <button type="button" className="btn" onClick={p.onUse}>
              Usar este
            </button>
          )
        ) : (
          <button
            type="button"
            className={`btn${p.recommended ? " btn-primary" : ""}`}
            disabled={p.download !== null || fit === "no" || room === false}
            onClick={p.onDownload}
          >
            {mine ? "Descargando…" : `Descargar (${m.sizeGb} GB)`}
          </button>
        )}
      </div>
    </div>
  );
}
