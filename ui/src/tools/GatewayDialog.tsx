/**
 * "Conectar Composio": what the gateway is, the user's key and address, and
 * the test; the server is saved under "composio" (or the next free name)
 * with the key in the keyring.
 */
import { useState } from "react";
import { Modal } from "../base/Modal";
import { describeFailure } from "../base/errors";
import { TOOL_ADDRESSES } from "./addresses";
import { storeSecrets, useServerTests, type ToolsCalls } from "./calls";
import { checkDraft, gatewayDraft, gatewayRefusedKey, NO_TOOL_ON, savedEntryOf, secretsToStore, testRequestOf, validGatewayAddress, type Draft, type ToolChoice } from "./drafts";
import type { McpTool, ServerEntry } from "./entries";
import { DialogFoot, Steps, TestFailed, Testing } from "./AddServerDialog";
import { ToolPicker } from "./ToolChoice";

const BAD_ADDRESS = "Debe empezar con https:// y ser una dirección completa.";

type Failure = { title: string; text: string };
type Stage = { step: 0 } | { step: 1 } | { step: 2; testing: true } | { step: 2; failure: Failure } | { step: 2; tools: McpTool[]; draft: Draft };

export function GatewayDialog(props: {
  taken: readonly string[];
  calls: ToolsCalls;
  openExternal: (url: string) => void;
  onAdded: (entry: ServerEntry) => void;
  onClose: () => void;
  now?: () => number;
}) {
  const [stage, setStage] = useState<Stage>({ step: 0 });
  const [understood, setUnderstood] = useState(false);
  const [key, setKey] = useState("");
  const [other, setOther] = useState<string | null>(null);
  const [problem, setProblem] = useState<Failure | null>(null);
  const [off, setOff] = useState<ToolChoice>({});
  const [saving, setSaving] = useState(false);
  const tests = useServerTests(props.calls);
  const otherInvalid = other !== null && other.trim() !== "" && !validGatewayAddress(other);

  const test = async () => {
    if (other !== null && !validGatewayAddress(other)) return setProblem({ title: "La dirección no es válida", text: BAD_ADDRESS });
    if (!key.trim()) return setProblem({ title: "Falta la clave", text: "Pega la clave de API de tu cuenta de Composio." });
    const draft = gatewayDraft({ taken: props.taken, key, other, endpoint: TOOL_ADDRESSES.composioMcp });
    const failed = checkDraft(draft, props.taken);
    if (failed) return setProblem({ title: "No se pudo iniciar el servidor", text: failed });
    setProblem(null);
    setStage({ step: 2, testing: true });
    const req = testRequestOf(draft);
    const outcome = await tests.run(req.server, req.secrets);
    if (!outcome) return;
    if (!outcome.ok) {
      const text = describeFailure(outcome.error);
      return setStage({
        step: 2,
        failure: gatewayRefusedKey(text)
          ? { title: "Composio rechazó la clave", text: "Revisa que sea la clave de tu cuenta de Composio y vuelve a intentar." }
          : { title: "No se pudo iniciar el servidor", text },
      });
    }
    if (outcome.tools.length === 0) {
      return setStage({
        step: 2,
        failure: { title: "Composio no devolvió herramientas", text: "Conecta primero alguna app en tu cuenta de Composio y vuelve a probar." },
      });
    }
    setOff({});
    setStage({ step: 2, tools: outcome.tools, draft });
  };

  const save = async (draft: Draft, tools: McpTool[]) => {
    const entry = savedEntryOf(draft, tools, off, (props.now ?? Date.now)());
    if (typeof entry === "string") return setProblem({ title: NO_TOOL_ON, text: "" });
    setSaving(true);
    setProblem(null);
    try {
      await storeSecrets(props.calls, draft.name, secretsToStore(draft));
    } catch (err) {
      setSaving(false);
      return setProblem({ title: "No se pudieron guardar las llaves", text: describeFailure(err) });
    }
    props.onAdded(entry);
  };

  const problemBox = problem ? (
    <div className="card-error" role="alert">
      <b>{problem.title}</b>
      {problem.text ? <p>{problem.text}</p> : null}
    </div>
  ) : null;

  return (
    <Modal label="Conectar Composio" onClose={props.onClose} className="tools-dialog tools-dialog-wide">
      <h2 className="card-title">Conectar Composio</h2>
      <Steps names={["Qué es", "Tus datos", "Probar"]} at={stage.step} />
      {stage.step === 0 ? (
        <>
          <p>
            <b>Composio</b> es un servicio externo que conecta tus apps. Tú las conectas allí, y Savrun solo agrega su dirección MCP para que tus agentes usen esas
            herramientas.
          </p>
          <div className="card tools-privacy">
            <b>Qué datos salen de tu equipo</b>
            <p>Tus apps las conecta Composio, un tercero. La clave es tuya y queda en tu llavero; Savrun no la comparte.</p>
          </div>
          <label className="tools-check">
            <input type="checkbox" checked={understood} onChange={(e) => setUnderstood(e.target.checked)} /> Entiendo
          </label>
          <DialogFoot note="Cerrar no conecta nada.">
            <button type="button" className="btn" onClick={props.onClose}>
              Cancelar
            </button>
            <button type="button" className="btn btn-primary" disabled={!understood} onClick={() => setStage({ step: 1 })}>
              Continuar
            </button>
          </DialogFoot>
        </>
      ) : null}
      {stage.step === 1 ? (
        <>
          <div className="tools-field">
            <span>
              Clave de API de Composio{" "}
              <button type="button" className="link-btn" onClick={() => props.openExternal(TOOL_ADDRESSES.composioDashboard)}>
                Dónde la encuentro
              </button>
            </span>
            <input
              className="settings-input"
              aria-label="Clave de API de Composio"
              type="password"
              autoComplete="off"
              autoFocus
              placeholder="ck_••••••••••••••••"
              value={key}
              onChange={(e) => (setKey(e.target.value), setProblem(null))}
            />
            <span className="muted">
              Se manda en el encabezado {other === null ? "x-consumer-api-key" : "X-API-Key"}. · La clave se guarda en el llavero del sistema.
            </span>
          </div>
          <div className="tools-field">
            <span>
              Dirección MCP{" "}
              <button type="button" className="link-btn" onClick={() => (setOther(other === null ? "" : null), setProblem(null))}>
                {other === null ? "Usar otra dirección" : "Usar la de Composio"}
              </button>
            </span>
            {other === null ? (
              <code className="tools-fixed">{TOOL_ADDRESSES.composioMcp}</code>
            ) : (
              <input className="settings-input" aria-label="Dirección MCP" placeholder="https://…" value={other} onChange={(e) => (setOther(e.target.value), setProblem(null))} />
            )}
            {otherInvalid ? <span className="card-error">{BAD_ADDRESS}</span> : null}
          </div>
          {problemBox}
          <DialogFoot note="Cerrar esta ventana no desconecta nada.">
            <button type="button" className="btn" onClick={() => setStage({ step: 0 })}>
              Atrás
            </button>
            <button type="button" className="btn btn-primary" disabled={!key.trim() || (other !== null && !other.trim())} onClick={() => void test()}>
              Probar conexión
            </button>
          </DialogFoot>
        </>
      ) : null}
      {stage.step === 2 ? (
        <>
          {"testing" in stage ? <Testing onCancel={() => (tests.drop(), setStage({ step: 1 }))} /> : null}
          {"failure" in stage ? <TestFailed title={stage.failure.title} text={stage.failure.text} onRetry={() => setStage({ step: 1 })} /> : null}
          {"tools" in stage ? (
            <>
              <p role="status">Conexión correcta · {stage.tools.length} herramientas encontradas</p>
              <p className="muted">
                Composio no lista una herramienta por app: ofrece unas pocas para buscar y ejecutar las de tus apps conectadas. Deja activa la que ejecuta acciones; si
                solo dejas las de lectura, el agente no podrá usar tus apps.
              </p>
              <ToolPicker tools={stage.tools} off={off} onChange={(next) => (setOff(next), setProblem(null))} />
              {problemBox}
            </>
          ) : null}
          <DialogFoot note="Cerrar esta ventana no desconecta nada.">
            {"tools" in stage ? (
              <>
                <button type="button" className="btn" disabled={saving} onClick={() => (setOff({}), setProblem(null), setStage({ step: 1 }))}>
                  Atrás
                </button>
                <button type="button" className="btn btn-primary" disabled={saving} onClick={() => void save(stage.draft, stage.tools)}>
                  {saving ? "Guardando…" : "Guardar servidor"}
                </button>
              </>
            ) : null}
          </DialogFoot>
        </>
      ) : null}
    </Modal>
  );
}

