/**
 * The review of skill drafts: each pending draft beside the personal skill
 * it resembles, approved as a new skill or as a patch to that one, edited
 * first in the review dialog, or discarded with undo.
 */
import { useEffect, useRef, useState } from "react";
import type { AccountDoor } from "../ipc/accountCalls";
import { agentName } from "../base/agentCatalog";
import { describeFailure } from "../base/errors";
import { formatRelative } from "../base/format";
import { EmptyState } from "../base/EmptyState";
import { translate } from "../base/i18n";
import { DialogFoot } from "./DialogFoot";
import { Modal } from "../base/Modal";
import { artifactSlug, NEW_SKILL_AGENTS, skillSlug } from "../orchestration/skillMatch";
import { AgentBadge } from "./ProposalsScreen";
import { draftsStore as sharedStore, useDrafts, type DraftsStore, type SkillDraft } from "../session/draftsStore";
import {
  composeSkillBody,
  draftFields,
  draftSections,
  lineDiff,
  saveErrorText,
  sideBySideDiff,
  stripFrontMatter,
  type DiffLine,
  type DraftFields,
} from "./draftText";
import { useHideAfter, useLoadOnShow } from "./screenHooks";
import "./proposals.css";

export const NOTICE_MS = 8_000;

export interface SkillEntryLike {
  id: string;
  name: string;
  description?: string;
  scope?: string;
}


export interface DraftsScreenProps {
  skills: readonly SkillEntryLike[];
  /** The door of the account the review acts for. */
  calls: AccountDoor;
  onSaved(name: string): void;
  onShare(skillId: string): void;
  onBack(): void;
  store?: DraftsStore;
  now?: () => number;
}

type Notice = { text: string; action?: { label: string; run: () => void } };

const age = (ms: number, now: number) => formatRelative(ms, now, "drafts");

/**
 * Approves a draft: patches the similar skill or saves a new personal one,
 * then removes the draft. The id of the skill that holds it now.
 */
export async function approveDraft(
  calls: AccountDoor,
  draft: SkillDraft,
  fields: DraftFields,
  mode: "patch" | "new",
): Promise<string> {
  const body = composeSkillBody(fields);
  let id: string;
  if (mode === "patch" && draft.similarTo) {
    await calls.call("skill_patch", { dir: null, id: draft.similarTo, description: fields.description.trim(), body });
    id = draft.similarTo;
  } else {
    await calls.call("skill_save", {
      dir: null,
      scope: "me",
      name: fields.name.trim(),
      description: fields.description.trim(),
      body,
      agents: NEW_SKILL_AGENTS,
    });
    id = `me:${skillSlug(fields.name.trim())}`;
  }
  await calls.call("skill_draft_remove", { id: draft.id });
  return id;
}

export function DiffPane({ title, lines }: { title: string; lines: readonly DiffLine[] }) {
  return (
    <div className="diff-pane" aria-label={title}>
      <p className="prop-box-title">{title}</p>
      {lines.map((l, i) => (
        <p key={i} className={`diff-line ${l.k}`}>
          {l.k === "add" ? "+ " : l.k === "del" ? "− " : ""}
          {l.t === "" ? " " : l.t}
        </p>
      ))}
    </div>
  );
}

export function DraftsScreen(props: DraftsScreenProps) {
  const store = props.store ?? sharedStore;
  const { drafts, openId } = useDrafts(store);
  const now = props.now ?? Date.now;
  const [clicked, setClicked] = useState<string | null>(null);
  const [reviewing, setReviewing] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<Notice | null>(null);
  const [current, setCurrent] = useState<{ id: string; text: string } | null>(null);
  const callsRef = useLoadOnShow(store, props.calls);

  useEffect(() => {
    if (openId === null || !drafts.some((d) => d.id === openId)) return;
    setClicked(openId);
    setReviewing(openId);
    store.open(null);
  }, [openId, drafts, store]);

  useHideAfter(notice, () => setNotice(null), NOTICE_MS);

  const selected = drafts.find((d) => d.id === clicked) ?? drafts[0] ?? null;
  const similarOf = (d: SkillDraft | null) => (d?.similarTo ? (props.skills.find((s) => s.id === d.similarTo) ?? null) : null);
  const similar = similarOf(selected);
  const similarId = similar?.id ?? null;

  const wanted = useRef<string | null>(null);
  useEffect(() => {
    wanted.current = similarId;
    if (similarId === null) return;
    callsRef.current.call("skill_read", { dir: null, id: similarId }).then(
      (answer) => {
        if (wanted.current === similarId && answer !== null) setCurrent({ id: similarId, text: stripFrontMatter(answer) });
      },
      () => undefined,
    );
  }, [similarId, callsRef]);

  const reload = () => store.load(props.calls);

  const approve = async (draft: SkillDraft, fields: DraftFields, mode: "patch" | "new", share: boolean) => {
    const id = await approveDraft(props.calls, draft, fields, mode);
    await reload();
    setReviewing(null);
    props.onSaved(fields.name.trim());
    const patched = mode === "patch" && !!draft.similarTo;
    if (share) {
      props.onShare(id);
      setNotice({
        text: patched
          ? "Parche aplicado. Elige con qué organización compartirlo."
          : "Skill guardada. Elige con qué organización compartirla.",
      });
      return;
    }
    const name = similarOf(draft)?.name ?? "tu skill";
    setNotice({
      text: patched ? `Parche aplicado a «${name}». Tus agentes ya usan la versión nueva.` : "Skill guardada. Tus agentes ya pueden usarla.",
      action: {
        label: "Compartir con mi organización",
        run: () => {
          props.onShare(id);
          setNotice(null);
        },
      },
    });
  };

  const approveHere = async (mode: "patch" | "new") => {
    if (!selected) return;
    setError(null);
    try {
      await approve(selected, draftFields(selected), mode, false);
    } catch (err) {
      setError(saveErrorText(err));
    }
  };

  const discard = async () => {
    if (!selected) return;
    const draft = selected;
    setError(null);
    try {
      await props.calls.call("skill_draft_remove", { id: draft.id });
    } catch (err) {
      setError(describeFailure(err));
      return;
    }
    await reload();
    setNotice({
      text: translate("skills.descartado"),
      action: {
        label: translate("common.deshacer"),
        run: () => {
          const { id: _id, ...rest } = draft;
          void props.calls
            .call("skill_draft_add", { draft: rest })
            .catch(() => undefined)
            .then(() => reload())
            .then(() => setNotice(null));
        },
      },
    });
  };

  const reviewed = drafts.find((d) => d.id === reviewing) ?? null;
  const text = current && current.id === similarId ? current.text : null;

  return (
    <div className="drafts-screen">
      <header className="prop-heading">
        <button type="button" className="icon-btn" aria-label={translate("skills.volver")} onClick={props.onBack}>
          ←
        </button>
        <h2>{translate("skills.borradores")}</h2>
        {drafts.length > 0 ? <span className="muted">{translate("skills.porRevisar", { count: drafts.length })}</span> : null}
        <p className="muted">{translate("skills.ningunoSeUsa")}</p>
      </header>
      {drafts.length === 0 ? (
        <EmptyState className="prop-empty" title={translate("skills.sinBorradores")} text={translate("skills.sinBorradoresAyuda")} />
      ) : (
        <div className="drafts-columns">
          <div>
            <p className="prop-box-title">
              {translate("skills.nBorradoresLista", { count: drafts.length })}
            </p>
            <div role="listbox" aria-label="Borradores" className="prop-list">
              {drafts.map((d) => {
                const like = similarOf(d);
                return (
                  <div
                    key={d.id}
                    role="option"
                    tabIndex={0}
                    aria-selected={d.id === selected?.id}
                    className="prop-row"
                    onClick={() => setClicked(d.id)}
                    onKeyDown={(e) => {
                      if (e.key === "Enter" || e.key === " ") setClicked(d.id);
                    }}
                  >
                    <span className="prop-row-title">
                      <AgentBadge agent={d.agent} /> {d.name}
                    </span>
                    <span className="prop-row-summary">
                      {[agentName(d.agent), age(d.createdAt, now()), like ? translate("skills.parecidaA", { nombre: like.name }) : translate("skills.nuevaMin")].join(" · ")}
                    </span>
                  </div>
                );
              })}
            </div>
          </div>
          {selected ? (
            <div className="prop-detail-body">
              <h3>
                <AgentBadge agent={selected.agent} size="md" /> {selected.name}
              </h3>
              <p className="muted">
                {translate("skills.propuestaPor", { agente: agentName(selected.agent) })} · {translate("skills.hilo", { hilo: selected.thread })}
                {selected.corrections > 0 ? ` · ${translate("skills.teCorrigio", { count: selected.corrections })}` : ""}
              </p>
              {similar ? (
                <p>
                  Se parece a tu skill <strong>{similar.name}</strong>. Compara y elige.
                </p>
              ) : null}
              {similar ? (
                text === null ? (
                  <p className="muted">{translate("common.cargando")}</p>
                ) : (
                  <div className="draft-panes">
                    <DiffPane title={translate("skills.tuSkillActual")} lines={sideBySideDiff(text, composeSkillBody(selected)).left} />
                    <DiffPane title={translate("skills.borrador")} lines={sideBySideDiff(text, composeSkillBody(selected)).right} />
                  </div>
                )
              ) : (
                <DiffPane
                  title={translate("skills.borrador")}
                  lines={[
                    { k: "ctx", t: `${artifactSlug(selected.name)}/SKILL.md` },
                    ...draftSections(selected).flatMap((s) => [
                      { k: "ctx" as const, t: "" },
                      { k: "ctx" as const, t: `## ${s.h}` },
                      ...s.body.split("\n").map((t) => ({ k: "ctx" as const, t })),
                    ]),
                  ]}
                />
              )}
              {error ? <p className="error-line">{error}</p> : null}
              <div className="prop-actions">
                {similar ? (
                  <>
                    <button type="button" className="btn btn-primary" onClick={() => void approveHere("patch")}>
                      {translate("skills.aplicarParche")}
                    </button>
                    <button type="button" className="btn" onClick={() => void approveHere("new")}>
                      {translate("skills.aprobarNueva")}
                    </button>
                  </>
                ) : (
                  <button type="button" className="btn btn-primary" onClick={() => void approveHere("new")}>
                    {translate("skills.aprobarGuardar")}
                  </button>
                )}
                <button type="button" className="btn" onClick={() => setReviewing(selected.id)}>
                  {translate("common.editar")}
                </button>
                <button type="button" className="btn btn-ghost" onClick={() => void discard()}>
                  {translate("common.descartar")}
                </button>
              </div>
            </div>
          ) : null}
        </div>
      )}
      {reviewed ? (
        <ReviewDraftDialog
          draft={reviewed}
          similar={similarOf(reviewed)}
          calls={props.calls}
          now={now()}
          onClose={() => setReviewing(null)}
          onApprove={(fields, mode, share) => approve(reviewed, fields, mode, share)}
        />
      ) : null}
      {notice ? (
        <div className="prop-toast" role="status">
          <span>{notice.text}</span>
          {notice.action ? (
            <button type="button" className="btn btn-small" onClick={notice.action.run}>
              {notice.action.label}
            </button>
          ) : null}
          <button type="button" className="icon-btn" aria-label={translate("common.cerrar")} onClick={() => setNotice(null)}>
            ✕
          </button>
        </div>
      ) : null}
    </div>
  );
}

export function ReviewDraftDialog(p: {
  draft: SkillDraft;
  similar: SkillEntryLike | null;
  calls: AccountDoor;
  now: number;
  onClose(): void;
  onApprove(fields: DraftFields, mode: "patch" | "new", share: boolean): Promise<void>;
}) {
  const [fields, setFields] = useState<DraftFields>(draftFields(p.draft));
  const [mode, setMode] = useState<"patch" | "new">(p.similar ? "patch" : "new");
  const [tab, setTab] = useState<"edit" | "preview">("edit");
  const [share, setShare] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [current, setCurrent] = useState<string | null | undefined>(undefined);
  const similarId = p.similar?.id ?? null;
  // Read again for another skill only, not for new calls of the same account.
  const callsNow = useRef(p.calls);
  callsNow.current = p.calls;
  useEffect(() => {
    if (similarId === null) return;
    let live = true;
    callsNow.current.call("skill_read", { dir: null, id: similarId }).then(
      (answer) => live && setCurrent(answer),
      () => live && setCurrent(null),
    );
    return () => {
      live = false;
    };
  }, [similarId]);

  const edit = (key: keyof DraftFields, value: string) => {
    setFields((f) => ({ ...f, [key]: value }));
    setError(null);
  };
  const patching = mode === "patch" && p.similar !== null;
  const changes = current ? lineDiff(current, composeSkillBody(fields)) : [];
  const area = (label: string, key: keyof DraftFields) => (
    <label className="prop-option" style={{ flexDirection: "column" }}>
      {label}
      <textarea rows={2} value={fields[key]} onChange={(e) => edit(key, e.target.value)} />
    </label>
  );

  return (
    <Modal label="Revisar borrador" onClose={p.onClose} className="prop-dialog">
      <h2>Revisar borrador</h2>
      <p className="muted">
        Propuesta por {agentName(p.draft.agent)} · hilo «{p.draft.thread}» · {age(p.draft.createdAt, p.now)}
      </p>
      <label className="prop-option" style={{ flexDirection: "column" }}>
        {translate("common.nombre")}
        <input value={fields.name} onChange={(e) => edit("name", e.target.value)} />
      </label>
      <label className="prop-option" style={{ flexDirection: "column" }}>
        <span>
          Descripción <span className="muted">· una línea: cuándo debe cargarla un agente</span>
        </span>
        <input value={fields.description} onChange={(e) => edit("description", e.target.value)} />
      </label>
      {p.similar ? (
        <fieldset>
          <legend>Ya tienes «{p.similar.name}» parecida</legend>
          <label className="prop-option">
            <input type="radio" checked={mode === "patch"} onChange={() => setMode("patch")} />
            Aplicar como parche a «{p.similar.name}» <span className="muted">Actualiza la skill que ya tienes con lo nuevo.</span>
          </label>
          <label className="prop-option">
            <input type="radio" checked={mode === "new"} onChange={() => setMode("new")} />
            Guardar como nueva <span className="muted">Quedan las dos skills.</span>
          </label>
          {mode === "patch" ? (
            <div className="diff-pane">
              <p className="prop-box-title">Esto cambia en «{p.similar.name}»</p>
              {current === null ? (
                <p>No se pudo leer la skill actual.</p>
              ) : current !== undefined && changes.length === 0 ? (
                <p>Sin cambios en el contenido.</p>
              ) : (
                changes.map((l, i) => (
                  <p key={i} className={`diff-line ${l.k}`}>
                    {l.k === "add" ? "+" : l.k === "del" ? "−" : " "} {l.t}
                  </p>
                ))
              )}
            </div>
          ) : null}
        </fieldset>
      ) : null}
      <div className="prop-chips" role="tablist">
        <button type="button" role="tab" className="prop-chip" aria-selected={tab === "edit"} onClick={() => setTab("edit")}>
          {translate("common.editar")}
        </button>
        <button type="button" role="tab" className="prop-chip" aria-selected={tab === "preview"} onClick={() => setTab("preview")}>
          Vista previa
        </button>
      </div>
      {tab === "edit" ? (
        <>
          {area("Cuándo usarla", "when")}
          {area("Procedimiento", "steps")}
          {area("Errores comunes", "mistakes")}
          {area("Verificación", "verify")}
        </>
      ) : (
        <>
          <p className="muted">Así lo cargará el agente cuando la tarea coincida con la descripción.</p>
          <pre className="diff-pane">
            {`---\nname: ${artifactSlug(fields.name === "" ? "skill" : fields.name)}\ndescription: ${fields.description}\n---\n\n${composeSkillBody(fields)}`}
          </pre>
        </>
      )}
      <DialogFoot
        error={error}
        disabled={busy}
        onClose={p.onClose}
        label={patching ? "Aplicar parche" : "Guardar como skill tuya"}
        onConfirm={async () => {
          if (fields.name.trim() === "") return setError("Ponle un nombre.");
          if (fields.description.trim() === "") return setError("Describe cuándo debe usarse.");
          setBusy(true);
          try {
            await p.onApprove(fields, patching ? "patch" : "new", share);
          } catch (err) {
            setError(saveErrorText(err));
            setBusy(false);
          }
        }}
      >
        <label className="prop-option">
          <input type="checkbox" checked={share} onChange={(e) => setShare(e.target.checked)} />
          Compartir con mi organización después
        </label>
      </DialogFoot>
    </Modal>
  );
}
