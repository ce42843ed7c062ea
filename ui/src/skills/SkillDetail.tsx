/**
 * One skill in detail: where it lives and with whom it is shared, the switch
 * that gives it to the agents or not, its instructions (editable for the
 * user's and the project's skills), the agents it applies to, and the
 * actions of sharing, taking out of an organization and deleting.
 */
import type { AccountDoor } from "../ipc/accountCalls";
import { useEffect, useRef, useState } from "react";
import { describeFailure } from "../base/errors";
import { translate } from "../base/i18n";
import { stripFrontMatter } from "../orchestration/skillMatch";
import { agentLabel } from "./NewSkillDialog";
import { nameInitial, type OrgRef, type SkillEntry } from "./skillList";
import "../base/lists.css";
import "./skills.css";

export interface SkillDetailProps {
  skill: SkillEntry;
  /** The agents offered on this computer. */
  offered: readonly string[];
  dir: string | null;
  on: boolean;
  adminOrgs: readonly OrgRef[];
  sharedIn: readonly OrgRef[];
  /** The name of the skill's own organization (organization skills). */
  orgName: string;
  /** The skill's instructions; null when the answer is no text. */
  /** The door of the account the detail acts for. */
  calls: AccountDoor;
  onToggle(on: boolean): void;
  onShare(): void;
  onRemove(): void;
  onRemoveFromOrg(): void;
  onStopSharing(org: OrgRef): void;
  onError(text: string): void;
  onSaved(): void;
}

export function SkillDetail(p: SkillDetailProps) {
  const { skill } = p;
  const isOrg = skill.scope === "org";
  const [text, setText] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState("");
  const [saving, setSaving] = useState(false);
  const wanted = useRef("");
  // Read again for another skill or folder only, not for a new door.
  const callsNow = useRef(p.calls);
  callsNow.current = p.calls;

  useEffect(() => {
    const key = `${p.dir ?? ""}\n${skill.id}`;
    wanted.current = key;
    setText(null);
    setFailed(false);
    callsNow.current.call("skill_read", { dir: p.dir, id: skill.id }).then(
      (answer) => {
        if (wanted.current !== key) return;
        if (answer !== null) setText(stripFrontMatter(answer));
        else setFailed(true);
      },
      () => wanted.current === key && setFailed(true),
    );
  }, [skill.id, p.dir]);

  const save = async () => {
    setSaving(true);
    const body = draft.trimEnd();
    try {
      await p.calls.call("skill_patch", { dir: p.dir, id: skill.id, description: skill.description, body: `${body}\n` });
      setText(body);
      setEditing(false);
      p.onSaved();
    } catch (err) {
      p.onError(describeFailure(err));
    } finally {
      setSaving(false);
    }
  };

  const adminsOwn = isOrg && p.adminOrgs.some((o) => o.id === skill.org);
  const notShared = p.adminOrgs.filter((o) => !p.sharedIn.some((s) => s.id === o.id));
  const canShare = isOrg ? adminsOwn && p.adminOrgs.length > 1 : notShared.length > 0;
  const shareLabel = isOrg
    ? translate("skills.compartirOtra")
    : p.adminOrgs.length === 1
      ? translate("skills.compartirCon", { org: p.adminOrgs[0]!.name })
      : translate("skills.compartirConOrg");

  return (
    <div className="skill-detail">
      <header className="detail-head">
        <span className="list-mark" aria-hidden="true">
          {nameInitial(skill.name)}
        </span>
        <h3>{skill.name}</h3>
        <span className="skill-pill">
          {skill.scope === "me" ? translate("skills.mia") : skill.scope === "team" ? translate("skills.delProyecto") : translate("skills.deOrg", { org: p.orgName })}
        </span>
        {p.sharedIn.map((o) => (
          <span key={o.id} className="skill-pill">
            {translate("skills.compartidaCon", { org: o.name })}
          </span>
        ))}
        <label className="detail-switch">
          Usar en Savrun
          <input type="checkbox" role="switch" aria-label={translate("skills.activar", { nombre: skill.name })} checked={p.on} onChange={(e) => p.onToggle(e.target.checked)} />
        </label>
      </header>
      {isOrg ? <p className="settings-note">{translate("skills.lockOrg")}</p> : null}
      <section className="card">
        <h4 className="card-title">{translate("skills.cuando")}</h4>
        <p>{skill.description}</p>
      </section>
      <section className="card">
        <h4 className="card-title">
          {translate("skills.instrucciones")}{" "}
          {isOrg ? (
            <span className="muted">{translate("skills.soloLectura")}</span>
          ) : text !== null && !editing ? (
            <button
              type="button"
              className="btn btn-small"
              onClick={() => {
                setDraft(text);
                setEditing(true);
              }}
            >
              {translate("common.editar")}
            </button>
          ) : null}
        </h4>
        {editing ? (
          <>
            <textarea rows={12} aria-label={translate("skills.instrucciones")} value={draft} onChange={(e) => setDraft(e.target.value)} />
            <div className="chip-row">
              <button type="button" className="btn btn-ghost" onClick={() => setEditing(false)}>
                {translate("common.cancelar")}
              </button>
              <button type="button" className="btn btn-primary" disabled={saving || draft.trim() === ""} onClick={() => void save()}>
                {saving ? translate("common.guardando") : translate("common.guardar")}
              </button>
            </div>
          </>
        ) : failed ? (
          <p className="muted">{translate("skills.noSeLee")}</p>
        ) : text === null ? (
          <p className="muted">{translate("common.cargando")}</p>
        ) : (
          <pre className="skill-text">{text}</pre>
        )}
      </section>
      <section className="card">
        <h4 className="card-title">{translate("skills.seAplicaA")}</h4>
        <div className="chip-row">
          {p.offered.map((a) => {
            const on = skill.agents.includes(a);
            return (
              <span key={a} className="option-chip" data-on={on} title={on ? undefined : translate("skills.noAplica", { agente: agentLabel(a) })}>
                {agentLabel(a)}
              </span>
            );
          })}
        </div>
      </section>
      <section className="card">
        <h4 className="card-title">{translate("skills.alcanceYOrigen")}</h4>
        <p>
          <span className="muted">{translate("skills.alcance")}</span>{" "}
          {skill.scope === "me"
            ? translate("skills.alcanceMia")
            : skill.scope === "team"
              ? translate("skills.alcanceProyecto")
              : translate("skills.alcanceOrg", { org: p.orgName })}
        </p>
        {isOrg && !adminsOwn ? <p className="muted">{translate("skills.soloAdmins", { org: p.orgName })}</p> : null}
        <div className="chip-row">
          {canShare ? (
            <button type="button" className="btn" onClick={p.onShare}>
              {shareLabel}
            </button>
          ) : null}
          {!isOrg
            ? p.sharedIn
                .filter((o) => p.adminOrgs.some((a) => a.id === o.id))
                .map((o) => (
                  <button key={o.id} type="button" className="btn" onClick={() => p.onStopSharing(o)}>
                    {translate("skills.quitarDe", { org: o.name })}
                  </button>
                ))
            : null}
          {adminsOwn ? (
            <button type="button" className="btn btn-danger" onClick={p.onRemoveFromOrg}>
              {translate("skills.quitarDeOrg")}
            </button>
          ) : null}
          {!isOrg ? (
            <button type="button" className="btn btn-danger" onClick={p.onRemove}>
              {translate("common.eliminar")}
            </button>
          ) : null}
        </div>
      </section>
    </div>
  );
}
