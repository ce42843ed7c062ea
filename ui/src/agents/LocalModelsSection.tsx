/**
 * The settings section "Modelos locales": whether Ollama is installed,
 * switching it on for Savrun, the model it uses among those already in
 * Ollama, and the hardware advisor that downloads one.
 */
import { useCallback, useEffect, useState } from "react";
import type { AgentInfo } from "../base/agentCatalog";
import { describeFailure } from "../base/errors";
import { isPlainObject } from "../base/values";
import type { AccountCalls } from "../ipc/accountCalls";
import type { AgentSettings } from "../session/agentSettings";
import { LocalModelAdvisor } from "./LocalModelAdvisor";
import { Row } from "../base/SettingsRow";

export interface ModelEntry {
  id: string;
  label: string;
}

/** The models of an `agent_models` answer; entries without an id are left out. */
export function readModelEntries(answer: unknown): ModelEntry[] {
  if (!Array.isArray(answer)) return [];
  return answer
    .filter(isPlainObject)
    .filter((e) => typeof e.id === "string" && e.id !== "")
    .map((e) => ({ id: e.id as string, label: typeof e.label === "string" && e.label ? e.label : (e.id as string) }));
}

export interface LocalModelsSectionProps {
  calls: Pick<AccountCalls, "call" | "listen">;
  /** Ollama's entry of the settings (`agents.ollama`). */
  ollama: AgentSettings;
  onPatch: (patch: Partial<AgentSettings>) => void;
  /** Ollama's detection entry; undefined while detection has not answered. */
  detected: AgentInfo | undefined;
  detectionKnown: boolean;
  /** `agent_models` for Ollama, as the current account. */
  listModels: () => Promise<unknown>;
}

type Listing = { state: "loading" } | { state: "failed"; error: string } | { state: "loaded"; models: ModelEntry[] };


export function LocalModelsSection({ calls, ollama, onPatch, detected, detectionKnown, listModels }: LocalModelsSectionProps) {
  const installed = detected?.installed === true;
  const [listing, setListing] = useState<Listing>({ state: "loading" });

  const load = useCallback(async () => {
    try {
      setListing({ state: "loaded", models: readModelEntries(await listModels()) });
    } catch (err) {
      setListing({ state: "failed", error: describeFailure(err) });
    }
  }, [listModels]);
  // After a download: a failed read keeps the list as it was.
  const reload = useCallback(async () => {
    try {
      setListing({ state: "loaded", models: readModelEntries(await listModels()) });
    } catch {
      // ignored
    }
  }, [listModels]);

  useEffect(() => {
    if (installed) void load();
  }, [installed, load]);

  const models = listing.state === "loaded" ? listing.models : null;
  const hasConfigured = models?.some((m) => m.id === ollama.model) ?? false;

  const status = !detectionKnown && !detected ? "Detectando…" : installed ? (
    <span className="text-ok" title={detected?.path ?? undefined}>
      Instalado{detected?.version ? ` · ${detected.version}` : ""}
    </span>
  ) : (
    "No instalado"
  );

  return (
    <>
      <p className="settings-section-description">
        Ollama corre en este equipo: los datos no salen de aquí y no gasta cuota. Sirve para resúmenes y borradores, no
        para código complejo.
      </p>
      <Row label="Ollama" description={status} />
      <Row
        label="Usarlo en Savrun"
        description={
          ollama.enabled && models && !hasConfigured
            ? "Activo, pero sin un modelo descargado no recibirá tareas."
            : "Si está activo, el planificador puede darle tareas."
        }
      >
        <input
          type="checkbox"
          role="switch"
          aria-label="Usarlo en Savrun"
          checked={ollama.enabled}
          onChange={(e) => onPatch({ enabled: e.currentTarget.checked })}
        />
      </Row>
      {installed ? (
        <>
          <Row
            label="Modelo"
            description={
              listing.state === "loading"
                ? "Cargando…"
                : listing.state === "failed"
                  ? `No se pudieron leer: ${listing.error}`
                  : listing.models.length > 0
                    ? "Descargados en Ollama."
                    : "Aún no hay modelos descargados: revisa tu equipo abajo para elegir uno."
            }
          >
            {models && models.length === 0 ? (
              <span>Ninguno</span>
            ) : (
              <select
                className="settings-input"
                aria-label="Modelo"
                value={hasConfigured ? ollama.model : ""}
                onChange={(e) => onPatch({ model: e.target.value })}
              >
                {hasConfigured ? null : (
                  <option value="" disabled>
                    {models ? "Elige un modelo" : "Cargando…"}
                  </option>
                )}
                {(models ?? []).map((m) => (
                  <option key={m.id} value={m.id}>
                    {m.label}
                  </option>
                ))}
              </select>
            )}
          </Row>
          <LocalModelAdvisor
            calls={calls}
            installed={(models ?? []).map((m) => m.id)}
            configured={ollama.model}
            onSelect={(id) => onPatch({ model: id, enabled: true })}
            onDownloaded={reload}
          />
        </>
      ) : (
        <p className="muted">Instala Ollama desde Agentes y modelos para usar modelos locales.</p>
      )}
    </>
  );
}
