/**
 * The own API key card of an agent's detail: store, replace or remove the
 * key, choose the vendor where the agent offers several, qwen's service
 * address, and the month's consumption with its cap.
 */
import { useEffect, useState, useSyncExternalStore } from "react";
import { describeFailure } from "../base/errors";
import { ErrorLine } from "../base/ErrorLine";
import { useFrameHost } from "../base/frameHost";
import { AGENT_NAMES, type AgentId } from "../base/agentCatalog";
import type { MonthRun } from "./consumption";
import { OwnKeyUsagePanel } from "./OwnKeyUsagePanel";
import { effectiveVendor, isOwnKeyAgent, VENDORS, type OwnKeyChange, type OwnKeyStore } from "./ownKeys";
import { SaveOrCancel } from "../base/SaveOrCancel";
import "./agents.css";

const KEY_PLACEHOLDER = "•".repeat(16);
const MIN_KEY_LENGTH = 8;

export interface OwnKeyCardProps {
  id: AgentId;
  /** The current account's keys. */
  keys: OwnKeyStore;
  runs: readonly MonthRun[];
  since: string | undefined;
  limit: number | undefined;
  onChange: (change: OwnKeyChange) => void;
}

export const spendingNote = (vendor: string) =>
  `Cada petición se cobra por consumo en tu cuenta de ${vendor}. Savrun no controla ni limita ese gasto: es tu responsabilidad.`;

export function OwnKeyCard({ id, keys: store, runs, since, limit, onChange }: OwnKeyCardProps) {
  const frame = useFrameHost();
  const keys = useSyncExternalStore(store.subscribe, store.getSnapshot);
  const [provider, setProvider] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [formOpen, setFormOpen] = useState(false);
  const [input, setInput] = useState("");
  const [saving, setSaving] = useState(false);
  const [asking, setAsking] = useState(false);
  const [removing, setRemoving] = useState(false);

  const record = isOwnKeyAgent(id) ? VENDORS[id] : null;
  const hasProviders = !!record && record.providers.length > 0;

  useEffect(() => {
    setProvider(null);
    setError(null);
    setFormOpen(false);
    setInput("");
    if (!hasProviders) return;
    let current = true;
    store.readConfig(id, "provider").then(
      (v) => {
        if (current && v !== null) setProvider(v);
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [store, id, hasProviders]);

  if (!record) return null;
  const has = keys[id] === true;
  const vendor = effectiveVendor(record, provider);
  const agent = AGENT_NAMES[id];

  const chooseProvider = async (value: string) => {
    setError(null);
    try {
      await store.writeConfig(id, "provider", value);
      setProvider(value);
      // Each provider keeps its own key: presence may have changed.
      void store.refresh();
    } catch (err) {
      setError(describeFailure(err));
    }
  };

  const remove = async () => {
    setError(null);
    setRemoving(true);
    try {
      await store.remove(id);
      onChange("removed");
    } catch (err) {
      setError(describeFailure(err));
    } finally {
      setRemoving(false);
    }
  };

  const save = async () => {
    setError(null);
    setAsking(true);
    const confirmed = await frame.confirmAction({
      id: `api-propia-${id}`,
      danger: true,
      title: `¿Usar tu API key con ${agent}?`,
      message: spendingNote(vendor.vendor),
      confirmLabel: "Usar mi API key",
    });
    setAsking(false);
    if (!confirmed) return;
    setSaving(true);
    try {
      await store.save(id, input);
      onChange({ apiSince: new Date().toISOString() });
      setInput("");
      setFormOpen(false);
    } catch (err) {
      setError(describeFailure(err));
    } finally {
      setSaving(false);
    }
  };

  const pill = has ? ["Con tu API key", "pill-warning"] : record.required ? ["Falta la llave", "pill-danger"] : ["Con tu suscripción", ""];
  const hint = has
    ? `${agent} usa tu API key de ${vendor.vendor}. Los límites de la suscripción no aplican.`
    : record.required
      ? `${agent} solo funciona con tu propia API key de ${vendor.vendor}: se cobra por consumo en tu cuenta.`
      : `Por defecto ${agent} usa tu suscripción. Si prefieres, puedes usar tu propia API key: se cobra por consumo en tu cuenta del proveedor.`;

  return (
    <section className="card own-key-card" aria-label={`API propia de ${agent}`}>
      <header className="own-key-head">
        <h3 className="card-title">API propia (opcional)</h3>
        <span className={`pill ${pill[1]}`}>{pill[0]}</span>
      </header>

      {hasProviders ? (
        <label className="field">
          <span className="field-label">Proveedor del modelo</span>
          <select
            value={provider && record.providers.some((p) => p.id === provider) ? provider : record.providers[0]!.id}
            onChange={(e) => void chooseProvider(e.target.value)}
          >
            {record.providers.map((p) => (
              <option key={p.id} value={p.id}>
                {p.vendor}
              </option>
            ))}
          </select>
        </label>
      ) : null}

      <p className="muted">{hint}</p>

      {has ? (
        <>
          <p className="note">{spendingNote(vendor.vendor)}</p>
          <div className="row-actions">
            <button type="button" className="btn" disabled={removing} onClick={() => void remove()}>
              {record.required ? "Quitar API key" : "Quitar API key y volver a la suscripción"}
            </button>
          </div>
        </>
      ) : formOpen ? (
        <form
          className="own-key-form"
          onSubmit={(e) => {
            e.preventDefault();
            if (!saving && !asking && input.trim().length >= MIN_KEY_LENGTH) void save();
          }}
        >
          <div className="field">
            <div className="field-label-row">
              <label className="field-label" htmlFor={`own-key-${id}`}>
                API key de {vendor.vendor}
              </label>
              <button type="button" className="link-btn" onClick={() => frame.openExternal(vendor.keyUrl)}>
                Dónde la encuentro
              </button>
            </div>
            <input
              id={`own-key-${id}`}
              type="password"
              autoFocus
              placeholder={KEY_PLACEHOLDER}
              spellCheck={false}
              autoComplete="off"
              value={input}
              onChange={(e) => setInput(e.target.value)}
            />
          </div>
          <p className="muted">Se guarda en el llavero del sistema y solo se le pasa a este agente.</p>
          <div className="row-actions">
            <SaveOrCancel
              saving={saving}
              disabled={asking || input.trim().length < MIN_KEY_LENGTH}
              onCancel={() => {
                setFormOpen(false);
                setInput("");
              }}
            />
          </div>
        </form>
      ) : (
        <div className="row-actions">
          <button type="button" className="btn" onClick={() => setFormOpen(true)}>
            Usar mi API key
          </button>
        </div>
      )}

      <ErrorLine text={error} />

      {has ? (
        <OwnKeyUsagePanel
          id={id}
          vendor={vendor.vendor}
          usageUrl={vendor.usageUrl}
          runs={runs}
          since={since}
          limit={limit}
          onLimit={(value) => onChange({ apiLimit: value })}
        />
      ) : null}

      {record.defaultBaseUrl ? <ServiceAddressForm id={id} keys={store} placeholder={record.defaultBaseUrl} /> : null}
    </section>
  );
}

export function ServiceAddressForm({ id, keys, placeholder }: { id: AgentId; keys: OwnKeyStore; placeholder: string }) {
  const [saved, setSaved] = useState<string | null>(null);
  const [input, setInput] = useState("");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    setSaved(null);
    setInput("");
    setError(null);
    let current = true;
    keys.readConfig(id, "base_url").then(
      (v) => {
        if (!current) return;
        const address = v || null;
        setSaved(address);
        setInput(address ?? "");
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [keys, id]);

  const store = async (value: string) => {
    setError(null);
    setSaving(true);
    try {
      await keys.writeConfig(id, "base_url", value);
      const trimmed = value.trim();
      setSaved(trimmed === "" ? null : trimmed);
      setInput(trimmed);
    } catch (err) {
      setError(describeFailure(err));
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="service-address">
      <label className="field">
        <span className="field-label">Dirección del servicio</span>
        <input
          type="text"
          placeholder={placeholder}
          spellCheck={false}
          autoComplete="off"
          value={input}
          onChange={(e) => setInput(e.target.value)}
        />
      </label>
      <p className="muted">
        Dónde está tu cuenta: la internacional es la predeterminada. Cámbiala si usas la de China continental, un Coding
        Plan u otro servicio compatible con OpenAI. Debe empezar con https://.
      </p>
      <div className="row-actions">
        <button
          type="button"
          className="btn"
          disabled={saving || input.trim() === (saved ?? "")}
          onClick={() => void store(input)}
        >
          Guardar dirección
        </button>
        {saved !== null ? (
          <button type="button" className="btn btn-ghost" disabled={saving} onClick={() => void store("")}>
            Usar la predeterminada
          </button>
        ) : null}
      </div>
      <ErrorLine text={error} />
    </div>
  );
}
