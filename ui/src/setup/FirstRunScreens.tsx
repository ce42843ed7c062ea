/**
 * The agents' part of an account's first run: the preparation screen with
 * one row per set-up item, and the done screen. What the rows show comes
 * from the set-up items (setupItems.ts); what they do goes through
 * `SetupItemActions`.
 */
import "./setup.css";
import { useEffect, useRef, useState } from "react";
import { translate } from "../base/i18n";
import {
  CONNECTABLE_ITEMS,
  copiedDetail,
  ERROR_REASONS,
  SETUP_ITEMS,
  statusLine,
  type SetupItem,
  type SetupItemId,
  type SetupSummary,
} from "./setupItems";

export const COPIED_MS = 1600;

export interface SetupItemActions {
  connect(id: SetupItemId): void;
  retry(id: SetupItemId): void;
  add(id: SetupItemId): void;
  skip(id: SetupItemId): void;
  copy(text: string): Promise<void>;
}

/** Everything the set-up screens and the floating card draw. */
export interface SetupView {
  items: Record<SetupItemId, SetupItem>;
  summary: SetupSummary;
  notes: Partial<Record<SetupItemId, string>>;
  actions: SetupItemActions;
}

function ErrorDetail({ item, copy }: { item: SetupItem; copy: (text: string) => Promise<void> }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current !== null) clearTimeout(timer.current);
  }, []);
  const onCopy = async () => {
    try {
      await copy(copiedDetail(item));
    } catch {
      return;
    }
    setCopied(true);
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };
  return (
    <div className="setup-row-detail">
      <p>{ERROR_REASONS[item.errorClass ?? "unknown"]}</p>
      {item.detail ? <pre className="setup-row-log">{item.detail}</pre> : null}
      <p>
        <button type="button" className="btn btn-ghost" onClick={() => void onCopy()}>
          {copied ? "Copiado ✓" : "Copiar detalle"}
        </button>{" "}
        <span className="muted">Por si necesitas ayuda de soporte</span>
      </p>
    </div>
  );
}

export function SetupRow({ item, note, actions }: { item: SetupItem; note?: string; actions: SetupItemActions }) {
  const [open, setOpen] = useState(false);
  const meta = SETUP_ITEMS.find((i) => i.id === item.id)!;
  const connectable = CONNECTABLE_ITEMS.includes(item.id);
  const optional = item.id === "ollama" || item.status === "manual";
  const s = item.status;
  return (
    <li className={`setup-row setup-row-${s}`} aria-label={meta.name} data-status={s}>
      <div className="setup-row-text">
        <p>
          <b>{meta.name}</b> {optional ? <span className="pill">Opcional</span> : null}
        </p>
        <p className="muted">{meta.desc}</p>
        {note ? (
          <p className="text-danger" role="alert">
            {note}
          </p>
        ) : (
          <p className="setup-row-status">{statusLine(item)}</p>
        )}
        {s === "preparing" ? <progress max={1} value={item.progress} aria-label={`Avance de ${meta.name}`} /> : null}
        {s === "error" && open ? <ErrorDetail item={item} copy={actions.copy} /> : null}
      </div>
      <div className="row-actions">
        {s === "waiting" ? <span className="setup-waiting" aria-hidden="true" /> : null}
        {(s === "ready" || s === "already") && connectable ? (
          <button type="button" className="btn" onClick={() => actions.connect(item.id)}>
            Conectar
          </button>
        ) : null}
        {s === "error" ? (
          <>
            <button type="button" className="btn btn-ghost" onClick={() => setOpen(!open)}>
              {open ? "Ocultar detalle" : "Ver detalle"}
            </button>
            <button type="button" className="btn" onClick={() => actions.retry(item.id)}>
              Reintentar
            </button>
          </>
        ) : null}
        {s === "connecting" ? (
          <span className="setup-connecting">
            <span className="spinner" aria-hidden="true" /> Conectando…
          </span>
        ) : null}
        {s === "connected" ? <span className="setup-connected">Conectado ✓</span> : null}
        {s === "offered" ? (
          <button type="button" className="btn btn-ghost" onClick={() => actions.skip(item.id)}>
            Ahora no
          </button>
        ) : null}
        {s === "offered" || s === "skipped" ? (
          <button type="button" className="btn" onClick={() => actions.add(item.id)}>
            Agregar
          </button>
        ) : null}
      </div>
    </li>
  );
}

const REQUIRED_ROWS: readonly SetupItemId[] = ["claude", "codex", "antigravity", "codemap"];

export function AgentsPreparation({ view }: { view: SetupView }) {
  const { items, summary, notes, actions } = view;
  const right =
    summary.errors > 0
      ? translate("startup.atencion", { count: summary.errors })
      : summary.settled
        ? "Todo preparado"
        : "Tarda unos minutos";
  const barClass = summary.errors > 0 && summary.settled ? " is-danger" : summary.allReady ? " is-ready" : "";
  return (
    <div className="setup-screen">
      <p>Estamos dejando listos a tus agentes. Solo tendrás que conectarlos con tu cuenta.</p>
      <p className="setup-summary">
        <span>{summary.label}</span> <span className="setup-summary-right">{right}</span>
      </p>
      <progress className={`setup-bar${barClass}`} max={1} value={summary.pct} aria-label="Avance de la preparación" />
      <ul className="setup-rows">
        {REQUIRED_ROWS.filter((id) => items[id].status !== "manual").map((id) => (
          <SetupRow key={id} item={items[id]} note={notes[id]} actions={actions} />
        ))}
      </ul>
      <ul className="setup-rows setup-rows-optional">
        {REQUIRED_ROWS.filter((id) => items[id].status === "manual").map((id) => (
          <SetupRow key={id} item={items[id]} note={notes[id]} actions={actions} />
        ))}
        <SetupRow item={items.ollama} note={notes.ollama} actions={actions} />
      </ul>
    </div>
  );
}

export { ProfileChoice } from "./ProfileChoice";

export function AgentsReady({ view }: { view: SetupView }) {
  const { items, summary, notes, actions } = view;
  const rows: SetupItemId[] = [...CONNECTABLE_ITEMS];
  if (items.ollama.status !== "offered" && items.ollama.status !== "skipped") rows.push("ollama");
  return (
    <div className="setup-screen">
      <p>
        {summary.toConnect > 0
          ? "Conecta cada agente con tu cuenta para usar tus suscripciones. También puedes hacerlo después desde Ajustes."
          : "Todos tus agentes están conectados. Ya pueden trabajar juntos."}
      </p>
      <ul className="setup-rows">
        {rows.map((id) => (
          <SetupRow key={id} item={items[id]} note={notes[id]} actions={actions} />
        ))}
      </ul>
    </div>
  );
}
