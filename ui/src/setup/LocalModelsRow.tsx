/**
 * The optional local-models row of the first-run set-up: offered, skipped
 * (remembered across starts), preparing while Ollama's installation runs,
 * or already there when Ollama is installed.
 */
import { useEffect, useRef, useState } from "react";
import type { AgentInfo } from "../base/agentCatalog";
import { describeFailure } from "../base/errors";
import { OLLAMA_SKIP_KEY, PHASE_TEXT, progressEstimate as estimateProgress } from "./setupItems";

/** Seconds an Ollama installation nominally takes (the agents' rows use 90). */
export const OLLAMA_NOMINAL_SECONDS = 180;
const TICK_MS = 700;
// The installer's own deadline is 600 s; past this the row stops waiting.
const INSTALL_WAIT_MS = 660_000;

export { progressEstimate as estimateProgress, OLLAMA_SKIP_KEY, type SetupPhase as Phase } from "./setupItems";
export type LocalRowStatus = "already" | "preparing" | "skipped" | "offered";

export function localRowStatus(installed: boolean, preparing: boolean, skipped: boolean): LocalRowStatus {
  if (installed) return "already";
  if (preparing) return "preparing";
  return skipped ? "skipped" : "offered";
}


function readSkip(storage: Storage): boolean {
  try {
    return storage.getItem(OLLAMA_SKIP_KEY) === "skip";
  } catch {
    return false;
  }
}

export interface LocalModelsRowProps {
  /** Ollama's detection entry. */
  info: AgentInfo | undefined;
  storage: Storage;
  /** Starts Ollama's installation (`install_cli`); a refusal rejects. */
  install: () => Promise<unknown>;
  /** Tells `done` once about every "install-done" of Ollama for this account. */
  listenInstallDone: (done: (ok: boolean) => void) => () => void;
  now?: () => number;
}

export function LocalModelsRow({ info, storage, install, listenInstallDone, now = Date.now }: LocalModelsRowProps) {
  const [skipped, setSkipped] = useState(() => readSkip(storage));
  const [startedAt, setStartedAt] = useState<number | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [, setTick] = useState(0);
  const stopWaiting = useRef<(() => void) | null>(null);

  const status = localRowStatus(info?.installed === true, startedAt !== null, skipped);

  useEffect(() => {
    if (status !== "preparing") return;
    const timer = setInterval(() => setTick((n) => n + 1), TICK_MS);
    return () => clearInterval(timer);
  }, [status]);

  useEffect(() => () => stopWaiting.current?.(), []);

  const finish = (text: string | null) => {
    stopWaiting.current?.();
    stopWaiting.current = null;
    setStartedAt(null);
    setNote(text);
  };

  const add = async () => {
    // The stored mark stays; this session shows the row again.
    setSkipped(false);
    setNote(null);
    setStartedAt(now());
    const unlisten = listenInstallDone((ok) => finish(ok ? null : "No se pudo preparar"));
    const timer = setTimeout(() => finish("No se pudo preparar"), INSTALL_WAIT_MS);
    stopWaiting.current = () => {
      unlisten();
      clearTimeout(timer);
    };
    try {
      await install();
    } catch (err) {
      finish(describeFailure(err));
    }
  };

  const skip = () => {
    setSkipped(true);
    try {
      storage.setItem(OLLAMA_SKIP_KEY, "skip");
    } catch {
      // The row then comes back at the next start.
    }
  };

  let line: string;
  let progress: number | null = null;
  if (status === "preparing") {
    const estimate = estimateProgress(now() - startedAt!, OLLAMA_NOMINAL_SECONDS);
    progress = estimate.progress;
    line = `${PHASE_TEXT[estimate.phase]} · ${Math.round(estimate.progress * 100)}%`;
  } else if (status === "already") line = "Ya estaba listo";
  else if (status === "skipped") line = "Puedes agregarlos después desde Ajustes";
  else line = "Funcionan con Ollama, sin salir de tu equipo";

  return (
    <div className="setup-row setup-row-optional" role="group" aria-label="Modelos locales">
      <div className="setup-row-text">
        <p>
          <b>Modelos locales</b> <span className="pill">Opcional</span>
        </p>
        <p className="muted">Privado y sin costo</p>
        {note ? (
          <p className="text-danger" role="alert">
            {note}
          </p>
        ) : (
          <p className="setup-row-status">{line}</p>
        )}
        {progress !== null ? <progress max={1} value={progress} /> : null}
      </div>
      <div className="row-actions">
        {status === "offered" ? (
          <button type="button" className="btn btn-ghost" onClick={skip}>
            Ahora no
          </button>
        ) : null}
        {status === "offered" || status === "skipped" ? (
          <button type="button" className="btn" onClick={() => void add()}>
            Agregar
          </button>
        ) : null}
      </div>
    </div>
  );
}
