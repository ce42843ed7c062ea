/**
 * The general set-up in the settings: what it holds, and the dialog around
 * the profile chooser that creates or changes it.
 */
import { useState } from "react";
import { agentEntry, isAgentId, type AgentId } from "../base/agentCatalog";
import type { ConfirmOptions } from "../base/confirm";
import { Modal } from "../base/Modal";
import { isPlainObject } from "../base/values";
import { ProfileChooser } from "./ProfileChooser";
import { readRoutingRules } from "./projectSetup";
import { PRIORITY_LABELS, USE_TEMPLATES, readSetupChoice, shortCategoryLabel, type GlobalSetup } from "./routing";

export function GeneralEnvironmentDialog(p: { agents: readonly AgentId[]; current: unknown; onApply: (setup: GlobalSetup) => void; onClose: () => void }) {
  return (
    <Modal label="Entorno general" onClose={p.onClose} className="setup-wizard">
      <div className="dialog-head">
        <button type="button" className="btn btn-ghost btn-small" onClick={p.onClose}>
          Cancelar
        </button>
      </div>
      <div className="setup-wizard-body">
        <p className="gate-muted">Entorno general</p>
        <h2 className="dialog-title">¿Para qué usas Savrun?</h2>
        <p>
          Elige lo que más se parece a tu día a día. Es una propuesta de qué agente atiende cada tipo de tarea; la usan los proyectos nuevos y los que
          no tengan configuración propia.
        </p>
        <ProfileChooser
          agents={p.agents}
          initial={readSetupChoice(p.current)}
          onApply={(setup) => {
            p.onApply(setup);
            p.onClose();
          }}
          onSkip={p.onClose}
          applyLabel="Aplicar"
          skipLabel="Cancelar"
        />
      </div>
    </Modal>
  );
}

export interface GeneralEnvironmentSectionProps {
  general: unknown;
  /** The agents available now, offered by the dialog. */
  agents: readonly AgentId[];
  onApply: (setup: GlobalSetup) => void;
  onRemove: () => void;
  confirm: (options: ConfirmOptions) => Promise<boolean>;
}

export function GeneralEnvironmentSection(p: GeneralEnvironmentSectionProps) {
  const [open, setOpen] = useState(false);
  const choice = isPlainObject(p.general) ? readSetupChoice(p.general) : null;
  const rules = isPlainObject(p.general) ? readRoutingRules(p.general.routing_rules) : [];
  const team = isPlainObject(p.general) && Array.isArray(p.general.team) ? p.general.team.filter(isAgentId) : [];
  const remove = async () => {
    const yes = await p.confirm({
      id: "quitar-entorno",
      title: "¿Quitar la configuración general?",
      message: "Los proyectos que la usan conservan sus reglas actuales de ruteo y equipo, pero dejarán de seguir los cambios que hagas aquí.",
      confirmLabel: "Quitar",
      danger: true,
    });
    if (yes) p.onRemove();
  };
  return (
    <section aria-label="Entorno general">
      <h3 className="settings-subtitle">Entorno general</h3>
      <p className="settings-row-description">
        Los proyectos nuevos y los que no tengan configuración propia usan estos usos, reglas de ruteo y equipo. Se crea desde «Configurar entorno» de
        cualquier proyecto, marcando «Usar como configuración general».
      </p>
      {choice ? (
        <>
          <div className="settings-row">
            <div>
              <span className="settings-row-label">Usos y prioridad</span>
              <p className="settings-row-description">
                {choice.usos.map((u) => USE_TEMPLATES[u].label).join(", ")} · prioridad {PRIORITY_LABELS[choice.prioridad].toLowerCase()}
              </p>
            </div>
            <div>
              <button type="button" className="btn btn-small" onClick={() => setOpen(true)}>
                Cambiar perfil
              </button>{" "}
              <button type="button" className="btn btn-small" onClick={() => void remove()}>
                Quitar
              </button>
            </div>
          </div>
          <div className="settings-row">
            <div>
              <span className="settings-row-label">Reglas de ruteo</span>
              <p className="settings-row-description">
                {rules.map((r) => `${shortCategoryLabel(r.category)} → ${agentEntry(r.agent).name}`).join(" · ")}
              </p>
            </div>
            <span>{rules.length}</span>
          </div>
          <div className="settings-row">
            <div>
              <span className="settings-row-label">Equipo de los hilos</span>
              <p className="settings-row-description">{team.length > 0 ? team.map((a) => agentEntry(a).name).join(", ") : "Todos"}</p>
            </div>
          </div>
        </>
      ) : (
        <div className="settings-row">
          <div>
            <span className="settings-row-label">Aún no tienes una</span>
            <p className="settings-row-description">
              Elige para qué usas Savrun y propondremos qué agente atiende cada tipo de tarea. También puedes crearla desde «Configurar entorno» en un
              proyecto.
            </p>
          </div>
          <button type="button" className="btn btn-small" onClick={() => setOpen(true)}>
            Elegir perfil
          </button>
        </div>
      )}
      {open ? <GeneralEnvironmentDialog agents={p.agents} current={p.general} onApply={p.onApply} onClose={() => setOpen(false)} /> : null}
    </section>
  );
}
