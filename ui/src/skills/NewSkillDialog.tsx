/**
 * "Nueva skill": a skill written here or imported from a folder with a
 * SKILL.md, for the user alone, the open project or an organization the
 * user administers. An organization skill is made as the user's own,
 * published, and the own copy removed: the organization's sync brings it back.
 */
import type { AccountDoor } from "../ipc/accountCalls";
import type { PreviewFile } from "../ipc/readers";
import { useState } from "react";
import { AGENT_NAMES, isAgentId } from "../base/agentCatalog";
import { describeFailure, failure } from "../base/errors";
import { formatBytes } from "../base/format";
import { translate } from "../base/i18n";
import { Modal } from "../base/Modal";
import { NEW_SKILL_AGENTS, skillSlug } from "../orchestration/skillMatch";
import { readSkillEntries, type OrgRef, type SharedRow } from "./skillList";
import "../base/lists.css";
import "./skills.css";

/** The agents that can receive skills at all, as the picker and the detail show them. */
export const SKILL_AGENTS = [...NEW_SKILL_AGENTS, "ollama"];
export const OLLAMA_NOTE = "Ollama no tiene herramientas para abrir las instrucciones.";
export const PICK_TITLE = "Carpeta de la skill (con SKILL.md)";
export const ALREADY_SHARED = "Ya está compartido con esa organización.";

export type SkillScope = "me" | "team" | "org";

/** The folder picker: one folder, or null when cancelled. */
export type PickFolder = (title: string) => Promise<string | null>;

export interface NewSkillDialogProps {
  dir: string | null;
  /** The agents offered on this computer: one toggle each. */
  offered: readonly string[];
  projectName: string | null;
  adminOrgs: readonly OrgRef[];
  /** What the organizations share now, so that a name they already have is not replaced. */
  shared: readonly SharedRow[];
  draftsCount: number;
  /** The door of the account the dialog acts for. */
  calls: AccountDoor;
  pickFolder: PickFolder;
  describeOrgFailure(error: unknown): string;
  onDrafts(): void;
  onClose(): void;
  onSaved(name: string): void;
}

export const agentLabel = (id: string) => (isAgentId(id) ? AGENT_NAMES[id] : id);

/** "Disponible para": one toggle per agent offered (the skill agents without a list); only those of `allowed` can change. */
export function SkillAgentPicker(p: {
  selected: readonly string[];
  onChange(next: string[]): void;
  allowed: readonly string[];
  note: string;
  offered?: readonly string[];
}) {
  const shown = p.offered ?? SKILL_AGENTS;
  return (
    <fieldset className="chip-row">
      <legend>Disponible para</legend>
      {shown.map((a) => {
        const allowed = p.allowed.includes(a);
        const on = p.selected.includes(a);
        return (
          <button
            key={a}
            type="button"
            className="option-chip"
            aria-pressed={on}
            disabled={!allowed}
            title={allowed ? undefined : p.note}
            style={{ borderColor: isAgentId(a) ? `var(--a-${a})` : undefined }}
            onClick={() => p.onChange(on ? p.selected.filter((x) => x !== a) : [...p.selected, a])}
          >
            {agentLabel(a)}
            {on ? " ✓" : ""}
          </button>
        );
      })}
      {shown.some((a) => !p.allowed.includes(a)) ? <p className="muted">{p.note}</p> : null}
    </fieldset>
  );
}

/** A file of the import preview: its path in the folder and its size. */
const PREVIEW_SHOWN = 8;

/** The preview's [path, size] pairs; null when it has none readable. */
const lastComponent = (path: string) => path.replace(/[\\/]+$/, "").split(/[\\/]/).pop() ?? path;

export function NewSkillDialog(p: NewSkillDialogProps) {
  const [step, setStep] = useState<"choose" | "form">("choose");
  const [mode, setMode] = useState<"write" | "import">("write");
  const [name, setName] = useState("");
  const [description, setDescription] = useState("");
  const [instructions, setInstructions] = useState("");
  const [agents, setAgents] = useState<string[]>(NEW_SKILL_AGENTS);
  const [scope, setScope] = useState<SkillScope>("me");
  const [org, setOrg] = useState<string | null>(p.adminOrgs[0]?.id ?? null);
  const [folder, setFolder] = useState<string | null>(null);
  const [files, setFiles] = useState<PreviewFile[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);

  const pick = async () => {
    let chosen: string | null;
    try {
      chosen = await p.pickFolder(PICK_TITLE);
    } catch (err) {
      setError(describeFailure(err));
      return;
    }
    if (!chosen) return;
    try {
      const preview = await p.calls.call("skill_import_preview", { source: chosen });
      setFolder(chosen);
      setFiles(preview.files);
      // Only blank fields take what the folder says: what the user typed stays.
      const { name, description } = preview;
      if (name !== null) setName((n) => (n.trim() === "" ? name : n));
      if (description !== null) setDescription((d) => (d.trim() === "" ? description : d));
      setError(null);
      setMode("import");
      setStep("form");
    } catch (err) {
      setError(describeFailure(err));
    }
  };

  const firstFault = (): string | null => {
    if (name.trim() === "") return "Ponle un nombre.";
    if (description.trim() === "") return "Describe cuándo debe usarse.";
    if (mode === "write" && instructions.trim() === "") return "Escribe las instrucciones.";
    if (mode === "import" && !folder) return "Selecciona una carpeta.";
    if (agents.length === 0) return "Elige al menos un agente.";
    if (scope === "team" && !p.dir) return "Abre un proyecto para guardar una skill del proyecto.";
    if (scope === "org" && !p.adminOrgs.some((o) => o.id === org)) return "Elige una organización donde seas administrador.";
    // Publishing would replace what the organization already shares under this name, for every member.
    if (scope === "org" && p.shared.some((r) => r.kind === "skill" && r.orgId === org && r.slug === skillSlug(name.trim()))) return ALREADY_SHARED;
    return null;
  };

  const create = async () => {
    const fault = firstFault();
    if (fault) return setError(fault);
    setError(null);
    setCreating(true);
    const written = scope === "org" ? "me" : scope;
    const trimmed = name.trim();
    try {
      const before = scope === "org" ? new Set(readSkillEntries(await p.calls.call("skills_list", { dir: p.dir })).map((s) => s.id)) : null;
      if (mode === "write") {
        await p.calls.call("skill_save", { dir: p.dir, scope: written, name: trimmed, description: description.trim(), body: instructions, agents });
      } else {
        await p.calls.call("skill_import", { dir: p.dir, scope: written, source: folder!, name: trimmed, description: description.trim(), agents });
      }
      if (before && org) {
        const made = readSkillEntries(await p.calls.call("skills_list", { dir: p.dir })).find((s) => s.scope === "me" && !before.has(s.id));
        if (!made) throw failure("SKILL_NOT_FOUND_AFTER_CREATE", "No se encontró la skill recién creada para publicarla.");
        const refused = await p.calls.call("org_skill_publish", { org, id: made.id, dir: p.dir }).then(
          () => null,
          (err: unknown) => err,
        );
        if (refused !== null) {
          setError(`${p.describeOrgFailure(refused)} La skill quedó como tuya; puedes compartirla desde su detalle.`);
          setCreating(false);
          return;
        }
        await p.calls.call("skill_remove", { dir: p.dir, id: made.id }).catch(() => undefined);
        await p.calls.call("org_skills_sync", {}).catch(() => undefined);
      }
    } catch (err) {
      setError(describeFailure(err));
      setCreating(false);
      return;
    }
    p.onSaved(trimmed);
  };

  const orgSelector = (
    <select aria-label="Organización de la skill" value={org ?? ""} onChange={(e) => setOrg(e.target.value)}>
      {p.adminOrgs.map((o) => (
        <option key={o.id} value={o.id}>
          {o.name}
        </option>
      ))}
    </select>
  );
  const scopeName = scope === "me" ? translate("skills.soloYo") : scope === "team" ? translate("skills.esteProyecto") + (p.projectName ? ` · ${p.projectName}` : "") : translate("skills.organizacion");

  return (
    <Modal label={translate("skills.nuevaTitulo")} onClose={p.onClose} className="skill-dialog">
      <header className="skill-dialog-head">
        <h2>{translate("skills.nuevaTitulo")}</h2>
        <button type="button" className="icon-btn" aria-label={translate("common.cerrar")} onClick={p.onClose}>
          ✕
        </button>
      </header>
      {step === "choose" ? (
        <>
          <div className="skill-ways">
            <div className="skill-way">
              <span>
                <b>{translate("skills.escribirla")}</b>
                <span className="muted">{translate("skills.escribirlaAyuda")}</span>
              </span>
              <button
                type="button"
                className="btn"
                onClick={() => {
                  setMode("write");
                  setError(null);
                  setStep("form");
                }}
              >
                {translate("skills.empezar")}
              </button>
            </div>
            <div className="skill-way">
              <span>
                <b>{translate("skills.importarCarpeta")}</b>
                <span className="muted">{translate("skills.importarCarpetaAyuda")}</span>
              </span>
              <button type="button" className="btn" onClick={() => void pick()}>
                {translate("skills.elegirCarpeta")}
              </button>
            </div>
            <div className="skill-way">
              <span>
                <b>{translate("skills.aceptarBorrador")}</b>
                <span className="muted">
                  {translate("skills.aceptarBorradorAyuda")}
                  {p.draftsCount > 0 ? ` ${translate("skills.nBorradores", { count: p.draftsCount })}` : ""}
                </span>
              </span>
              <button type="button" className="btn" onClick={p.onDrafts}>
                {translate("skills.verBandeja")}
              </button>
            </div>
          </div>
          <fieldset className="skill-scope">
            <legend>{translate("skills.dondeVive")}</legend>
            <label>
              <input type="radio" name="skill-scope" checked={scope === "me"} onChange={() => setScope("me")} />
              {translate("skills.soloYo")}
            </label>
            <label>
              <input type="radio" name="skill-scope" checked={scope === "team"} disabled={!p.dir} onChange={() => setScope("team")} />
              {translate("skills.esteProyecto")}
            </label>
            <label>
              <input type="radio" name="skill-scope" checked={scope === "org"} disabled={p.adminOrgs.length === 0} onChange={() => setScope("org")} />
              {translate("skills.organizacion")}
            </label>
            <p className="muted">{translate("skills.dondeViveAyuda")}</p>
            {scope === "org" ? orgSelector : null}
            {error ? (
              <p className="error-line" role="alert">
                {error}
              </p>
            ) : null}
          </fieldset>
          <footer className="skill-dialog-foot">
            <span className="muted">{translate("skills.cambiarDespues")}</span>
            <button type="button" className="btn btn-ghost" onClick={p.onClose}>
              {translate("common.cancelar")}
            </button>
          </footer>
        </>
      ) : (
        <>
          {mode === "import" ? (
            <button type="button" className="skill-folder" onClick={() => void pick()}>
              <b>{folder ? `${lastComponent(folder)}/` : "Seleccionar carpeta"}</b>
              <span className="muted">
                {files ? `${files.length} archivos · haz clic para cambiar` : "Debe contener un SKILL.md; los demás archivos se copian con la skill"}
              </span>
            </button>
          ) : null}
          {mode === "import" && files && files.length > 0 ? (
            <ul className="skill-files" aria-label="Archivos de la skill">
              {files.slice(0, PREVIEW_SHOWN).map((f) => (
                <li key={f.path}>
                  <span className="skill-file-path">{f.path}</span> <span className="muted">{formatBytes(f.size)}</span>
                </li>
              ))}
              {files.length > PREVIEW_SHOWN ? <li className="muted">{`… y ${files.length - PREVIEW_SHOWN} más`}</li> : null}
            </ul>
          ) : null}
          <label className="skill-field">
            {translate("common.nombre")}
            <input autoFocus value={name} placeholder="Conciliación bancaria" onChange={(e) => setName(e.target.value)} />
          </label>
          <label className="skill-field">
            Cuándo usarla
            <span className="muted">Cada agente ve esta descripción y decide si abre las instrucciones.</span>
            <input
              value={description}
              placeholder="Úsala cuando haya que cruzar cargos con depósitos del banco."
              onChange={(e) => setDescription(e.target.value)}
            />
          </label>
          {mode === "write" ? (
            <label className="skill-field">
              Instrucciones
              <span className="muted">Markdown. Se guardan en un SKILL.md.</span>
              <textarea
                rows={7}
                value={instructions}
                placeholder={"# Pasos\n1. Descarga el estado de cuenta del día.\n2. Cruza por referencia y monto.\n3. Reporta diferencias mayores a $0.01."}
                onChange={(e) => setInstructions(e.target.value)}
              />
            </label>
          ) : null}
          <SkillAgentPicker selected={agents} onChange={setAgents} allowed={NEW_SKILL_AGENTS} note={OLLAMA_NOTE} offered={p.offered} />
          <p className="skill-where">
            {translate("skills.dondeVive")} <b>{scopeName}</b> {scope === "org" ? orgSelector : null}
          </p>
          <footer className="skill-dialog-foot">
            {error ? (
              <span className="error-line" role="alert">
                {error}
              </span>
            ) : null}
            <button
              type="button"
              className="btn btn-ghost"
              disabled={creating}
              onClick={() => {
                setError(null);
                setStep("choose");
              }}
            >
              Atrás
            </button>
            <button type="button" className="btn btn-primary" disabled={creating} onClick={() => void create()}>
              {creating ? translate("skills.creando") : translate("skills.crearSkill")}
            </button>
          </footer>
        </>
      )}
    </Modal>
  );
}
