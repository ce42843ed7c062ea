/**
 * The side card with the files the thread's agents changed, each with its
 * pending line counts from git, and the dialog with one file's diff.
 */
import { useEffect, useMemo, useRef, useState } from "react";
import { describeFailure } from "../base/errors";
import { translate } from "../base/i18n";
import { identityKey, type Identity } from "../base/identity";
import { Modal } from "../base/Modal";
import type { AccountCalls } from "../ipc/accountCalls";
import {
  CHANGED_ROWS_MAX,
  DIFF_ROWS_MAX,
  changeKind,
  changeLabel,
  changedFiles,
  countsSummary,
  diffNote,
  hasCounts,
  isSafeDiffPath,
  normalizeDiffPath,
  parseUnifiedDiff,
  threadBase,
  type ChangedFile,
  type DiffStat,
  type FileDiff,
} from "./changes";
import "./workspace.css";

export interface ChangedFilesCardProps {
  messages: ReadonlyArray<{ meta?: unknown }>;
  /** The thread has older messages that are not loaded. */
  olderNotLoaded: boolean;
  dir: string | null;
  calls: AccountCalls;
  identity: Identity | null;
  open: boolean;
  onToggle: (open: boolean) => void;
}

/** Grows each time the window gains the focus. */
export function useWindowFocusCount(): number {
  const [n, setN] = useState(0);
  useEffect(() => {
    const onFocus = () => setN((x) => x + 1);
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, []);
  return n;
}

export function ChangedFilesCard(p: ChangedFilesCardProps) {
  const { calls, identity, dir } = p;
  const files = useMemo(() => changedFiles(p.messages), [p.messages]);
  const base = useMemo(() => threadBase(p.messages), [p.messages]);
  const shown = files.slice(0, CHANGED_ROWS_MAX);
  const key = shown
    .map((f) => normalizeDiffPath(f.path))
    .filter(isSafeDiffPath)
    .join("\0");
  const who = identityKey(identity);
  const identityNow = useRef(identity);
  identityNow.current = identity;
  const focus = useWindowFocusCount();
  const [stats, setStats] = useState<Map<string, DiffStat> | null>(null);
  const [diffPath, setDiffPath] = useState<string | null>(null);

  useEffect(() => {
    const asker = identityNow.current;
    if (!key || !dir || !asker) {
      setStats(null);
      return;
    }
    let wanted = true;
    const keep = (value: Map<string, DiffStat> | null) => {
      if (wanted && calls.isCurrentIdentity(asker)) setStats(value);
    };
    calls
      .call("git_diff_stats", { dir, paths: [...new Set(key.split("\0"))] }, { identity: asker })
      .then(
        (answer) => keep(answer),
        () => keep(null),
      );
    return () => {
      wanted = false;
    };
    // `who` stands for the identity's value: the host may hand a new object of the same account.
  }, [key, dir, who, focus, calls]);

  if (files.length === 0) return null;
  const title = translate(p.olderNotLoaded ? "cambios.tituloCargados" : "cambios.titulo");
  return (
    <section className="card side-card changes-card">
      <button type="button" className="side-card-head" aria-expanded={p.open} onClick={() => p.onToggle(!p.open)}>
        <span className="card-title">{title}</span>
        <span className="muted">{translate("cambios.archivos", { count: files.length })}</span>
      </button>
      {p.open ? (
        <>
          <ul className="changed-files" aria-label={translate("cambios.titulo")}>
            {shown.map((f) => (
              <ChangedFileRow key={f.path} file={f} stat={stats?.get(normalizeDiffPath(f.path)) ?? null} onDiff={setDiffPath} reviewable={base !== null} />
            ))}
          </ul>
          {files.length > shown.length ? <p className="muted">{translate("cambios.yMas", { count: files.length - shown.length })}</p> : null}
        </>
      ) : null}
      {diffPath && dir && identity ? (
        <DiffDialog key={diffPath} dir={dir} path={diffPath} base={base} calls={calls} identity={identity} onClose={() => setDiffPath(null)} />
      ) : null}
    </section>
  );
}

function Counts({ stat }: { stat: DiffStat }) {
  const summary = countsSummary(stat);
  return (
    <span className="diff-counts" aria-label={summary} title={summary}>
      <span className="diff-add">+{stat.added}</span> <span className="diff-del">−{stat.removed}</span>
    </span>
  );
}

/**
 * One changed file. `reviewable`: the thread's starting commit is known, so
 * a file already committed still opens its diff against that commit.
 */
export function ChangedFileRow({
  file,
  stat,
  onDiff,
  reviewable = false,
}: {
  file: ChangedFile;
  stat: DiffStat | null;
  onDiff: (path: string) => void;
  reviewable?: boolean;
}) {
  const kind = changeKind(file.status);
  const name = file.path.split(/[/\\]/).pop() || file.path;
  const path = normalizeDiffPath(file.path);
  return (
    <li className="changed-file">
      <div className="changed-file-head" title={file.path}>
        <span className="mono">{name}</span> <span className={`chip change-${kind}`}>{changeLabel(kind, file.status)}</span>
      </div>
      {stat ? (
        <div className="changed-file-stat">
          {hasCounts(stat) ? (
            <Counts stat={stat} />
          ) : stat.state === "clean" ? (
            <span className="muted" title={translate("cambios.guardadoAyuda")}>
              {translate("cambios.guardado")}
            </span>
          ) : stat.binary ? (
            <span className="muted">{translate("cambios.binario")}</span>
          ) : stat.tooBig ? (
            <span className="muted">{translate("cambios.grande")}</span>
          ) : null}
          {(stat.state !== "clean" || reviewable) && stat.state !== "missing" ? (
            <button type="button" className="link-btn" aria-label={translate("cambios.verDiffDe", { archivo: path })} onClick={() => onDiff(path)}>
              {translate("cambios.verDiff")}
            </button>
          ) : null}
        </div>
      ) : null}
    </li>
  );
}

type DiffResult = { diff: FileDiff } | { error: string } | null;

/**
 * One file's diff against HEAD; when it holds nothing pending and the
 * thread's starting commit `base` is known, its diff against that commit,
 * so the thread's work can still be reviewed after its commit.
 */
export function DiffDialog(p: { dir: string; path: string; base?: string | null; calls: AccountCalls; identity: Identity; onClose: () => void }) {
  const { dir, path, calls, identity } = p;
  const base = p.base ?? null;
  const [attempt, setAttempt] = useState(0);
  const [result, setResult] = useState<DiffResult>(null);
  const [sinceBase, setSinceBase] = useState(false);
  const who = identityKey(identity);
  const identityNow = useRef(identity);
  identityNow.current = identity;

  useEffect(() => {
    const asker = identityNow.current;
    let wanted = true;
    setResult(null);
    setSinceBase(false);
    const keep = (r: DiffResult, againstBase = false) => {
      if (!wanted || !calls.isCurrentIdentity(asker)) return;
      setResult(r);
      setSinceBase(againstBase);
    };
    const commands = calls.forAccount(asker);
    void (async () => {
      try {
        const diff = await commands.call("git_diff_file", { dir, path });
        if (!diff) return keep({ error: "respuesta no válida" });
        if (diff.state !== "clean" || !base) return keep({ diff });
        const sinceStart = await commands.call("git_diff_file", { dir, path, base });
        keep(sinceStart ? { diff: sinceStart } : { error: "respuesta no válida" }, sinceStart !== null);
      } catch (err) {
        keep({ error: describeFailure(err).trim() });
      }
    })();
    return () => {
      wanted = false;
    };
  }, [dir, path, base, calls, who, attempt]);

  const diff = result && "diff" in result ? result.diff : null;
  return (
    <Modal label={translate("cambios.diffTitulo", { archivo: path })} onClose={p.onClose} className="diff-dialog" escapeFirst>
      <div className="dialog-head">
        <div>
          <p className="dialog-title mono" title={path}>
            {translate("cambios.diffTitulo", { archivo: path })}
          </p>
          <p className="muted">
            {translate(sinceBase ? "cambios.diffDescripcionHilo" : "cambios.diffDescripcion")} {diff && hasCounts(diff) ? <Counts stat={diff} /> : null}
          </p>
        </div>
        <button type="button" className="btn btn-ghost" title={translate("common.cerrarEsc")} aria-label={translate("common.cerrar")} onClick={p.onClose}>
          ✕
        </button>
      </div>
      <div className="diff-body" tabIndex={0} role="region" aria-label={translate("cambios.diffEtiqueta", { archivo: path })} aria-busy={result === null}>
        {result === null ? (
          <p className="muted">{translate("cambios.calculando")}</p>
        ) : "error" in result ? (
          <div>
            <p className="card-error" role="alert">
              {translate("cambios.errorDiff", { motivo: result.error })}
            </p>
            <button type="button" className="btn" onClick={() => setAttempt((n) => n + 1)}>
              {translate("common.reintentar")}
            </button>
          </div>
        ) : (
          <DiffBody diff={result.diff} />
        )}
      </div>
    </Modal>
  );
}

const NOTE_KEYS = {
  grande: "cambios.archivoGrande",
  binario: "cambios.archivoBinario",
  limpio: "cambios.sinCambiosPendientes",
  faltante: "cambios.archivoFaltante",
  vacio: "cambios.sinTexto",
} as const;

function DiffBody({ diff }: { diff: FileDiff }) {
  const note = diffNote(diff);
  const rows = useMemo(() => (note ? [] : parseUnifiedDiff(diff.text)), [diff, note]);
  if (note) return <p className="muted">{translate(NOTE_KEYS[note])}</p>;
  if (rows.length === 0) return <p className="muted">{translate("cambios.sinTexto")}</p>;
  const shown = rows.slice(0, DIFF_ROWS_MAX);
  return (
    <>
      <table className="diff-rows">
        <tbody>
          {shown.map((r, i) => (
            <tr key={i} className={r.kind}>
              <td className="diff-no">{r.oldNo ?? ""}</td>
              <td className="diff-no">{r.newNo ?? ""}</td>
              <td className="diff-sign">{r.kind === "add" ? "+" : r.kind === "del" ? "−" : ""}</td>
              <td className="diff-text">{r.text === "" ? " " : r.text}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {rows.length > shown.length ? <p className="muted">{translate("cambios.filasRecortadas", { count: DIFF_ROWS_MAX })}</p> : null}
      {diff.truncated ? <p className="muted">{translate("cambios.diffRecortado")}</p> : null}
    </>
  );
}
