/**
 * The profile chooser: seven ready-made profiles, an optional custom choice
 * of uses and priority, and a preview of who would handle each kind of task.
 */
import { useState } from "react";
import "./setup.css";
import { agentEntry, type AgentId } from "../base/agentCatalog";
import {
  PRIORITIES,
  PRIORITY_LABELS,
  PROFILES,
  USES,
  USE_TEMPLATES,
  canonicalUses,
  globalSetupRecord,
  matchProfile,
  shortCategoryLabel,
  type GlobalSetup,
  type Priority,
  type UseKey,
} from "./routing";

export interface ProfileChooserProps {
  /** The agents available now. */
  agents: readonly AgentId[];
  initial?: { usos: readonly UseKey[]; prioridad: Priority } | null;
  onApply: (setup: GlobalSetup) => void;
  onSkip: () => void;
  applyLabel?: string;
  skipLabel?: string;
}

export function ProfileChooser(p: ProfileChooserProps) {
  const [uses, setUses] = useState<UseKey[]>(() => canonicalUses(p.initial?.usos ?? []));
  const [priority, setPriority] = useState<Priority>(p.initial?.prioridad ?? "equilibrio");
  const [custom, setCustom] = useState(false);
  const checked = matchProfile(uses, priority);
  const record = globalSetupRecord(uses, priority, p.agents);
  const canApply = uses.length > 0 && p.agents.length > 0;

  const toggleUse = (u: UseKey) => setUses((now) => canonicalUses(now.includes(u) ? now.filter((x) => x !== u) : [...now, u]));

  return (
    <div className="profile-chooser">
      <div role="radiogroup" aria-label="Perfiles" className="profile-list">
        {PROFILES.map((profile) => (
          <label key={profile.id} className="profile-option">
            <input
              type="radio"
              name="perfil"
              checked={checked === profile.id}
              onChange={() => {
                setUses(canonicalUses(profile.usos));
                setPriority(profile.prioridad);
              }}
            />
            <span className="profile-label">{profile.label}</span>
            <span className="gate-muted">{profile.description}</span>
          </label>
        ))}
      </div>
      <button type="button" className="btn btn-ghost btn-small" aria-expanded={custom} onClick={() => setCustom((c) => !c)}>
        {custom ? "Ocultar" : "Personalizar"} usos y prioridad
      </button>
      {custom ? (
        <div className="profile-custom">
          <div className="chips" role="group" aria-label="Usos">
            {USES.map((u) => (
              <button key={u} type="button" className="chip" aria-pressed={uses.includes(u)} onClick={() => toggleUse(u)}>
                {USE_TEMPLATES[u].label}
              </button>
            ))}
          </div>
          <div className="chips" role="group" aria-label="Prioridad">
            {PRIORITIES.map((k) => (
              <button key={k} type="button" className="chip" aria-pressed={priority === k} onClick={() => setPriority(k)}>
                {PRIORITY_LABELS[k]}
              </button>
            ))}
          </div>
        </div>
      ) : null}
      <div className="profile-preview" aria-live="polite">
        {uses.length === 0 ? (
          <p className="gate-muted">Elige un perfil para ver qué agente atendería cada tipo de tarea.</p>
        ) : p.agents.length === 0 ? (
          <p className="gate-muted">Aún no hay agentes conectados; conecta uno y vuelve a elegir para generar las reglas.</p>
        ) : (
          <>
            <h3 className="profile-preview-title">Así se repartiría el trabajo</h3>
            <ul className="profile-rules">
              {record.routing_rules.map((r) => {
                const e = agentEntry(r.agent);
                return (
                  <li key={r.category}>
                    {shortCategoryLabel(r.category)} →{" "}
                    <span className="agent-dot" style={{ background: e.color }} aria-hidden="true" />
                    {e.name}
                  </li>
                );
              })}
            </ul>
            <p className="gate-muted">Es una propuesta: la puedes cambiar después en cada proyecto («Configurar entorno») y en Ajustes.</p>
          </>
        )}
      </div>
      <div className="gate-actions">
        <button type="button" className="btn" onClick={p.onSkip}>
          {p.skipLabel ?? "Ahora no"}
        </button>
        <button type="button" className="btn btn-primary" disabled={!canApply} onClick={() => p.onApply(record)}>
          {p.applyLabel ?? "Aplicar"}
        </button>
      </div>
    </div>
  );
}
