/**
 * The "Modelo" field of one agent role in a team version, over the model
 * list of its engine that the version's configuration keeps while it is
 * shown; the agents fill the teams' engines tab's place with it.
 */
import { teamModelOptions, type TeamModelFieldProps } from "../orchestration/teamModels";

export function TeamModelField(p: TeamModelFieldProps) {
  const options = teamModelOptions(p.engine, p.model, p.models);
  const loading = p.models?.state === "loading";
  const helpId = p.id ? `${p.id}-ayuda` : undefined;
  return (
    <div className="team-model-field">
      <label>
        Modelo
        <select
          id={p.id}
          className="settings-input"
          value={p.model}
          disabled={!p.editable || loading}
          aria-invalid={p.problem ? true : undefined}
          aria-describedby={helpId}
          onChange={(e) => p.onChange(e.target.value)}
        >
          {options.map((opt) => (
            <option key={`${opt.value}|${opt.label}`} value={opt.value} disabled={opt.disabled}>
              {opt.label}
            </option>
          ))}
        </select>
      </label>
      <div id={helpId} className="gate-muted">
        {loading ? <span>Cargando modelos…</span> : null}
        {p.models?.state === "error" ? (
          <>
            <span>No se pudieron leer: {p.models.text}</span>{" "}
            <button type="button" className="btn btn-small" onClick={p.onRetry}>
              Reintentar
            </button>
          </>
        ) : null}
        {p.engine === "ollama" && p.models?.state === "ok" && p.models.list.length === 0 ? (
          <span>Aún no hay modelos descargados en Ollama (Ajustes → Modelos locales)</span>
        ) : null}
      </div>
      {p.problem ? (
        <p role="alert" className="card-error">
          {p.problem}
        </p>
      ) : null}
    </div>
  );
}
