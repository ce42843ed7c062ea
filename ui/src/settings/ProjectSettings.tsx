/**
 * A project's "General" and "Verificación" settings: its working
 * environment, name and brief with the brief draft, the code-map and Git
 * cards, the saved verification commands, the project's terminal
 * exceptions and the visual-review preferences with their availability
 * check (the gate answers blocked: nothing of the project runs).
 */
import { useEffect, useState, useSyncExternalStore } from "react";
import { AGENT_CATALOG, CANDIDATE_AGENTS, TERMINAL_EXPLANATIONS, TERMINAL_LEVELS, TERMINAL_LEVEL_TEXT, agentName, failureText, isAgentId, isTerminalLevel, takesTerminal, type AgentId } from "../base/agentCatalog";
import { describeFailure, failure } from "../base/errors";
import { sameIdentity } from "../base/identity";
import { isPlainObject } from "../base/values";
import { TASK_KINDS, TASK_KIND_LABELS, isTaskKind, type RoutingRule, type TaskKind } from "../orchestration/plan";
import { readRunResult } from "../orchestration/runs";
import { readRoutingRules } from "../orchestration/plan";
import { levelAllowed, terminalLevel } from "../orchestration/settingsRules";
import { useReadable } from "../base/frameHost";
import { ProjectSettingsFaceBox, type ProjectSettingsFace } from "./projectSettingsFace";
import { Slot } from "../base/slots";
import { Row } from "../base/SettingsRow";
import {
  briefDraftPrompt,
  checkNote,
  environmentText,
  failedCheck,
  gitRow,
  parseShots,
  readPreviewCheck,
  SAVE_BEFORE_SETUP,
  SAVE_FAILED,
  SAVE_INVALIDATED,
  SAVE_WHILE_BUSY,
  savedName,
  shotsText,
  terminalException,
  verifyList,
  withTerminalException,
  wordCount,
  type GitState,
  type PreviewCheck,
} from "./projectSettingsRules";
import { PREVIEW_DEFAULTS } from "../orchestration/finishing";
import { PROJECT_GIT_DEFAULTS } from "../session/settings";
import type { ProjectItem } from "../session/projectItems";
import "./settings.css";

type Frame = Pick<ProjectSettingsFace, "navigation" | "runs" | "currentIdentity" | "db" | "lists">;
const useFrame = ProjectSettingsFaceBox.use;

/** Saves a patch of the open project's row, refused while a request runs and invalidated when anything moved meanwhile. */
export async function saveProject(frame: Frame, project: ProjectItem, patch: Record<string, unknown>): Promise<void> {
  if (frame.runs.getSnapshot().liveRuns.length > 0) throw failure("PROJECT_SAVE_BUSY", SAVE_WHILE_BUSY);
  const identity = frame.currentIdentity();
  const still = () =>
    identity !== null && sameIdentity(identity, frame.currentIdentity()) && frame.navigation.getSnapshot().selection.project?.id === project.id && frame.runs.getSnapshot().liveRuns.length === 0;
  if (!still()) throw failure("PROJECT_SAVE_INVALIDATED", SAVE_INVALIDATED);
  const row = await frame.db.projects.update(project.id, patch);
  if (!still()) throw failure("PROJECT_SAVE_INVALIDATED", SAVE_INVALIDATED);
  if (!isPlainObject(row) || row.id !== project.id) throw failure("PROJECT_SAVE_FAILED", SAVE_FAILED);
  await frame.lists.reload();
}

function useOpenProject(): ProjectItem | null {
  const frame = useFrame();
  const state = useReadable(useFrame().navigation);
  const lists = useSyncExternalStore(frame.lists.subscribe, frame.lists.getSnapshot);
  const id = state.selection.project?.id;
  return lists.projects.find((p) => p.id === id) ?? null;
}

export function ProjectGeneralSection() {
  const frame = useFrame();
  const state = useReadable(useFrame().runs);
  const project = useOpenProject();
  const settings = useSyncExternalStore(frame.settings.subscribe, frame.settings.getSnapshot);
  const [name, setName] = useState(project?.name ?? "");
  const [brief, setBrief] = useState(project?.brief ?? "");
  const [saving, setSaving] = useState(false);
  const [drafting, setDrafting] = useState(false);
  const [draftNote, setDraftNote] = useState<string | null>(null);
  const [saved, setSaved] = useState<"saved" | { error: string } | null>(null);
  if (!project) return <p className="settings-note">Abre un proyecto para configurarlo</p>;
  const busy = state.liveRuns.length > 0;
  const changed = name !== project.name || brief !== (project.brief ?? "");
  const planner = settings.planner;

  const save = async () => {
    setSaving(true);
    try {
      await saveProject(frame, project, { name: savedName(name, project.name), brief });
      setName(savedName(name, project.name));
      setSaved("saved");
    } catch (err) {
      setSaved({ error: describeFailure(err) });
    } finally {
      setSaving(false);
    }
  };

  const draft = async () => {
    setDrafting(true);
    setDraftNote(`Escribiendo el borrador con ${agentName(planner)}…`);
    try {
      const [memory, decisions] = await Promise.all([frame.db.memory.list(project.id), frame.db.decisions.list(project.id)]);
      const rows = (v: unknown) => (Array.isArray(v) ? v.filter(isPlainObject) : []);
      const text = (v: unknown) => (typeof v === "string" ? v : "");
      const prompt = briefDraftPrompt({
        name: project.name,
        brief,
        memory: rows(memory).map((m) => ({ kind: text(m.kind), text: text(m.text) })),
        decisions: rows(decisions).map((d) => ({ code: text(d.code), title: text(d.title), status: text(d.status) })),
      });
      const model = settings.agents[planner]?.model || null;
      const result = readRunResult(
        await frame.gate.calls.call("run_agent", { req: { runId: crypto.randomUUID(), agent: planner, cwd: project.path, projectId: project.id, prompt, model, allowEdits: false, timeoutSecs: 300 } }),
      );
      if (result.failure) throw failure("BRIEF_DRAFT_FAILED", failureText(result));
      const answer = result.stdout.trim();
      if (!answer) throw failure("BRIEF_DRAFT_EMPTY", "respuesta vacía");
      setBrief(answer);
      setDraftNote("Borrador listo: revísalo y guarda el proyecto si te convence.");
    } catch (err) {
      setDraftNote(`No se pudo: ${describeFailure(err)}`);
    } finally {
      setDrafting(false);
    }
  };

  return (
    <>
      <h3 className="settings-subtitle">Proyecto</h3>
      <Row label="Entorno de trabajo" description={environmentText(settings.projectSetup?.[project.id])}>
        <button
          type="button"
          className="btn btn-small"
          disabled={!frame.projectSetupHandler || busy || saving || drafting || changed}
          title={changed ? SAVE_BEFORE_SETUP : undefined}
          onClick={() => frame.projectSetupHandler?.(project.id)}
        >
          Configurar entorno
        </button>
      </Row>
      <Row label="Nombre">
        <input className="settings-input" aria-label="Nombre" value={name} onChange={(e) => (setName(e.target.value), setSaved(null))} />
      </Row>
      <Row label="Carpeta" description="Los agentes trabajan dentro de esta carpeta.">
        <span className="mono">{project.path}</span>
      </Row>
      <h3 className="settings-subtitle">Brief</h3>
      <p className="settings-row-description">
        Contexto estable que reciben todos los agentes antes de cada tarea: qué es, stack, infraestructura, objetivo y convenciones. Conviene corto (hasta ~250 palabras).
      </p>
      <textarea className="settings-input" rows={14} aria-label="Brief del proyecto" value={brief} onChange={(e) => (setBrief(e.target.value), setSaved(null), setDraftNote(null))} />
      <div className="settings-actions">
        <button type="button" className="btn btn-small" disabled={drafting || saving} onClick={() => void draft()}>
          Borrador con IA
        </button>
        <span className="muted">{draftNote ?? `${wordCount(brief)} palabras · no se guarda hasta que tú lo guardes`}</span>
      </div>
      <div className="settings-actions">
        <button type="button" className="btn btn-primary" disabled={!changed || saving || drafting || busy} onClick={() => void save()}>
          {saving ? "Guardando…" : "Guardar proyecto"}
        </button>
        {saved === "saved" ? <span className="muted">Guardado</span> : saved ? <span role="alert" className="error-text">{saved.error}</span> : null}
      </div>
      <Slot name="projectCodeMapCard" props={{ project, enabled: settings.codeGraph !== false }} />
      <GitCard project={project} />
    </>
  );
}

function GitCard({ project }: { project: ProjectItem }) {
  const frame = useFrame();
  const settings = useSyncExternalStore(frame.settings.subscribe, frame.settings.getSnapshot);
  const [git, setGit] = useState<GitState>({ state: "loading" });
  useEffect(() => {
    let live = true;
    setGit({ state: "loading" });
    frame.gate.calls.call("git_info", { dir: project.path }).then(
      (info) => live && setGit({ state: "ready", info }),
      (err) => live && setGit({ state: "failed", error: describeFailure(err) }),
    );
    return () => void (live = false);
  }, [frame, project.path]);
  const row = gitRow(git);
  const own = settings.projectGit?.[project.id];
  const prefs = { ...PROJECT_GIT_DEFAULTS, ...(isPlainObject(own) ? own : {}) };
  const write = (patch: Partial<typeof PROJECT_GIT_DEFAULTS>) => frame.settings.update({ projectGit: { ...settings.projectGit, [project.id]: { ...prefs, ...patch } } });
  return (
    <section className="card">
      <p className="card-title">Git</p>
      <p className="settings-row-description">
        Savrun usa git con los hooks y filtros del repositorio desactivados (si la configuración local del proyecto define algo que ejecute comandos, se niega y te lo dice). Los agentes no hacen commits: al terminar, Savrun guarda en la rama de la tarea un commit por cada tarea hecha, solo con los archivos que tocaron los agentes.
      </p>
      <Row label="Rama actual" description={row.description || undefined}>
        <span className="mono" data-testid="git-branch">
          {row.value}
          {row.changed !== null ? <span className="muted"> · {row.changed} sin commit</span> : null}
        </span>
      </Row>
      <Row label="Una rama por tarea" description="Si estás en la rama principal, las tareas que editan archivos trabajan en una rama nueva (savrun/…), para que tú la revises y la unas.">
        <input type="checkbox" role="switch" aria-label="Una rama por tarea" checked={prefs.branches === true} onChange={(e) => write({ branches: e.currentTarget.checked })} />
      </Row>
      <Row label="Commit al terminar" description="Un commit por tarea, solo con lo que tocaron los agentes; tus cambios pendientes no entran. Si detienes la tarea o nadie editó archivos, no se hace commit.">
        <input type="checkbox" role="switch" aria-label="Commit al terminar" checked={prefs.commit === true} onChange={(e) => write({ commit: e.currentTarget.checked })} />
      </Row>
    </section>
  );
}

export function ProjectVerifySection() {
  const frame = useFrame();
  const project = useOpenProject();
  const settings = useSyncExternalStore(frame.settings.subscribe, frame.settings.getSnapshot);
  const savedText = (project?.verify_commands ?? []).join("\n");
  const [text, setText] = useState(savedText);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState<"saved" | { error: string } | null>(null);
  const own = project ? settings.projectPreview?.[project.id] : undefined;
  const preview = { ...PREVIEW_DEFAULTS, ...(isPlainObject(own) ? own : {}) };
  const [shots, setShots] = useState(() => shotsText(preview.shots));
  const [checking, setChecking] = useState(false);
  const [check, setCheck] = useState<PreviewCheck | null>(null);
  if (!project) return <p className="settings-note">Abre un proyecto para configurarlo</p>;
  const writePreview = (patch: Record<string, unknown>) =>
    frame.settings.update({ projectPreview: { ...settings.projectPreview, [project.id]: { ...preview, ...patch } } });

  const save = async () => {
    setSaving(true);
    const list = verifyList(text);
    try {
      await saveProject(frame, project, { verify_commands: list });
      setText(list.join("\n"));
      setSaved("saved");
    } catch (err) {
      setSaved({ error: describeFailure(err) });
    } finally {
      setSaving(false);
    }
  };

  const runCheck = async () => {
    setChecking(true);
    try {
      const answer = await frame.gate.calls.call("capture_preview", {
        req: { dir: project.path, command: String(preview.command), mode: String(preview.mode), url: String(preview.url), shots: parseShots(shots) },
      });
      setCheck(readPreviewCheck(answer));
    } catch (err) {
      setCheck(failedCheck(describeFailure(err)));
    } finally {
      setChecking(false);
    }
  };

  const web = preview.mode !== "app";
  return (
    <>
      <h3 className="settings-subtitle">Verificación</h3>
      <p className="settings-row-description">
        Comandos guardados para verificar cambios (uno por línea). La ejecución está bloqueada hasta disponer de aislamiento de archivos, credenciales, red y recursos; queda pendiente y no genera reparaciones automáticas.
      </p>
      <textarea className="settings-input mono" rows={3} aria-label="Comandos de verificación" placeholder="npm run build" value={text} onChange={(e) => (setText(e.target.value), setSaved(null))} />
      <div className="settings-actions">
        <button type="button" className="btn btn-primary" disabled={text === savedText || saving} onClick={() => void save()}>
          {saving ? "Guardando…" : "Guardar verificación"}
        </button>
        {saved === "saved" ? <span className="muted">Guardado</span> : saved ? <span role="alert" className="error-text">{saved.error}</span> : null}
      </div>

      <TerminalExceptions projectId={project.id} />

      <h3 className="settings-subtitle">Revisión visual</h3>
      <p className="settings-row-description">
        La vista previa y las capturas automáticas están bloqueadas hasta disponer de aislamiento de archivos, credenciales, red y recursos. Se conserva la configuración en este equipo para cuando esté disponible.
      </p>
      <Row label="Activar cuando haya aislamiento" description="Esta preferencia no permite ejecutar código sin aislamiento.">
        <input type="checkbox" role="switch" aria-label="Revisión visual" checked={preview.enabled === true} onChange={(e) => writePreview({ enabled: e.currentTarget.checked })} />
      </Row>
      <Row label="Tipo de app" description={web ? "Un servidor de desarrollo y un navegador sin ventana." : "Una app de escritorio sobre WebView2; su ventana se abre mientras captura."}>
        <div className="segmented" role="group" aria-label="Tipo de app">
          <button type="button" className="segmented-item" aria-pressed={web} onClick={() => writePreview({ mode: "web" })}>
            Web
          </button>
          <button type="button" className="segmented-item" aria-pressed={!web} onClick={() => writePreview({ mode: "app" })}>
            Escritorio
          </button>
        </div>
      </Row>
      <Row label="Comando" description="Comando guardado para levantar la vista previa cuando haya aislamiento.">
        <input className="settings-input mono" aria-label="Comando" value={String(preview.command)} onChange={(e) => writePreview({ command: e.target.value })} />
      </Row>
      {web ? (
        <Row label="Dirección" description="La que muestra el comando cuando está listo.">
          <input className="settings-input mono" aria-label="Dirección" value={String(preview.url)} onChange={(e) => writePreview({ url: e.target.value })} />
        </Row>
      ) : null}
      <Row label="Correcciones" description="Cuántas veces puede el agente corregir lo que ve antes de dejártelo.">
        <div className="segmented" role="group" aria-label="Correcciones">
          {[1, 2, 3].map((n) => (
            <button key={n} type="button" className="segmented-item" aria-pressed={Number(preview.rounds) === n} onClick={() => writePreview({ rounds: n })}>
              {n}
            </button>
          ))}
        </div>
      </Row>
      <Row
        label="Pantallas"
        description={`Una por línea: Nombre | destino. Destino vacío = como abre;${web ? " /ruta navega;" : ""} clic: Menú > Opción hace clic en esos textos en orden (se acumulan entre pantallas); js: código corre código en la página.`}
      />
      <textarea
        className="settings-input mono"
        rows={4}
        aria-label="Pantallas"
        placeholder={"Inicio\nAjustes | clic: Menú de usuario > Configuración"}
        value={shots}
        onChange={(e) => {
          setShots(e.target.value);
          writePreview({ shots: parseShots(e.target.value) });
        }}
      />
      <div className="settings-actions">
        <button type="button" className="btn" disabled={checking || String(preview.command).trim() === ""} onClick={() => void runCheck()}>
          {checking ? "Comprobando aislamiento…" : "Comprobar disponibilidad"}
        </button>
        <span className="muted">{checking ? "Consultando el bloqueo de seguridad; no se ejecuta el proyecto." : check ? checkNote(check) : ""}</span>
      </div>
      {check && !checking ? (
        <>
          {check.errors.map((e) => (
            <p key={e} className="error-text">
              {e}
            </p>
          ))}
          {check.captures.length > 0 ? <Slot name="projectCaptures" props={{ dir: project.path, items: check.captures }} /> : null}
          {!check.ok && check.log ? (
            <details>
              <summary>Salida del comando</summary>
              <pre className="mono" style={{ whiteSpace: "pre-wrap", maxHeight: 220, overflow: "auto" }}>
                {check.log}
              </pre>
            </details>
          ) : null}
        </>
      ) : null}
    </>
  );
}

/** Per-agent terminal levels for this project only (Claude and Codex take one), kept on this device, each beside what that agent's terminal really enforces. */
function TerminalExceptions({ projectId }: { projectId: string }) {
  const frame = useFrame();
  const settings = useSyncExternalStore(frame.settings.subscribe, frame.settings.getSnapshot);
  const gate = useSyncExternalStore(frame.gate.subscribe, frame.gate.getSnapshot);
  const agents = AGENT_CATALOG.map((e) => e.id).filter((id) => takesTerminal(id) && gate.agents[id]?.installed);
  const choose = (agent: AgentId, value: string) =>
    frame.settings.update((s) => ({ projectTerminal: withTerminalException(s, projectId, agent, isTerminalLevel(value) ? value : null).projectTerminal }));
  return (
    <>
      <h3 className="settings-subtitle">Terminal en este proyecto</h3>
      <p className="settings-row-description">Sube o baja el permiso de terminal solo aquí. Se guarda en este equipo.</p>
      {agents.map((agent) => {
        const exception = terminalException(settings, projectId, agent);
        const own = terminalLevel(settings, agent, null);
        const levels = TERMINAL_LEVELS.filter((level) => levelAllowed(agent, level));
        return (
          <Row
            key={agent}
            label={agentName(agent)}
            description={
              <>
                <span className="terminal-explanation">{TERMINAL_EXPLANATIONS[agent]}</span>
                {exception ? <span className="terminal-exception"> Excepción de este proyecto</span> : null}
              </>
            }
          >
            <select
              className="settings-input"
              aria-label={`Terminal de ${agentName(agent)} en este proyecto`}
              value={exception ?? ""}
              onChange={(e) => choose(agent, e.currentTarget.value)}
            >
              <option value="">{`Como en Agentes y modelos (${TERMINAL_LEVEL_TEXT[own].toLowerCase()})`}</option>
              {levels.map((level) => (
                <option key={level} value={level}>
                  {TERMINAL_LEVEL_TEXT[level]}
                </option>
              ))}
            </select>
          </Row>
        );
      })}
    </>
  );
}

/** The project's routing rules: in order, the first that matches a plan item's kind wins. */
export function ProjectAgentsSection() {
  const frame = useFrame();
  const project = useOpenProject();
  const [kind, setKind] = useState<TaskKind>("frontend");
  const [agent, setAgent] = useState<AgentId>("codex");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  if (!project) return <p className="settings-note">Abre un proyecto para configurarlo</p>;
  const rules = readRoutingRules(project.routing_rules);
  const agents = AGENT_CATALOG.map((e) => e.id).filter((a) => !CANDIDATE_AGENTS.includes(a));
  const store = async (next: RoutingRule[]) => {
    setSaving(true);
    setError(null);
    try {
      await saveProject(frame, project, { routing_rules: next });
    } catch (err) {
      setError(describeFailure(err));
    } finally {
      setSaving(false);
    }
  };
  const move = (i: number, by: number) => {
    const next = [...rules];
    const [rule] = next.splice(i, 1);
    next.splice(i + by, 0, rule!);
    void store(next);
  };
  return (
    <section className="card routing-rules" aria-label={`Reglas de ruteo · ${project.name}`}>
      <p className="card-title">{`Reglas de ruteo · ${project.name}`}</p>
      <p className="settings-row-description">
        Se evalúan en orden; la primera que coincide gana y manda sobre el criterio del planificador. Si el agente de la regla no está en el equipo
        del hilo o no tiene cuota, se ignora.
      </p>
      <ol className="rule-list">
        {rules.map((r, i) => (
          <li key={`${i}:${r.category}:${r.agent}`} className="rule-row">
            <span className="rule-number mono">{String(i + 1).padStart(2, "0")}</span>
            <span className="rule-kind">{TASK_KIND_LABELS[r.category]}</span>
            <span className="rule-agent">{agentName(r.agent)}</span>
            <button type="button" className="btn btn-small" disabled={saving || i === 0} onClick={() => move(i, -1)}>
              Subir
            </button>
            <button type="button" className="btn btn-small" disabled={saving || i === rules.length - 1} onClick={() => move(i, 1)}>
              Bajar
            </button>
            <button
              type="button"
              className="icon-btn"
              aria-label={`Quitar la regla ${String(i + 1).padStart(2, "0")}`}
              disabled={saving}
              onClick={() => void store(rules.filter((_, j) => j !== i))}
            >
              ×
            </button>
          </li>
        ))}
      </ol>
      <div className="rule-new">
        <span>Cuando sea</span>
        <select className="settings-input" aria-label="Tipo de tarea" value={kind} onChange={(e) => isTaskKind(e.target.value) && setKind(e.target.value)}>
          {TASK_KINDS.map((k) => (
            <option key={k} value={k}>
              {TASK_KIND_LABELS[k]}
            </option>
          ))}
        </select>
        <span>→</span>
        <select className="settings-input" aria-label="Agente de la regla" value={agent} onChange={(e) => isAgentId(e.target.value) && setAgent(e.target.value)}>
          {agents.map((a) => (
            <option key={a} value={a}>
              {agentName(a)}
            </option>
          ))}
        </select>
        <button type="button" className="btn btn-small" disabled={saving} onClick={() => void store([...rules, { category: kind, agent }])}>
          + Nueva regla
        </button>
      </div>
      {error ? (
        <p role="alert" className="error-text">
          {error}
        </p>
      ) : null}
    </section>
  );
}
