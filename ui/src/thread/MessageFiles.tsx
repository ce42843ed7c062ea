/**
 * The files a thread message carries: the attachment chips of a user
 * message (opening the viewer) and the capture thumbnails of a visual
 * review. Both read through the open project's readers; a viewer opened
 * with one set of readers closes when they change (another account or
 * folder).
 */
import { useState } from "react";
import { isPlainObject } from "../base/values";
import type { Attachment } from "../orchestration/request";
import { AttachmentChips, AttachmentViewer, CaptureThumbs, type Capture, type FileReaders } from "./FileViews";
import { attachmentsOfFiles } from "./projectFiles";

/** The captures a message's meta lists (those with a path). */
export function capturesOf(value: unknown): Capture[] {
  return (Array.isArray(value) ? value : [])
    .filter(isPlainObject)
    .map((c) => ({ name: typeof c.name === "string" ? c.name : "", path: typeof c.path === "string" ? c.path : "" }))
    .filter((c) => c.path !== "");
}

/** The chips of a user message's attachments; nothing when it has none. */
export function MessageAttachments({ files, readers }: { files: unknown; readers: FileReaders | null }) {
  const items = attachmentsOfFiles(Array.isArray(files) ? files : []);
  const [viewing, setViewing] = useState<{ item: Attachment; readers: FileReaders } | null>(null);
  if (items.length === 0) return null;
  return (
    <div className="composer-chips msg-files">
      <AttachmentChips items={items} onOpen={(item) => readers && setViewing({ item, readers })} />
      {viewing && viewing.readers === readers ? <AttachmentViewer item={viewing.item} readers={viewing.readers} onClose={() => setViewing(null)} /> : null}
    </div>
  );
}

/** A system message of the visual review: its eyebrow, its text and the thumbnails of its captures. */
export function CaptureMessage({ text, error, captures, readers }: { text: string; error: boolean; captures: readonly Capture[]; readers: FileReaders | null }) {
  return (
    <div className="card">
      <p className="card-title">Revisión visual</p>
      <p className={error ? "error" : undefined}>{text}</p>
      {captures.length > 0 && readers ? <CaptureThumbs items={captures} readers={readers} /> : null}
    </div>
  );
}
