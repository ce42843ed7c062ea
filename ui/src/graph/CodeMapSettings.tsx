/**
 * The code map in the settings: the global section of "Sistema" (the map on
 * or off, the tool and its preparation, the check of its MCP server) and
 * the project's section (its map and a rebuild).
 */
import { useEffect, useState } from "react";
import { describeFailure } from "../base/errors";
import { formatDateTime } from "../base/format";
import { translate } from "../base/i18n";
import type { GraphStatus } from "./codeMapModel";
import { graphify, graphifyStateText, useGraphifyState, type GraphifyStore } from "./graphifyPreparation";
import { Row } from "../base/SettingsRow";
import "./graph.css";

/** The status of a folder's map, loaded again whenever `again` changes; a failure leaves none. */
function useGraphStatus(store: GraphifyStore, dir: string, again: unknown): [GraphStatus | null, (s: GraphStatus | null) => void] {
  const [status, setStatus] = useState<GraphStatus | null>(null);
  useEffect(() => {
    let live = true;
    store.commands.call("graph_status", { dir }).then(
      (answer) => live && setStatus(answer),
      () => live && setStatus(null),
    );
    return () => {
      live = false;
    };
  }, [store, dir, again]);
  return [status, setStatus];
}

export interface CodeMapSettingsProps {
  settings: { codeGraph?: boolean };
  update(patch: { codeGraph: boolean }): void;
  project: { path: string } | null;
  store?: GraphifyStore;
}

interface McpCheck {
  ok: boolean;
  text: string;
}

export function CodeMapSettings({ settings, update, project, store = graphify }: CodeMapSettingsProps) {
  const prep = useGraphifyState(store);
  const dir = project?.path ?? ".";
  const [status] = useGraphStatus(store, dir, prep.kind);
  const [check, setCheck] = useState<McpCheck | null>(null);
  const [checking, setChecking] = useState(false);

  const runCheck = async () => {
    if (!project) {
      setCheck({ ok: false, text: "Elige un proyecto con mapa para comprobarlo." });
      return;
    }
    setChecking(true);
    setCheck({ ok: true, text: "Comprobando…" });
    try {
      const answer = await store.commands.call("graph_mcp_check", { dir: project.path });
      const tools = Array.isArray(answer) ? answer.filter((t): t is string => typeof t === "string") : [];
      setCheck({ ok: true, text: `Funciona: ${tools.length} herramientas (${tools.slice(0, 4).join(", ")}…)` });
    } catch (err) {
      setCheck({ ok: false, text: describeFailure(err) });
    } finally {
      setChecking(false);
    }
  };

  const available = status?.available === true;
  const toolText = status === null ? "Revisando…" : available ? "Listo en este equipo (Savrun lo instala solo si falta, en su propia carpeta)." : graphifyStateText(prep);
  return (
    <section className="settings-block" aria-label="Mapa del código (graphify)">
      <h3 className="card-title">Mapa del código (graphify)</h3>
      <p className="settings-row-description">
        graphify analiza el código localmente, sin IA ni tokens, y los agentes lo consultan para ubicar código sin leer archivo por archivo. Solo código: su extracción de documentos usa API keys y Savrun solo usa suscripciones.
      </p>
      <Row
        label="Usar el mapa del código"
        description="Los agentes reciben el mapa existente; reindexarlo es manual. Apágalo para comparar el gasto de tokens con y sin él (Uso y cuota)."
      >
        <input
          type="checkbox"
          role="switch"
          aria-label="Usar el mapa del código"
          checked={settings.codeGraph !== false}
          onChange={(e) => update({ codeGraph: e.currentTarget.checked })}
        />
      </Row>
      <Row label="graphify" description={toolText}>
        {available ? (
          <span className="graph-ready">Listo</span>
        ) : (
          <button type="button" className="btn btn-small" disabled={prep.kind === "installing"} onClick={() => void store.prepareGraphify().catch(() => false)}>
            {prep.kind === "installing" ? "Preparando…" : prep.kind === "error" ? translate("common.reintentar") : "Preparar ahora"}
          </button>
        )}
      </Row>
      <Row
        label="Servidor MCP"
        description={check?.text ?? "Lo usan Claude y Codex en cada ejecución; Antigravity recibe el mapa en el prompt (y lo consulta por terminal si la tiene)."}
      >
        <button type="button" className="btn btn-small" disabled={status?.mcp !== true || checking} onClick={() => void runCheck()}>
          Comprobar
        </button>
      </Row>
      {check && !check.ok ? (
        <p className="card-error" role="alert">
          {check.text}
        </p>
      ) : null}
    </section>
  );
}

export interface ProjectCodeMapSettingsProps {
  project: { path: string };
  enabled: boolean;
  store?: GraphifyStore;
}

export function ProjectCodeMapSettings({ project, enabled, store = graphify }: ProjectCodeMapSettingsProps) {
  const [status, setStatus] = useGraphStatus(store, project.path, null);
  const [running, setRunning] = useState(false);

  const refresh = async () => {
    setRunning(true);
    try {
      setStatus(await store.commands.call("graph_refresh", { dir: project.path }));
    } catch {
      // The row keeps what it showed.
    } finally {
      setRunning(false);
    }
  };

  const count = (n: number | null) => (n === null ? "?" : String(n));
  const label = status?.exists
    ? `${count(status.nodes)} nodos · ${count(status.files)} archivos`
    : status && !status.available
      ? "graphify no está instalado"
      : "Sin mapa todavía";
  const description = status?.updated != null ? `Actualizado ${formatDateTime(status.updated)}` : "Se crea con este botón.";
  return (
    <section className="card" aria-label="Mapa del código">
      <p className="card-title">Mapa del código</p>
      <p className="settings-row-description">
        {enabled ? "Lo crea graphify a mano con este botón, en .savrun/graphify-out/ (no se versiona)." : "Desactivado en Ajustes → Sistema."}
      </p>
      <Row label={label} description={description}>
        <button type="button" className="btn btn-small" disabled={running || status?.available !== true} onClick={() => void refresh()}>
          {running ? "Actualizando…" : "Actualizar ahora"}
        </button>
      </Row>
      {status?.error ? (
        <p className="card-error" role="alert">
          {describeFailure(status.error)}
        </p>
      ) : null}
    </section>
  );
}
