/**
 * "Agregar <servidor>" for a server an organization shares: the shared
 * configuration, a field for each value the user must bring, the test, the
 * values into the keyring, and then the entry.
 */
import { useState } from "react";
import { ErrorLine } from "../base/ErrorLine";
import { Modal } from "../base/Modal";
import { describeFailure } from "../base/errors";
import { agentName } from "../base/agentCatalog";
import { storeSecrets, useServerTests, type ToolsCalls } from "./calls";
import { firstBlankValue, neededValues, orgEntryOf, type SharedServer } from "./drafts";
import type { ServerEntry } from "./entries";

export function OrgServerDialog(props: {
  server: SharedServer;
  orgId: string;
  orgName: string;
  agents: readonly string[];
  calls: ToolsCalls;
  onAdded: (entry: ServerEntry) => void;
  onClose: () => void;
  now?: () => number;
}) {
  const s = props.server;
  const needed = neededValues(s);
  const [values, setValues] = useState<Array<[string, string]>>(() => needed.map((n) => [n.key, ""]));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const tests = useServerTests(props.calls);
  const valueMap = Object.fromEntries(values);

  const add = async () => {
    const blank = firstBlankValue(needed, valueMap);
    if (blank) return setError(blank);
    setBusy(true);
    setError(null);
    const outcome = await tests.run(
      { name: s.name, transport: s.transport, command: s.command, url: s.url, envKeys: s.envKeys, hasAuth: s.hasAuth, tools: s.tools },
      valueMap,
    );
    if (!outcome) return;
    try {
      if (!outcome.ok) throw outcome.error;
      await storeSecrets(props.calls, s.name, values);
      props.onAdded(orgEntryOf(s, props.orgId, props.agents, outcome.tools, (props.now ?? Date.now)()));
    } catch (err) {
      setError(`No se pudo conectar: ${describeFailure(err)}`);
      setBusy(false);
    }
  };

  return (
    <Modal label={`Agregar ${s.name}`} onClose={props.onClose} className="tools-dialog">
      <h2 className="card-title">Agregar {s.name}</h2>
      <p className="muted">
        {props.orgName} ya dejó todo configurado. {needed.length > 0 ? "Solo faltan tus datos." : "No necesita llaves."}
      </p>
      <div className="card tools-org-config">
        <b>Configuración de {props.orgName}</b>
        <dl className="tools-rows-dl">
          <dt>Transporte</dt>
          <dd>{s.transport === "stdio" ? "stdio" : s.transport.toUpperCase()}</dd>
          <dt>{s.transport === "stdio" ? "Comando" : "URL"}</dt>
          <dd>
            <code>{s.transport === "stdio" ? s.command : s.url}</code>
          </dd>
          <dt>Agentes</dt>
          <dd>{props.agents.map(agentName).join(", ")}</dd>
        </dl>
      </div>
      {needed.map((n, i) => (
        <label key={n.key} className="tools-field">
          <span>{n.label}</span>
          <input
            className="settings-input"
            type="password"
            autoComplete="off"
            value={values[i]![1]}
            onChange={(e) => {
              const v = e.target.value;
              setValues((all) => all.map((pair, j) => (j === i ? [pair[0], v] : pair)));
              setError(null);
            }}
          />
        </label>
      ))}
      {needed.length > 0 ? (
        <p className="settings-note">
          Se guardan solo en este equipo, en el llavero del sistema. Nadie de {props.orgName} puede verlas.
        </p>
      ) : null}
      <ErrorLine text={error} />
      <div className="tools-dialog-foot">
        <span />
        <span className="tools-dialog-buttons">
          <button type="button" className="btn" onClick={props.onClose}>
            Cancelar
          </button>
          <button type="button" className="btn btn-primary" disabled={busy} onClick={() => void add()}>
            {busy ? "Conectando…" : "Agregar"}
          </button>
        </span>
      </div>
    </Modal>
  );
}
