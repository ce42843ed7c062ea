/**
 * The settings section "Sistema": the application's version and the search
 * for a new one, the start at log-in, and the commands agents with a
 * terminal may run.
 */
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { describeFailure } from "../base/errors";
import { SHELL_CALLS } from "../ipc/shell";
import { useSession } from "../session/session";
import { SettingsFaceBox } from "./settingsFace";
import { defaultSettings } from "../session/settings";
import {
  addCommandNames,
  startRowView,
  turnableStatus,
  type AutostartStatus,
  type StartRow,
} from "./systemSection";
import "./settings.css";

export function SystemSection() {
  return (
    <div className="system-section">
      <section className="settings-block" aria-label="Sistema">
        <h3 className="card-title">Sistema</h3>
        <VersionRow />
        <StartRowControl />
      </section>
      <AllowedCommandsBlock />
    </div>
  );
}

function VersionRow() {
  const frame = useSession();
  const { update } = SettingsFaceBox.use();
  const [version, setVersion] = useState("");
  const [status, setStatus] = useState<string | null>(null);
  useEffect(() => {
    let open = true;
    frame.gate.calls.call(SHELL_CALLS.appVersion, {}, { unbound: true }).then(
      (v) => {
        if (open && typeof v === "string") setVersion(v);
      },
      () => undefined,
    );
    return () => {
      open = false;
    };
  }, [frame]);
  const search = async () => {
    setStatus("Buscando…");
    const { ran, version: found, reason } = await update.check();
    // A check that could not run says so, and why; it never claims the version is current.
    if (!ran) setStatus(`No se pudo buscar actualizaciones: ${reason ?? "sin motivo"}`);
    else
      setStatus(
        found ? `Hay una versión nueva (${found}): usa el botón «Actualizar» de arriba.` : "Ya tienes la versión más reciente.",
      );
  };
  return (
    <div className="settings-row">
      <div className="settings-row-text">
        <span className="settings-row-label">{`Savrun ${version}`}</span>
        <span className="settings-row-description">{status ?? "Al abrirse, Savrun revisa si hay una versión nueva."}</span>
      </div>
      <button type="button" className="btn" onClick={() => void search()}>
        Buscar actualizaciones
      </button>
    </div>
  );
}

function StartRowControl() {
  const frame = useSession();
  const [row, setRow] = useState<StartRow>({ kind: "checking" });
  // Answers after the section closed are dropped.
  const open = useRef(true);
  const rowRef = useRef(row);
  rowRef.current = row;

  const readStatus = useCallback(async (): Promise<{ status: AutostartStatus } | { reason: string }> => {
    try {
      const status = await frame.gate.calls.call("autostart_status", {}, { unbound: true });
      return status ? { status } : { reason: "respuesta inválida" };
    } catch (err) {
      return { reason: describeFailure(err) };
    }
  }, [frame]);

  useEffect(() => {
    open.current = true;
    void readStatus().then((read) => {
      if (!open.current) return;
      setRow("status" in read ? { kind: "ready", status: read.status } : { kind: "readError", reason: read.reason });
    });
    return () => {
      open.current = false;
    };
  }, [readStatus]);

  const turn = async (wanted: boolean) => {
    const shown = turnableStatus(rowRef.current);
    if (!shown) return;
    const saving: StartRow = { kind: "saving", status: shown, wanted };
    rowRef.current = saving;
    setRow(saving);
    let failure: string | null = null;
    try {
      await frame.gate.calls.call("autostart_set", { enabled: wanted }, { unbound: true });
    } catch (err) {
      failure = describeFailure(err);
    }
    const read = await readStatus();
    if (!open.current) return;
    if (!("status" in read)) setRow({ kind: "readError", reason: read.reason });
    else if (failure !== null) setRow({ kind: "writeError", status: read.status, wanted, reason: failure });
    else setRow({ kind: "ready", status: read.status });
  };

  const view = startRowView(row);
  const label = "Arrancar con el sistema";
  return (
    <>
      <div className="settings-row">
        <div className="settings-row-text">
          <span className="settings-row-label">{label}</span>
          <span className="settings-row-description">{view.text}</span>
        </div>
        <button
          type="button"
          role="switch"
          className="switch"
          aria-label={label}
          aria-checked={view.on}
          aria-busy={view.busy}
          disabled={view.disabled}
          onClick={() => void turn(!view.on)}
        >
          <span className="switch-knob" />
        </button>
      </div>
      {view.error ? (
        <p className="settings-row-error" role="alert">
          {view.error}
        </p>
      ) : null}
    </>
  );
}

function AllowedCommandsBlock() {
  const frame = useSession();
  const settings = useSyncExternalStore(frame.settings.subscribe, frame.settings.getSnapshot);
  const commands = settings.commands;
  const change = (key: "project" | "network", list: string[]) =>
    frame.settings.update((s) => ({ commands: { ...s.commands, [key]: list } }));
  return (
    <section className="settings-block" aria-label="Comandos permitidos">
      <h3 className="card-title">Comandos permitidos</h3>
      <p className="settings-row-description">
        Qué pueden ejecutar los agentes con terminal (el nivel de cada uno se elige en Agentes y modelos). Claude, Qwen Code,
        DeepAgents, Mistral Vibe y OpenCode rechazan lo que no está en la lista, con las salvedades que cada agente dice en
        Agentes y modelos; a Codex, Antigravity y Muse Code les llega solo como indicación.
      </p>
      <CommandListEditor
        label="En el proyecto"
        description="Para compilar, probar y trabajar con el código."
        list={commands.project ?? []}
        onChange={(list) => change("project", list)}
      />
      <CommandListEditor
        label="Con red y SSH"
        description="Se suman solo para los agentes con «Con red y SSH»."
        list={commands.network ?? []}
        onChange={(list) => change("network", list)}
      />
      <button
        type="button"
        className="link-btn"
        onClick={() => frame.settings.update({ commands: defaultSettings().commands })}
      >
        Restaurar las listas de fábrica
      </button>
    </section>
  );
}

function CommandListEditor(props: { label: string; description: string; list: string[]; onChange: (list: string[]) => void }) {
  const [text, setText] = useState("");
  const [error, setError] = useState<string | null>(null);
  const add = () => {
    if (text.trim() === "") return;
    const result = addCommandNames(props.list, text);
    if ("error" in result) {
      setError(result.error);
      return;
    }
    props.onChange(result.list);
    setText("");
    setError(null);
  };
  return (
    <div className="command-list" role="group" aria-label={props.label}>
      <span className="settings-row-label">{props.label}</span>
      <span className="settings-row-description">{props.description}</span>
      <div className="command-tags">
        {props.list.length === 0 ? <span className="command-none">Ninguno</span> : null}
        {props.list.map((name) => (
          <span key={name} className="command-tag">
            <code>{name}</code>
            <button
              type="button"
              className="command-remove"
              title={`Quitar ${name}`}
              aria-label={`Quitar ${name}`}
              onClick={() => props.onChange(props.list.filter((n) => n !== name))}
            >
              ×
            </button>
          </span>
        ))}
      </div>
      <div className="command-add">
        <input
          type="text"
          value={text}
          placeholder="p. ej. docker"
          aria-label={`Agregar a ${props.label}`}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              add();
            }
          }}
        />
        <button type="button" className="btn" disabled={text.trim() === ""} onClick={add}>
          Agregar
        </button>
      </div>
      {error ? (
        <p className="settings-row-error" role="alert">
          {error}
        </p>
      ) : null}
    </div>
  );
}
