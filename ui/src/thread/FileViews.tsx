/**
 * Attachment chips, the attachment viewer and capture thumbnails. They read
 * through the project's file readers, bound to the folder and the account
 * they were shown for; an answer that arrives after they closed is dropped.
 */
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { describeFailure } from "../base/errors";
import type { AccountDoor } from "../ipc/accountCalls";
import type { ViewResult } from "../ipc/readers";
import type { Attachment } from "../orchestration/request";
import {
  CODE_VIEW_CUT,
  CODE_VIEW_LIMIT,
  checkImageDataUrl,
  imageSizeError,
  STILL_ATTACHED,
  staticHtmlView,
  UNDECODABLE,
  VIEWER_NOTE,
} from "./projectFiles";

/**
 * The project's files as the window reads them: one folder, through the door
 * of one account (`read_attachment` and `read_capture`). A new value means
 * another account or folder, so what was open for the old one closes.
 */
export interface FileReaders {
  readonly calls: AccountDoor;
  readonly dir: string;
}

export interface Capture {
  name: string;
  path: string;
}

export function AttachmentChips({ items, onOpen, onRemove }: { items: readonly Attachment[]; onOpen: (a: Attachment) => void; onRemove?: (a: Attachment) => void }) {
  return (
    <>
      {items.map((a) => {
        const name = a.name ?? a.path;
        return (
          <span key={a.path} className="chip chip-file">
            <button type="button" className="chip-open" title={`Abrir ${name}`} onClick={() => onOpen(a)}>
              <span aria-hidden="true">{a.kind === "design" ? "▣" : "📎"}</span> {name}
            </button>
            {onRemove ? (
              <button type="button" title={`Quitar ${name}`} aria-label={`Quitar ${name}`} onClick={() => onRemove(a)}>
                ×
              </button>
            ) : null}
          </span>
        );
      })}
    </>
  );
}

type Shown = { state: "loading" } | { state: "failed"; message: string } | { state: "ready"; view: ViewResult };

export function AttachmentViewer({ item, readers, onClose }: { item: Attachment; readers: FileReaders; onClose: () => void }) {
  const [shown, setShown] = useState<Shown>({ state: "loading" });
  const [mode, setMode] = useState<"code" | "static">("code");
  const [imageError, setImageError] = useState<string | null>(null);
  const close = useRef<HTMLButtonElement>(null);
  const name = item.name ?? item.path;

  useEffect(() => {
    let live = true;
    close.current?.focus();
    readers.calls.call("read_attachment", { dir: readers.dir, path: item.path }).then(
      (view) => {
        if (!live) return;
        if (!view) return setShown({ state: "failed", message: "respuesta inválida" });
        if (view.kind === "image") {
          const wrong = checkImageDataUrl(view.mime, view.dataUrl);
          if (wrong) return setShown({ state: "failed", message: wrong });
        }
        setShown({ state: "ready", view });
      },
      (err) => live && setShown({ state: "failed", message: describeFailure(err) }),
    );
    return () => void (live = false);
  }, [item.path, readers]);

  const onKey = (e: KeyboardEvent) => {
    e.stopPropagation();
    if (e.key === "Escape") onClose();
  };
  return (
    <div className="modal-shade" onClick={onClose}>
      <div
        className="attachment-viewer"
        role="dialog"
        aria-modal="true"
        aria-label={name}
        onKeyDown={onKey}
        onClick={(e) => e.stopPropagation()}
        style={{ maxWidth: "min(1000px, 90vw)", maxHeight: "90vh", overflow: "auto" }}
      >
        <div className="attachment-viewer-head">
          <strong>{name}</strong>
          <button ref={close} type="button" className="btn btn-small" onClick={onClose}>
            Cerrar
          </button>
        </div>
        <p className="muted">{VIEWER_NOTE}</p>
        {shown.state === "loading" ? <p className="muted">Leyendo adjunto…</p> : null}
        {shown.state === "failed" ? (
          <p role="alert" className="error-text">
            No se pudo abrir el adjunto: {shown.message}
            {STILL_ATTACHED}
          </p>
        ) : null}
        {shown.state === "ready" && shown.view.kind === "image" ? (
          imageError ? (
            <p role="alert" className="error-text">
              {imageError}
            </p>
          ) : (
            <img
              src={shown.view.dataUrl}
              alt={name}
              style={{ maxWidth: "100%", maxHeight: "60vh" }}
              onError={() => setImageError(UNDECODABLE)}
              onLoad={(e) => setImageError(imageSizeError(e.currentTarget.naturalWidth, e.currentTarget.naturalHeight))}
            />
          )
        ) : null}
        {shown.state === "ready" && shown.view.kind === "text" ? (
          <TextView name={name} view={shown.view} mode={mode} onMode={setMode} />
        ) : null}
      </div>
    </div>
  );
}

function TextView({ name, view, mode, onMode }: { name: string; view: { mime: string; text: string }; mode: "code" | "static"; onMode: (m: "code" | "static") => void }) {
  const html = view.mime === "text/html";
  const shown = html && mode === "static" ? staticHtmlView(view.text) : null;
  return (
    <>
      {html ? (
        <div className="segmented" role="group" aria-label="Vista del HTML">
          <button type="button" className="segmented-item" aria-pressed={mode === "code"} onClick={() => onMode("code")}>
            Código HTML
          </button>
          <button type="button" className="segmented-item" aria-pressed={mode === "static"} onClick={() => onMode("static")}>
            Vista estática limitada
          </button>
        </div>
      ) : null}
      {!shown ? (
        <>
          <pre className="mono" style={{ whiteSpace: "pre-wrap", maxHeight: "55vh", overflow: "auto" }}>
            {view.text.slice(0, CODE_VIEW_LIMIT)}
          </pre>
          {view.text.length > CODE_VIEW_LIMIT ? <p className="muted">{CODE_VIEW_CUT}</p> : null}
        </>
      ) : "error" in shown ? (
        <p role="alert" className="error-text">
          {shown.error}
        </p>
      ) : (
        <>
          {shown.omitted.length > 0 ? <p className="muted">Omitido en este archivo: {shown.omitted.join(", ")}.</p> : null}
          <iframe
            title={`Vista estática de ${name}`}
            sandbox=""
            referrerPolicy="no-referrer"
            srcDoc={shown.document}
            style={{ width: "100%", height: "55vh", background: "#fff", border: 0 }}
          />
        </>
      )}
    </>
  );
}

export function CaptureThumbs({ items, readers }: { items: readonly Capture[]; readers: FileReaders }) {
  return (
    <div className="capture-list">
      {items.map((c) => (
        <CaptureThumb key={c.path} item={c} readers={readers} />
      ))}
    </div>
  );
}

function CaptureThumb({ item, readers }: { item: Capture; readers: FileReaders }) {
  const [url, setUrl] = useState<string | null | "gone">(null);
  const [full, setFull] = useState(false);
  useEffect(() => {
    let live = true;
    readers.calls.call("read_capture", { dir: readers.dir, path: item.path }).then(
      (png) => live && setUrl(png ?? "gone"),
      () => live && setUrl("gone"),
    );
    return () => void (live = false);
  }, [item.path, readers]);
  return (
    <>
      <button type="button" className="capture" title={item.path} disabled={url === null || url === "gone"} onClick={() => setFull(true)}>
        {url === null ? <span className="muted">Cargando…</span> : url === "gone" ? <span className="muted">Ya no existe</span> : <img src={url} alt={item.name} />}
        <span>{item.name}</span>
      </button>
      {full && url && url !== "gone" ? (
        <div className="capture-full" onClick={() => setFull(false)}>
          <img src={url} alt={item.name} />
        </div>
      ) : null}
    </>
  );
}
