/**
 * "Agregar servidor MCP": a local command or a web address, by form or by
 * pasted JSON, tested before anything is saved; then the tool choice, the
 * secrets into the keyring, and only then the entry.
 */
import { useState, type ReactNode } from "react";
import { ErrorLine } from "../base/ErrorLine";
import { Modal } from "../base/Modal";
import { describeFailure } from "../base/errors";
import { storeSecrets, useServerTests, type ToolsCalls } from "./calls";
import {
  AUTH_HEADERS,
  checkDraft,
  freshDraft,
  readPastedJson,
  savedEntryOf,
  secretsToStore,
  testRequestOf,
  type AuthHeader,
  type Draft,
  type ToolChoice,
} from "./drafts";
import type { McpTool, ServerEntry } from "./entries";
import { ToolPicker } from "./ToolChoice";

export const KEYRING_NOTE = "El valor se guarda en el llavero del sistema, no en Savrun.";
const JSON_EXAMPLE = `{
  "mcpServers": {
    "postgres": {
      "command": "npx",
      "args": ["-y", "@modelcontextprotocol/server-postgres"],
      "env": { "DATABASE_URL": "postgresql://localhost/mydb" }
    }
  }
}`;

export function Steps({ names, at }: { names: readonly string[]; at: number }) {
  return (
    <ol className="tools-steps" aria-label="Pasos">
      {names.map((n, i) => (
        <li key={n} aria-current={i === at ? "step" : undefined} className={i < at ? "done" : undefined}>
          {i < at ? "✓" : i + 1} {n}
        </li>
      ))}
    </ol>
  );
}

export function Testing({ onCancel }: { onCancel: () => void }) {
  return (
    <div className="tools-testing" role="status">
      <p>
        <span className="spinner" aria-hidden="true" /> Probando la conexión…
      </p>
      <div className="tools-busy-bar" />
      <p className="muted">Iniciando el servidor y leyendo sus herramientas. Puedes cancelar sin guardar nada.</p>
      <button type="button" className="btn" onClick={onCancel}>
        Cancelar
      </button>
    </div>
  );
}

export function TestFailed(props: { title: string; text: string; onRetry: () => void }) {
  return (
    <div className="tools-failed" role="alert">
      <b>{props.title}</b>
      <p className="card-error">{props.text}</p>
      <p className="muted">No se guardó nada.</p>
      <button type="button" className="btn" onClick={props.onRetry}>
        Editar y reintentar
      </button>
    </div>
  );
}

export function DialogFoot({ note, children }: { note: string; children: ReactNode }) {
  return (
    <div className="tools-dialog-foot">
      <span className="muted">{note}</span>
      <span className="tools-dialog-buttons">{children}</span>
    </div>
  );
}

type Stage = { step: 0 } | { step: 1; testing: true } | { step: 1; testing: false; error: string } | { step: 2; tools: McpTool[] };

export function AddServerDialog(props: {
  taken: readonly string[];
  calls: ToolsCalls;
  onAdded: (entry: ServerEntry) => void;
  onClose: () => void;
  now?: () => number;
}) {
  const [draft, setDraft] = useState<Draft>(freshDraft);
  const [tab, setTab] = useState<"form" | "json">("form");
  const [json, setJson] = useState("");
  const [stage, setStage] = useState<Stage>({ step: 0 });
  const [error, setError] = useState<string | null>(null);
  const [off, setOff] = useState<ToolChoice>({});
  const [saving, setSaving] = useState(false);
  const tests = useServerTests(props.calls);

  const edit = (patch: Partial<Draft>) => {
    setDraft((d) => ({ ...d, ...patch }));
    setError(null);
  };
  const setRow = (i: number, patch: Partial<{ k: string; v: string }>) =>
    edit({ env: draft.env.map((r, j) => (j === i ? { ...r, ...patch } : r)) });

  const test = async () => {
    let d = draft;
    if (tab === "json") {
      const read = readPastedJson(json, draft.name);
      if ("error" in read) return setError(read.error);
      d = read.draft;
    }
    // Only what the chosen kind shows is tested and kept.
    d = d.transport === "stdio" ? { ...d, auth: "", authHeader: "Authorization" } : { ...d, env: [{ k: "", v: "" }] };
    const problem = checkDraft(d, props.taken);
    if (problem) return setError(problem);
    setDraft(d);
    setTab("form");
    setError(null);
    setStage({ step: 1, testing: true });
    const req = testRequestOf(d);
    const outcome = await tests.run(req.server, req.secrets);
    if (!outcome) return;
    if (outcome.ok) {
      setOff({});
      setStage({ step: 2, tools: outcome.tools });
    } else setStage({ step: 1, testing: false, error: describeFailure(outcome.error) });
  };

  const save = async (tools: McpTool[]) => {
    const entry = savedEntryOf(draft, tools, off, (props.now ?? Date.now)());
    if (typeof entry === "string") return setError(entry);
    setSaving(true);
    setError(null);
    try {
      await storeSecrets(props.calls, draft.name, secretsToStore(draft));
    } catch (err) {
      setSaving(false);
      return setError(`No se pudieron guardar las llaves en el llavero del sistema: ${describeFailure(err)}`);
    }
    props.onAdded(entry);
  };

  const web = draft.transport !== "stdio";
  const nameField = (placeholder: string) => (
    <label className="tools-field">
      <span>Nombre</span>
      <input className="settings-input" value={draft.name} placeholder={placeholder} onChange={(e) => edit({ name: e.target.value })} />
    </label>
  );

  return (
    <Modal label="Agregar servidor MCP" onClose={props.onClose} className="tools-dialog">
      <h2 className="card-title">Agregar servidor MCP</h2>
      <Steps names={["Conexión", "Probar", "Herramientas"]} at={stage.step} />
      {stage.step === 0 ? (
        <>
          <div className="segmented" role="tablist" aria-label="Forma de agregarlo">
            {(["form", "json"] as const).map((t) => (
              <button key={t} type="button" role="tab" className="segmented-item" aria-selected={tab === t} aria-pressed={tab === t} onClick={() => (setTab(t), setError(null))}>
                {t === "form" ? "Formulario" : "JSON"}
              </button>
            ))}
          </div>
          {tab === "form" ? (
            <>
              <div className="tools-ways" role="radiogroup" aria-label="Tipo de servidor">
                <button type="button" role="radio" aria-checked={!web} className="tools-way" onClick={() => edit({ transport: "stdio" })}>
                  <b>Comando local</b>
                  <span className="muted">stdio</span>
                </button>
                <button type="button" role="radio" aria-checked={web} className="tools-way" onClick={() => edit({ transport: "http" })}>
                  <b>Dirección web</b>
                  <span className="muted">http o sse</span>
                </button>
              </div>
              {nameField("postgres")}
              {!web ? (
                <>
                  <label className="tools-field">
                    <span>Comando</span>
                    <input
                      className="settings-input"
                      value={draft.command}
                      placeholder="npx -y @modelcontextprotocol/server-filesystem ~/Documentos"
                      onChange={(e) => edit({ command: e.target.value })}
                    />
                  </label>
                  <div className="tools-field">
                    <span>
                      Variables de entorno{" "}
                      <button type="button" className="link-btn" onClick={() => edit({ env: [...draft.env, { k: "", v: "" }] })}>
                        + Agregar otra
                      </button>
                    </span>
                    {draft.env.map((r, i) => (
                      <div key={i} className="tools-env-row">
                        <input className="settings-input" aria-label="Variable" placeholder="DATABASE_URL" value={r.k} onChange={(e) => setRow(i, { k: e.target.value })} />
                        <span>=</span>
                        <input className="settings-input" aria-label="Valor" type="password" autoComplete="off" value={r.v} onChange={(e) => setRow(i, { v: e.target.value })} />
                        {draft.env.length > 1 ? (
                          <button type="button" className="icon-btn" aria-label="Quitar variable" onClick={() => edit({ env: draft.env.filter((_, j) => j !== i) })}>
                            ✕
                          </button>
                        ) : null}
                      </div>
                    ))}
                  </div>
                </>
              ) : (
                <>
                  <label className="tools-field">
                    <span>Dirección</span>
                    <input className="settings-input" value={draft.url} placeholder="https://mcp.ejemplo.com/mcp" onChange={(e) => edit({ url: e.target.value })} />
                  </label>
                  <div className="tools-field">
                    <span>Llave de autorización (opcional)</span>
                    <div className="tools-env-row">
                      <select className="settings-input" aria-label="Encabezado" value={draft.authHeader} onChange={(e) => edit({ authHeader: e.target.value as AuthHeader })}>
                        {AUTH_HEADERS.map((h) => (
                          <option key={h}>{h}</option>
                        ))}
                      </select>
                      <input
                        className="settings-input"
                        aria-label="Llave de autorización"
                        type="password"
                        autoComplete="off"
                        placeholder={draft.authHeader === "Authorization" ? "Bearer …" : ""}
                        value={draft.auth}
                        onChange={(e) => edit({ auth: e.target.value })}
                      />
                    </div>
                  </div>
                </>
              )}
              <p className="settings-note">{KEYRING_NOTE}</p>
            </>
          ) : (
            <>
              <label className="tools-field">
                <span>Configuración JSON</span>
                <textarea className="settings-input tools-json" rows={9} placeholder={JSON_EXAMPLE} value={json} onChange={(e) => (setJson(e.target.value), setError(null))} />
              </label>
              <p className="settings-note">Pega el mismo formato que usas en otras herramientas. Los valores de las variables van al llavero.</p>
              {nameField("Opcional: si lo dejas vacío se usa el del JSON")}
            </>
          )}
          <ErrorLine text={error} />
          <DialogFoot note="Nada se guarda hasta que lo pruebes.">
            <button type="button" className="btn" onClick={props.onClose}>
              Cancelar
            </button>
            <button type="button" className="btn btn-primary" onClick={() => void test()}>
              Probar conexión
            </button>
          </DialogFoot>
        </>
      ) : null}
      {stage.step === 1 ? (
        <>
          {stage.testing ? (
            <Testing onCancel={() => (tests.drop(), setStage({ step: 0 }))} />
          ) : (
            <TestFailed title="No se pudo iniciar el servidor" text={stage.error} onRetry={() => setStage({ step: 0 })} />
          )}
          <DialogFoot note="Cerrar esta ventana no desconecta nada.">{null}</DialogFoot>
        </>
      ) : null}
      {stage.step === 2 ? (
        <>
          <p role="status">Conexión correcta · {stage.tools.length} herramientas encontradas</p>
          <ToolPicker tools={stage.tools} off={off} onChange={(next) => (setOff(next), setError(null))} />
          <ErrorLine text={error} />
          <DialogFoot note="Podrás cambiarlo después en el detalle.">
            <button type="button" className="btn" disabled={saving} onClick={() => (setStage({ step: 0 }), setError(null))}>
              Atrás
            </button>
            <button type="button" className="btn btn-primary" disabled={saving} onClick={() => void save(stage.tools)}>
              {saving ? "Guardando…" : "Guardar servidor"}
            </button>
          </DialogFoot>
        </>
      ) : null}
    </Modal>
  );
}
