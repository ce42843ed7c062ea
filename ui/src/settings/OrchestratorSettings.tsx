/**
 * The settings sections that drive the orchestrator: General's rows about
 * how agents work, Orquestador, Relevos, Memoria, and the "Peticiones a la
 * vez" row of "Agentes y modelos". Every change is stored at once.
 */
import { useSyncExternalStore } from "react";
import { AGENT_IDS, agentName, type AgentId } from "../base/agentCatalog";
import { PERM_MODES, PERM_MODE_TEXT } from "../orchestration/settingsRules";
import { useSession } from "../session/session";
import { maxParallelRuns, type Settings } from "../session/settings";
import { Row } from "../base/SettingsRow";
import "./settings.css";

type Option<T> = readonly [T, string];

/** The settings and their change, stored at once. */
export function useSettings(): [Settings, (patch: Partial<Settings>) => void] {
  const frame = useSession();
  const settings = useSyncExternalStore(frame.settings.subscribe, frame.settings.getSnapshot);
  return [settings, (patch) => frame.settings.update(patch)];
}


function Choice<T extends string | number>({
  label,
  value,
  options,
  onChange,
}: {
  label: string;
  value: T;
  options: ReadonlyArray<Option<T>>;
  onChange: (value: T) => void;
}) {
  return (
    <div className="segmented" role="group" aria-label={label}>
      {options.map(([v, text]) => (
        <button key={String(v)} type="button" className="segmented-item" aria-pressed={value === v} onClick={() => onChange(v)}>
          {text}
        </button>
      ))}
    </div>
  );
}

function Toggle({ label, on, onChange }: { label: string; on: boolean; onChange: (on: boolean) => void }) {
  return (
    <input type="checkbox" role="switch" aria-label={label} checked={on} onChange={(e) => onChange(e.currentTarget.checked)} />
  );
}

function ToggleRow({ label, description, on, onChange }: { label: string; description: string; on: boolean; onChange: (on: boolean) => void }) {
  return (
    <Row label={label} description={description}>
      <Toggle label={label} on={on} onChange={onChange} />
    </Row>
  );
}

function ChoiceRow<T extends string | number>(p: {
  label: string;
  description: string;
  value: T;
  options: ReadonlyArray<Option<T>>;
  onChange: (value: T) => void;
}) {
  return (
    <Row label={p.label} description={p.description}>
      <Choice label={p.label} value={p.value} options={p.options} onChange={p.onChange} />
    </Row>
  );
}

export function GeneralOrchestratorRows() {
  const [s, update] = useSettings();
  const frame = useSession();
  // The set-up card's notice: off is what its "No volver a mostrar" stores; on shows it again.
  const showSetupCard = (on: boolean) => {
    update({ hideSetupCard: !on });
    if (on) frame.gate.openSetupCard();
  };
  return (
    <>
      <Row label="Tu nombre" description="Cómo apareces en los hilos.">
        <input
          className="settings-input"
          aria-label="Tu nombre"
          value={s.userName}
          onChange={(e) => update({ userName: e.currentTarget.value })}
        />
      </Row>
      <Row label="Aviso «Tu equipo está listo»">
        <Toggle label="Aviso «Tu equipo está listo»" on={!s.hideSetupCard} onChange={showSetupCard} />
      </Row>
      <ToggleRow
        label="Registrar decisiones automáticamente"
        description="Cuando un agente elige un enfoque, lo propone como decisión para que el resto lo respete."
        on={s.autoDecisions}
        onChange={(autoDecisions) => update({ autoDecisions })}
      />
      <ChoiceRow
        label="Revisión cruzada"
        description="Cuando un agente edita archivos, otro revisa su trabajo y corrige lo claro. Por defecto solo con esfuerzo máximo; «Siempre» lo hace en cada cambio de código y gasta algo más de cuota."
        value={s.crossReview}
        options={[
          ["max", "Solo con esfuerzo máximo"],
          ["edits", "Siempre"],
          ["off", "Nunca"],
        ]}
        onChange={(crossReview) => update({ crossReview })}
      />
      <ToggleRow
        label="Propuestas de los agentes"
        description="Cuando un agente prepara una planeación o un diagnóstico para que lo apruebes, queda en Propuestas (de todos tus proyectos) en vez de perderse en la conversación."
        on={s.proposeDocs}
        onChange={(proposeDocs) => update({ proposeDocs })}
      />
      <ToggleRow
        label="Proponer skills con lo que aprenden"
        description="Cuando un agente termina una tarea compleja o lo corriges, puede proponer una skill. Queda como borrador: no se usa hasta que la apruebes."
        on={s.learnSkills}
        onChange={(learnSkills) => update({ learnSkills })}
      />
      <ToggleRow
        label="Guardar memoria automáticamente"
        description="Los agentes agregan hechos, archivos clave y glosario al terminar sus tareas."
        on={s.autoMemory}
        onChange={(autoMemory) => update({ autoMemory })}
      />
      <ChoiceRow
        label="Permisos de los agentes"
        description={`${PERM_MODE_TEXT[s.permMode].description} Se cambia también desde el cuadro del chat; «Permitir ediciones en este hilo» solo vale para ese hilo.`}
        value={s.permMode}
        options={PERM_MODES.map((m) => [m, PERM_MODE_TEXT[m].label] as const)}
        onChange={(permMode) => update({ permMode })}
      />
    </>
  );
}

/** The installed agents, plus the current value when it is not installed. */
function agentOptions(installed: readonly AgentId[], current: AgentId): Array<Option<AgentId>> {
  const ids = AGENT_IDS.filter((id) => installed.includes(id) || id === current);
  return ids.map((id) => [id, agentName(id)] as const);
}

function AgentSelect({ label, value, options, onChange }: { label: string; value: AgentId; options: Array<Option<AgentId>>; onChange: (a: AgentId) => void }) {
  return (
    <select className="settings-input" aria-label={label} value={value} onChange={(e) => onChange(e.currentTarget.value as AgentId)}>
      {options.map(([id, name]) => (
        <option key={id} value={id}>
          {name}
        </option>
      ))}
    </select>
  );
}

export function OrchestratorSection() {
  const frame = useSession();
  const [s, update] = useSettings();
  const gate = useSyncExternalStore(frame.gate.subscribe, frame.gate.getSnapshot);
  const installed = AGENT_IDS.filter((id) => gate.agents[id]?.installed);
  return (
    <>
      <p className="settings-note">Valores por defecto para todos los proyectos. Las reglas de ruteo de cada proyecto se configuran en Proyecto → Agentes.</p>
      <ChoiceRow
        label="Asignación de tareas"
        description="Automático: un planificador divide la petición y asigna cada parte. Directo: todo va al agente predeterminado. Con @agente siempre eliges tú."
        value={s.routeMode}
        options={[
          ["auto", "Automático"],
          ["direct", "Directo"],
        ]}
        onChange={(routeMode) => update({ routeMode })}
      />
      <Row label="Planificador" description="Quién divide las peticiones y asigna a los demás.">
        <AgentSelect label="Planificador" value={s.planner} options={agentOptions(installed, s.planner)} onChange={(planner) => update({ planner })} />
      </Row>
      <Row label="Agente predeterminado" description="Para el modo directo y si el planificador falla.">
        <AgentSelect
          label="Agente predeterminado"
          value={s.defaultAgent}
          options={agentOptions(installed, s.defaultAgent)}
          onChange={(defaultAgent) => update({ defaultAgent })}
        />
      </Row>
      <ChoiceRow
        label="Aprobación de decisiones"
        description="Siempre: las decisiones propuestas esperan tu aprobación antes de enviarse a los agentes."
        value={s.approval}
        options={[
          ["always", "Siempre"],
          ["never", "Nunca"],
        ]}
        onChange={(approval) => update({ approval })}
      />
    </>
  );
}

export function HandoffSection() {
  const [s, update] = useSettings();
  return (
    <>
      <ChoiceRow
        label="Cuando un agente se agota o falla"
        description="Límite de uso, sesión vencida, error del CLI o entrega vacía."
        value={s.handoffPolicy}
        options={[
          ["confirm", "Confirmar"],
          ["auto", "Automático"],
          ["wait", "Esperar"],
        ]}
        onChange={(handoffPolicy) => update({ handoffPolicy })}
      />
      <p className="settings-note">
        El agente que continúa recibe el brief, la memoria, las decisiones vigentes, los relevos del hilo y el mensaje interrumpido. Los cambios en
        archivos ya están en la carpeta del proyecto.
      </p>
    </>
  );
}

export function MemorySection() {
  const [s, update] = useSettings();
  return (
    <>
      <h3 className="card-title">Memoria compartida</h3>
      <ChoiceRow
        label="Límite de contexto"
        description="Tokens del paquete común que recibe cada agente. Lo fijado nunca se recorta."
        value={s.contextLimit}
        options={[
          [8000, "8k"],
          [16000, "16k"],
          [32000, "32k"],
        ]}
        onChange={(contextLimit) => update({ contextLimit })}
      />
      <ChoiceRow
        label="Compresión automática"
        description="Cuando el contexto completo pasa de este punto, el agente más barato condensa la memoria no fijada. Antes guarda una copia de las originales; lo fijado nunca se toca."
        value={s.compressAt}
        options={[
          [0, "Nunca"],
          [0.7, "70%"],
          [0.85, "85%"],
          [0.95, "95%"],
        ]}
        onChange={(compressAt) => update({ compressAt })}
      />
    </>
  );
}

export function ParallelRunsRow() {
  const [s, update] = useSettings();
  return (
    <Row
      label="Peticiones a la vez"
      description="Cuántos hilos pueden trabajar al mismo tiempo, cada uno con su agente. Cada petición gasta su propia cuota (y, con API propia, su consumo). Un mismo hilo nunca tiene dos, y en un mismo proyecto no trabajan a la vez dos hilos que editen (se pisarían los archivos o la rama); los chats y «Solo planear» sí. Lo que no pueda arrancar entra a la cola."
    >
      <select
        className="settings-input"
        aria-label="Peticiones a la vez"
        value={maxParallelRuns(s)}
        onChange={(e) => update({ maxParallelRuns: Number(e.currentTarget.value) })}
      >
        {[1, 2, 3, 4, 5].map((n) => (
          <option key={n} value={n}>
            {n === 1 ? "1 (una a la vez)" : String(n)}
          </option>
        ))}
      </select>
    </Row>
  );
}
