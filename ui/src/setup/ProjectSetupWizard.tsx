/**
 * The project set-up wizard: uses, then agents and priority, then a review
 * of who does what, the brief and the suggested skills, applied to the
 * project through the hooks it is given.
 */
import { useEffect, useRef, useState } from "react";
import { agentEntry, type AgentId } from "../base/agentCatalog";
import { describeFailure } from "../base/errors";
import { Modal } from "../base/Modal";
import "./setup.css";
import { TASK_KIND_LABELS } from "../orchestration/plan";
import {
  EXTRA_CONTEXT_MAX,
  PRIORITY_DESCRIPTIONS,
  USE_DESCRIPTIONS,
  derive,
  inCatalogOrder,
  skillMatches,
  unavailability,
  type AgentFacts,
  type BriefMode,
  type ProjectSetupRequest,
  type SetupRecord,
  type SkillRow,
  type WizardChoices,
  type WizardProject,
} from "./projectSetup";
import { PRIORITIES, PRIORITY_LABELS, USES, USE_TEMPLATES, canonicalUses, type Priority, type UseKey } from "./routing";

export interface ProjectSetupWizardProps {
  project: WizardProject;
  threadId: string | null;
  initialTeam: AgentId[] | null;
  initialSetup: { usos: UseKey[]; prioridad: Priority } | null;
  generalExists: boolean;
  /** The agents the frame shows, in any order. */
  agents: readonly AgentId[];
  facts: AgentFacts;
  /** Null while loading. */
  skills: SkillRow[] | null;
  skillsError: string | null;
  skillsOff: Record<string, unknown>;
  onApply: (request: ProjectSetupRequest) => Promise<void>;
  onSkip: (setup: SetupRecord) => void | Promise<void>;
}

const STEPS = [
  { label: "Uso", title: "¿Para qué usarás este proyecto?", text: "Elige todos los usos que apliquen para preparar una propuesta." },
  { label: "Agentes", title: "¿Qué agentes vas a usar?", text: "Elige agentes disponibles y una prioridad para repartir las tareas." },
  { label: "Resumen", title: "Revisa tu entorno de trabajo", text: "Revisa el reparto, el brief y las skills antes de aplicar al proyecto." },
];

const BRIEF_MODES: Array<{ mode: BriefMode; label: string }> = [
  { mode: "keep", label: "Conservar el brief actual" },
  { mode: "append", label: "Añadir la propuesta al final" },
  { mode: "replace", label: "Reemplazar por la propuesta" },
];

export function ProjectSetupWizard(p: ProjectSetupWizardProps) {
  const [step, setStep] = useState(0);
  const [choices, setChoices] = useState<WizardChoices>(() => {
    const enabled = inCatalogOrder(p.agents.filter((a) => p.facts.settings[a]?.enabled));
    return {
      usos: canonicalUses(p.initialSetup?.usos ?? []),
      extra: "",
      prioridad: p.initialSetup?.prioridad ?? "equilibrio",
      agents: p.initialTeam && p.initialTeam.length > 0 ? inCatalogOrder(p.initialTeam) : enabled,
      manual: {},
      briefMode: p.project.brief.trim() !== "" ? "keep" : "append",
      editedSection: null,
      confirmedActivation: null,
      confirmedReplace: null,
    };
  });
  const [saveAsDefault, setSaveAsDefault] = useState(!p.generalExists);
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<"apply" | "skip" | null>(null);
  const [error, setError] = useState<string | null>(null);
  const title = useRef<HTMLHeadingElement>(null);

  useEffect(() => {
    title.current?.focus();
  }, [step]);

  const d = derive(choices, p.project, p.facts);
  const set = (patch: Partial<WizardChoices>) => setChoices((c) => ({ ...c, ...patch }));
  const locked = busy || result !== null;
  const shown = inCatalogOrder(p.agents);

  const skip = async () => {
    if (locked) return;
    setError(null);
    try {
      await p.onSkip({ usos: choices.usos, prioridad: choices.prioridad, aplicado: false });
      setResult("skip");
    } catch (err) {
      setError(describeFailure(err));
    }
  };

  const apply = async () => {
    if (locked || !d.ready) return;
    const request: ProjectSetupRequest = {
      projectId: p.project.id,
      threadId: p.threadId,
      baseBrief: p.project.brief,
      baseRoutingRules: p.project.routing_rules.map((r) => ({ ...r })),
      setup: { usos: choices.usos, prioridad: choices.prioridad, aplicado: false },
      environment: {
        routing_rules: d.rules,
        team: d.team,
        briefSection: d.section,
        rationale: [
          ...d.notes,
          ...d.rules.map((r) => `${TASK_KIND_LABELS[r.category]} → ${agentEntry(r.agent).name}: ${d.reasons[r.category]}`),
        ],
      },
      brief: { mode: choices.briefMode, value: d.briefToSave, confirmed: choices.briefMode === "replace" },
      globalActivation: d.toActivate.length > 0 ? { agents: d.toActivate, confirmed: true } : null,
      saveAsDefault,
    };
    setBusy(true);
    setError(null);
    try {
      await p.onApply(request);
      setResult("apply");
    } catch (err) {
      setError(describeFailure(err));
    } finally {
      setBusy(false);
    }
  };

  const status = busy
    ? "Guardando…"
    : step === 0
      ? `${choices.usos.length} usos elegidos`
      : step === 1
        ? `${d.usable.length} agentes disponibles elegidos`
        : !d.replacementConfirmed
          ? "Confirma el reemplazo del brief"
          : !d.activationConfirmed
            ? "Confirma la activación global"
            : "Paso 3 de 3";
  const canContinue = step === 0 ? choices.usos.length > 0 : d.usable.length > 0;
  const existing = p.project.routing_rules.length;

  return (
    <Modal label="Configurar entorno" onClose={() => void skip()} className="setup-wizard">
      <header className="dialog-head setup-wizard-head">
        <ol className="firstrun-stages" aria-label="Pasos">
          {STEPS.map((s, i) => (
            <li key={s.label} className={i === step ? "is-current" : i < step ? "is-done" : undefined} aria-current={i === step ? "step" : undefined}>
              {s.label}
            </li>
          ))}
        </ol>
        <button type="button" className="btn btn-ghost btn-small" disabled={locked} onClick={() => void skip()}>
          Omitir por ahora
        </button>
      </header>
      <div className="setup-wizard-intro">
        <p className="gate-muted">Proyecto · {p.project.name}</p>
        <h2 ref={title} tabIndex={-1} className="dialog-title">
          {STEPS[step]!.title}
        </h2>
        <p>{STEPS[step]!.text}</p>
      </div>

      <div className="setup-wizard-body">
      <fieldset className="setup-wizard-fields" disabled={locked}>
        {step === 0 ? (
          <>
            <div role="group" aria-label="Usos" className="setup-choices">
              {USES.map((u) => (
                <label key={u} className="setup-choice">
                  <input
                    type="checkbox"
                    checked={choices.usos.includes(u)}
                    onChange={(e) =>
                      set({ usos: canonicalUses(e.target.checked ? [...choices.usos, u] : choices.usos.filter((x) => x !== u)) })
                    }
                  />
                  <span className="setup-choice-label">{USE_TEMPLATES[u].label}</span>
                  <span className="gate-muted">{USE_DESCRIPTIONS[u]}</span>
                </label>
              ))}
            </div>
            <label className="setup-field">
              <span>
                ¿Algo más? <span className="gate-muted">Opcional</span>
              </span>
              <textarea
                className="settings-input"
                rows={3}
                maxLength={EXTRA_CONTEXT_MAX}
                placeholder="p. ej. preparar licitaciones, revisar contratos o una tesis"
                value={choices.extra}
                onChange={(e) => set({ extra: e.target.value.slice(0, EXTRA_CONTEXT_MAX) })}
              />
            </label>
            {choices.usos.length === 0 ? <p className="gate-muted">Elige al menos un uso; el contexto opcional complementa esa selección.</p> : null}
          </>
        ) : null}

        {step === 1 ? (
          <>
            <ul className="setup-agents" aria-label="Agentes">
              {shown.map((a) => {
                const e = agentEntry(a);
                const why = unavailability(a, p.facts);
                const found = p.facts.detection?.[a];
                const install = !found ? "Instalación sin verificar" : found.installed ? "CLI instalado" : "CLI no instalado";
                const session = a === "ollama" ? " · Local, sin cuenta" : p.facts.auth[a]?.loggedIn === true ? " · Sesión iniciada" : " · Sesión pendiente";
                return (
                  <li key={a} className="setup-agent">
                    <label>
                      <input
                        type="checkbox"
                        disabled={why !== null}
                        checked={choices.agents.includes(a)}
                        onChange={(ev) =>
                          set({ agents: inCatalogOrder(ev.target.checked ? [...choices.agents, a] : choices.agents.filter((x) => x !== a)) })
                        }
                      />
                      <span className="agent-dot" style={{ background: e.color }} aria-hidden="true" /> {e.name}
                    </label>
                    <span className="gate-muted"> {e.role}</span>
                    <span className="setup-agent-state">{why ?? (p.facts.settings[a]?.enabled ? "Activo" : "Desactivado globalmente")}</span>
                    <span className="gate-muted setup-agent-detail">{install + session}</span>
                  </li>
                );
              })}
            </ul>
            <p className="gate-muted">Los servicios usan tu suscripción por CLI; Ollama usa un modelo local. Revisa instalaciones y sesiones en Ajustes.</p>
            <p>¿Qué priorizas al repartir el trabajo?</p>
            <div role="radiogroup" aria-label="¿Qué priorizas al repartir el trabajo?" className="setup-choices">
              {PRIORITIES.map((k) => (
                <label key={k} className="setup-choice">
                  <input type="radio" name="prioridad" checked={choices.prioridad === k} onChange={() => set({ prioridad: k })} />
                  <span className="setup-choice-label">{PRIORITY_LABELS[k]}</span>
                  <span className="gate-muted">{PRIORITY_DESCRIPTIONS[k]}</span>
                </label>
              ))}
            </div>
            {choices.prioridad === "privacidad" ? (
              <p className="gate-muted">Privacidad es una preferencia de reparto. No garantiza ejecución local ni cambia los permisos, el planificador o los relevos.</p>
            ) : null}
          </>
        ) : null}

        {step === 2 ? (
          <>
            <section aria-label="Quién hace qué">
              <h3 className="settings-subtitle">Quién hace qué</h3>
              <p className="gate-muted">
                {existing === 0
                  ? "El proyecto aún no tiene reglas de ruteo."
                  : existing === 1
                    ? "Estas reglas reemplazarán la regla actual del proyecto."
                    : `Estas reglas reemplazarán las ${existing} reglas actuales del proyecto.`}{" "}
                Puedes ajustar cada agente.
              </p>
              {d.valid ? (
                <table className="setup-rules">
                  <thead>
                    <tr>
                      <th>Categoría</th>
                      <th>Agente</th>
                      <th>Motivo</th>
                    </tr>
                  </thead>
                  <tbody>
                    {d.rules.map((r) => (
                      <tr key={r.category}>
                        <td>{TASK_KIND_LABELS[r.category]}</td>
                        <td>
                          <select
                            aria-label={`Agente para ${TASK_KIND_LABELS[r.category]}`}
                            value={r.agent}
                            onChange={(e) => set({ manual: { ...choices.manual, [r.category]: e.target.value as AgentId } })}
                          >
                            {d.usable.map((a) => (
                              <option key={a} value={a}>
                                {agentEntry(a).name}
                              </option>
                            ))}
                          </select>
                        </td>
                        <td>{d.reasons[r.category]}</td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              ) : (
                <p role="alert">No hay una propuesta válida. Vuelve a elegir usos y agentes disponibles.</p>
              )}
              {d.notes.map((n) => (
                <p key={n} className="gate-muted">
                  {n}
                </p>
              ))}
              <p>Equipo de los hilos: {d.team.length > 0 ? d.team.map((a) => agentEntry(a).name).join(", ") : "Sin agentes"}.</p>
              <label className="setup-check">
                <input type="checkbox" checked={saveAsDefault} onChange={(e) => setSaveAsDefault(e.target.checked)} />
                Usar como configuración general.
              </label>
              <p className="gate-muted">
                Los proyectos nuevos y los que no tengan la suya usarán estos usos, reglas y equipo sin pasar por este asistente. El brief sigue
                siendo de cada proyecto.{p.generalExists ? " Reemplaza tu configuración general actual." : ""}
              </p>
              {d.toActivate.length > 0 ? (
                <label className="setup-check">
                  <input
                    type="checkbox"
                    checked={d.activationConfirmed}
                    onChange={(e) => set({ confirmedActivation: e.target.checked ? d.toActivate : null })}
                  />
                  Confirmo activar globalmente {d.toActivate.map((a) => agentEntry(a).name).join(", ")}. Estarán disponibles también en otros proyectos.
                </label>
              ) : null}
            </section>

            <section aria-label="Brief inicial">
              <h3 className="settings-subtitle">Brief inicial</h3>
              <div role="radiogroup" aria-label="Cómo guardar el brief">
                <p>Cómo guardar el brief</p>
                {BRIEF_MODES.map((m) => (
                  <label key={m.mode} className="setup-choice">
                    <input type="radio" name="modo-brief" checked={choices.briefMode === m.mode} onChange={() => set({ briefMode: m.mode })} />
                    {m.label}
                  </label>
                ))}
              </div>
              <label className="setup-field">
                <span>Propuesta editable</span>
                <textarea className="settings-input" rows={9} value={d.section} onChange={(e) => set({ editedSection: e.target.value })} />
              </label>
              <button type="button" className="btn btn-small" onClick={() => set({ editedSection: null })}>
                Restaurar propuesta
              </button>
              {choices.briefMode === "replace" ? (
                <label className="setup-check">
                  <input
                    type="checkbox"
                    checked={d.replacementConfirmed}
                    onChange={(e) => set({ confirmedReplace: e.target.checked ? { brief: p.project.brief, section: d.section } : null })}
                  />
                  Confirmo reemplazar todo el brief actual por esta propuesta.
                </label>
              ) : null}
              <details>
                <summary>Brief que se guardará</summary>
                <pre className="setup-brief">{d.briefToSave.trim() !== "" ? d.briefToSave : "El brief seguirá vacío."}</pre>
              </details>
            </section>

            <section aria-label="Skills sugeridas">
              <h3 className="settings-subtitle">Skills sugeridas</h3>
              <p className="gate-muted">
                Se comparan nombres y sus identificadores con las skills de tu cuenta y de este proyecto. Las sugerencias son orientativas.
              </p>
              {p.skillsError !== null ? (
                <p className="gate-muted">No se pudieron consultar las skills: {p.skillsError}</p>
              ) : p.skills === null ? (
                <p className="gate-muted">Consultando skills existentes…</p>
              ) : null}
              <ul className="setup-skills">
                {d.suggestedSkills.map((name) => {
                  const found = p.skills ? skillMatches(name, p.skills, p.skillsOff, d.team) : [];
                  const none = p.skills === null || p.skillsError !== null ? "Disponibilidad sin verificar" : "No encontrada · sugerencia informativa";
                  return (
                    <li key={name}>
                      <span>{name}</span> <span className="gate-muted">{found.length > 0 ? found.join("; ") : none}</span>
                    </li>
                  );
                })}
              </ul>
              <p className="gate-muted">Este asistente no instala ni activa skills. Puedes gestionarlas desde Ajustes.</p>
            </section>
          </>
        ) : null}
      </fieldset>
      </div>

      {error !== null || result !== null ? (
        <p role={error !== null ? "alert" : "status"} className={error !== null ? "card-error" : "gate-muted"}>
          {error ?? (result === "apply" ? "Configuración aplicada." : "Configuración omitida por ahora.")}
        </p>
      ) : null}

      <footer className="dialog-actions">
        {step > 0 ? (
          <button type="button" className="btn" disabled={locked} onClick={() => setStep(step - 1)}>
            Atrás
          </button>
        ) : null}
        <span className="gate-muted" aria-live="polite">
          {status}
        </span>
        {step < 2 ? (
          <button type="button" className="btn btn-primary" disabled={locked || !canContinue} onClick={() => setStep(step + 1)}>
            Continuar
          </button>
        ) : (
          <button type="button" className="btn btn-primary" disabled={locked || !d.ready} onClick={() => void apply()}>
            Aplicar al proyecto
          </button>
        )}
      </footer>
    </Modal>
  );
}
