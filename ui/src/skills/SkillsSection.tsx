/**
 * The Skills section of the settings: every skill the account sees in the
 * open project (its own, the project's, its organizations'), one in detail,
 * the new-skill dialog, and the drafts review in place of the list. What
 * belongs to other areas (the drafts review, the share dialog, the
 * organizations store) is handed in by the frame.
 */
import { useEffect, useRef, useState, type ReactNode } from "react";
import type { ConfirmOptions } from "../base/confirm";
import type { ShareView } from "../base/frameHost";
import "../base/lists.css";

export type { ShareView };
import { describeFailure, failure } from "../base/errors";
import { translate } from "../base/i18n";
import { NewSkillDialog, type PickFolder } from "./NewSkillDialog";
import type { AccountDoor } from "../ipc/accountCalls";
import { SkillDetail } from "./SkillDetail";
import {
  groupSkills,
  isNewSkill,
  nameInitial,
  oneSkillPerSlug,
  orgName,
  readSkillEntries,
  sharedIn,
  sharedRow,
  slugFromId,
  type OrgRef,
  type SharedRow,
  type SkillEntry,
} from "./skillList";
import "./skills.css";

export const SEEN_AFTER_MS = 3_000;
export const HIGHLIGHT_MS = 1_800;


/** The organizations' side, as the frame's store gives it. */
export interface SkillsOrgs {
  orgs: readonly OrgRef[];
  shared: readonly SharedRow[];
  fresh: readonly SharedRow[];
  /** Changes whenever the store delivers new data. */
  version: unknown;
  reload(): Promise<void>;
  markSeen(): void;
  deleteSharedRow(rowId: string): Promise<unknown>;
  copyOrgSkill(rowId: string, orgId: string): Promise<unknown>;
  errorText(error: unknown): string;
}

export interface DraftsView {
  skills: SkillEntry[];
  onSaved(name: string): void;
  onShare(skillId: string): void;
  onBack(): void;
}


export interface SkillsSectionProps {
  project: { name: string; path: string } | null;
  /** The agents offered on this computer: one chip or toggle each. */
  offered: readonly string[];
  skillsOff: Record<string, unknown>;
  setSkillOff(id: string, off: boolean): void;
  /** The door of the account the section acts for. */
  calls: AccountDoor;
  pickFolder: PickFolder;
  orgs: SkillsOrgs;
  draftsCount: number;
  /** Opens on the drafts review (a draft was asked for elsewhere). */
  startInDrafts?: boolean;
  confirm(options: ConfirmOptions): Promise<boolean>;
  onInfo(text: string): void;
  renderDrafts(view: DraftsView): ReactNode;
  renderShare(view: ShareView): ReactNode;
  /** The tag that tells where a skill comes from (the frame's). */
  renderOrigin?(skill: { scope: string; org?: string }): ReactNode;
}

export function SkillsSection(p: SkillsSectionProps) {
  const dir = p.project?.path ?? null;
  const [list, setList] = useState<SkillEntry[] | null>(null);
  const [clicked, setClicked] = useState<string | null>(null);
  const [drafts, setDrafts] = useState(p.startInDrafts === true);
  const [creating, setCreating] = useState(false);
  const [sharing, setSharing] = useState<SkillEntry | null>(null);
  const [highlight, setHighlight] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [reloads, setReloads] = useState(0);
  const latest = useRef<SkillEntry[]>([]);
  const pendingShare = useRef<string | null>(null);
  const { orgs } = p;

  const reload = () => setReloads((n) => n + 1);
  const reloadAll = () => {
    void orgs.reload();
    reload();
  };

  useEffect(() => {
    let live = true;
    p.calls.call("skills_list", { dir }).then(
      (answer) => {
        if (!live) return;
        const read = readSkillEntries(answer);
        latest.current = read;
        setList(read);
      },
      (err) => live && setError(describeFailure(err)),
    );
    return () => {
      live = false;
    };
  }, [dir, orgs.version, reloads]); // eslint-disable-line react-hooks/exhaustive-deps -- read again for another folder, organizations' version or reload only

  useEffect(() => {
    void orgs.reload();
    const timer = setTimeout(() => orgs.markSeen(), SEEN_AFTER_MS);
    return () => clearTimeout(timer);
  }, []); // eslint-disable-line react-hooks/exhaustive-deps -- once, when the section opens

  useEffect(() => {
    if (highlight === null) return;
    const timer = setTimeout(() => setHighlight(null), HIGHLIGHT_MS);
    return () => clearTimeout(timer);
  }, [highlight]);

  const adminOrgs = orgs.orgs.filter((o) => o.isAdmin);
  const kept = oneSkillPerSlug(list ?? []);

  // A skill the drafts review asked to share, once the reloaded list holds it.
  useEffect(() => {
    const id = pendingShare.current;
    if (id === null || list === null) return;
    const found = list.find((s) => s.id === id);
    if (!found) return;
    pendingShare.current = null;
    if (adminOrgs.length > 0) setSharing(found);
    else p.onInfo(translate("skills.necesitaAdmin"));
  }, [list]); // eslint-disable-line react-hooks/exhaustive-deps -- when the reloaded list arrives, with the organizations of that moment

  const selected = kept.find((s) => s.id === clicked) ?? kept[0] ?? null;

  const remove = async (skill: SkillEntry) => {
    const inOrgs = sharedIn(skill, orgs.orgs, orgs.shared);
    if (inOrgs.length > 0) {
      setError(translate("skills.compartidaNoSeElimina", { nombre: skill.name, orgs: inOrgs.map((o) => o.name).join(", ") }));
      return;
    }
    const ok = await p.confirm({
      id: `skill-${skill.id}`,
      danger: true,
      title: translate("skills.eliminarTitulo", { nombre: skill.name }),
      confirmLabel: translate("common.eliminar"),
      message: translate("skills.eliminarAyuda", { donde: translate(skill.scope === "team" ? "skills.dondeProyecto" : "skills.dondeEquipo") }),
    });
    if (!ok) return;
    try {
      await p.calls.call("skill_remove", { dir, id: skill.id });
    } catch (err) {
      setError(describeFailure(err));
    }
    reload();
  };

  const stopSharing = async (skill: SkillEntry, org: OrgRef) => {
    const row = sharedRow(orgs.shared, org.id, slugFromId(skill.id));
    if (!row) return;
    try {
      await orgs.deleteSharedRow(row.id);
    } catch (err) {
      setError(orgs.errorText(err));
      return;
    }
    reloadAll();
  };

  const removeFromOrg = async (skill: SkillEntry) => {
    const known = orgs.orgs.find((o) => o.id === skill.org);
    const ok = await p.confirm({
      danger: true,
      title: translate("skills.quitarTitulo", { nombre: skill.name, org: known?.name ?? translate("skills.laOrganizacion") }),
      message: translate("skills.quitarAyuda"),
      confirmLabel: translate("common.quitar"),
      cancelLabel: translate("common.cancelar"),
    });
    if (!ok || !skill.org) return;
    const slug = slugFromId(skill.id);
    const row = sharedRow(orgs.shared, skill.org, slug);
    if (!row) return;
    try {
      // The administrator keeps a copy first: a failing keep leaves the row.
      await p.calls.call("org_skill_keep", { org: skill.org, slugName: slug });
      await orgs.deleteSharedRow(row.id);
    } catch (err) {
      setError(orgs.errorText(err));
      return;
    }
    reloadAll();
  };

  const share = async (skill: SkillEntry, target: string) => {
    try {
      const own = skill.scope === "org" ? sharedRow(orgs.shared, skill.org, slugFromId(skill.id)) : undefined;
      if (own) await orgs.copyOrgSkill(own.id, target);
      else await p.calls.call("org_skill_publish", { org: target, id: skill.id, dir });
    } catch (err) {
      throw failure("ORG_SHARE_REFUSED", orgs.errorText(err));
    }
    reloadAll();
  };

  const shareView = sharing
    ? p.renderShare({
        itemName: sharing.name,
        already: Object.fromEntries(
          orgs.orgs.map((o) => [o.id, o.id === sharing.org || sharedRow(orgs.shared, o.id, slugFromId(sharing.id)) !== undefined]),
        ),
        onShare: (orgId) => share(sharing, orgId),
        onClose: () => setSharing(null),
      })
    : null;

  const dialog = creating ? (
    <NewSkillDialog
      dir={dir}
      offered={p.offered}
      projectName={p.project?.name ?? null}
      adminOrgs={adminOrgs}
      shared={orgs.shared}
      draftsCount={p.draftsCount}
      calls={p.calls}
      pickFolder={p.pickFolder}
      describeOrgFailure={orgs.errorText}
      onClose={() => setCreating(false)}
      onDrafts={() => {
        setCreating(false);
        setDrafts(true);
      }}
      onSaved={(name) => {
        setCreating(false);
        setHighlight(name);
        reloadAll();
      }}
    />
  ) : null;

  if (drafts) {
    return (
      <div className="skills-section">
        {p.renderDrafts({
          skills: list ?? [],
          onSaved: (name) => {
            setHighlight(name);
            reload();
          },
          onShare: (id) => {
            pendingShare.current = id;
            reload();
          },
          onBack: () => setDrafts(false),
        })}
        {shareView}
      </div>
    );
  }

  const groups = groupSkills(kept, p.project?.name ?? null, orgs.orgs);
  return (
    <div className="skills-section">
      <header className="skills-head">
        <h3>{translate("skills.titulo")}</h3>
        <button type="button" className="btn btn-primary" onClick={() => setCreating(true)}>
          {translate("skills.nueva")}
        </button>
      </header>
      {p.draftsCount > 0 ? (
        <p className="skills-drafts">
          <b>{translate("skills.nBorradores", { count: p.draftsCount })}</b> {translate("skills.propuestos")}{" "}
          <button type="button" className="btn btn-small" aria-pressed={drafts} onClick={() => setDrafts(true)}>
            {translate("skills.revisar")}
          </button>
        </p>
      ) : null}
      {error ? (
        <p className="error-line" role="alert">
          {error}
        </p>
      ) : null}
      <div className="skills-columns">
        <div className="skills-list">
          {list === null ? (
            <p className="muted">{translate("common.cargando")}</p>
          ) : list.length === 0 ? (
            <p className="muted">{translate("skills.vacio")}</p>
          ) : (
            groups.map((g) => (
              <div key={g.key} role="group" aria-label={g.title}>
                <p className="list-group-title">{g.title}</p>
                {g.skills.map((s) => (
                  <button
                    key={s.id}
                    type="button"
                    className={`list-row${s.name === highlight ? " highlight" : ""}`}
                    aria-current={s.id === selected?.id ? "true" : undefined}
                    onClick={() => setClicked(s.id)}
                  >
                    <span className="list-mark" aria-hidden="true">
                      {nameInitial(s.name)}
                    </span>
                    <span className="list-row-text">
                      <b>{s.name}</b>
                      {p.renderOrigin ? p.renderOrigin({ scope: s.scope, org: s.org }) : null}
                      {isNewSkill(s, orgs.fresh) ? <span className="skill-new">{translate("skills.etiquetaNueva")}</span> : null}
                      <span className="muted">{s.description}</span>
                    </span>
                  </button>
                ))}
              </div>
            ))
          )}
        </div>
        <div className="skills-detail">
          {selected ? (
            <SkillDetail
              key={`${selected.id}\n${dir ?? ""}`}
              skill={selected}
              offered={p.offered}
              dir={dir}
              on={p.skillsOff[selected.id] !== true}
              adminOrgs={adminOrgs}
              sharedIn={sharedIn(selected, orgs.orgs, orgs.shared)}
              orgName={orgName(orgs.orgs, selected.org)}
              calls={p.calls}
              onToggle={(on) => p.setSkillOff(selected.id, !on)}
              onShare={() => setSharing(selected)}
              onRemove={() => void remove(selected)}
              onRemoveFromOrg={() => void removeFromOrg(selected)}
              onStopSharing={(o) => void stopSharing(selected, o)}
              onError={setError}
              onSaved={reload}
            />
          ) : (
            <p className="muted">{list === null ? translate("common.cargando") : translate("skills.elige")}</p>
          )}
        </div>
      </div>
      {dialog}
      {shareView}
    </div>
  );
}
