/**
 * The cards of a thread that ask the user something: the permission card of
 * a proposed change and the request card of an agent's request.
 */
import { useState } from "react";
import { agentName } from "../base/agentCatalog";
import { clockTime } from "../base/format";
import type { Row } from "../data/dataLayer";
import { approvalExplanation, type UserRequest } from "../orchestration/requests";
import { Markdown } from "../base/Markdown";
import { permOf } from "./threadStore";

export const PERM_LABELS: Record<string, string> = {
  permitido: "✓ Permitido por ti",
  siempre: "✓ Permitido · las ediciones de este hilo ya no piden permiso",
  rechazado: "✕ Rechazado por ti",
  cancelado: "Se detuvo la petición antes de que respondieras",
};
export const RUN_ENDED = "Esta ejecución ya terminó sin tu respuesta; pide el cambio de nuevo si lo quieres.";

export const hhmm = (iso: unknown) => {
  const d = typeof iso === "string" ? new Date(iso) : null;
  return d ? clockTime(d) : "";
};

const str = (v: unknown) => (typeof v === "string" ? v : "");
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

export function PermissionCard({ message, waiting, onAnswer }: { message: Row; waiting: boolean; onAnswer: (a: "allow" | "always" | "deny") => void }) {
  const perm = permOf(message)!;
  const by = str(perm.by);
  const status = str(perm.status) || "pendiente";
  const diff = Array.isArray(perm.diff) ? perm.diff.filter((l): l is string => typeof l === "string").slice(0, 2000) : [];
  const hidden = num(perm.hidden);
  const add = num(perm.add);
  const of = num(perm.del);
  const files = Array.isArray(perm.files) ? perm.files.filter((f): f is string => typeof f === "string") : [];
  return (
    <div className="card perm-card" data-status={status}>
      <p className="card-title">
        {by ? agentName(by) : "El agente"} quiere {str(perm.action)} <span title={files.join("\n")}>{str(perm.target)}</span>{" "}
        <span className="diff-add">+{add}</span> <span className="diff-del">−{of}</span>
      </p>
      <p className="muted">{str(perm.detail)}</p>
      {diff.length > 0 ? (
        <pre className="perm-diff">
          {diff.map((l, i) => (
            <span key={i} className={l.startsWith("+++") || l.startsWith("---") || l.startsWith("@@") ? "ctx" : l.startsWith("+") ? "add" : l.startsWith("-") ? "del" : "ctx"}>
              {l}
              {"\n"}
            </span>
          ))}
        </pre>
      ) : null}
      {hidden > 0 ? (
        <p className="muted">
          {hidden === 1 ? "… 1 línea más del diff no se muestra" : `… ${hidden} líneas más del diff no se muestran`} aquí; los totales (+{add} −{of}) y la lista de archivos sí las cuentan.
        </p>
      ) : null}
      {status === "pendiente" ? (
        waiting ? (
          <div className="card-actions">
            <button type="button" className="btn btn-small btn-primary" onClick={() => onAnswer("allow")}>
              Permitir
            </button>
            <button type="button" className="btn btn-small" onClick={() => onAnswer("always")}>
              Permitir ediciones en este hilo
            </button>
            <button type="button" className="btn btn-small btn-ghost" onClick={() => onAnswer("deny")}>
              Rechazar
            </button>
          </div>
        ) : (
          <p className="muted">{RUN_ENDED}</p>
        )
      ) : (
        <p className="muted">
          {(PERM_LABELS[status] ?? status).replace(/^[✓✕]\s*/, "")}
          {perm.resolvedAt ? ` · ${hhmm(perm.resolvedAt)}` : ""}
        </p>
      )}
    </div>
  );
}

/** "Aprobada por ti", "Descartada por ti" … */
export function requestStateLabel(r: UserRequest): string {
  if (r.status === "rechazada" && r.kind === "externo") return "Descartada";
  return { pendiente: "Pendiente", aprobada: "Aprobada", rechazada: "Rechazada", hecha: "Hecha" }[r.status];
}

export function RequestCard({
  request,
  at,
  running,
  onResolve,
  onReopen,
}: {
  request: UserRequest;
  at: unknown;
  running: boolean;
  onResolve: (action: "approve" | "reject" | "done", result: string) => void;
  onReopen: (() => void) | null;
}) {
  const [resultOpen, setResultOpen] = useState(false);
  const [result, setResult] = useState("");
  const permission = request.kind !== "externo";
  const pending = request.status === "pendiente";
  return (
    <div className={`card request-card${pending ? " pending" : ""}${request.risky ? " risky" : ""}`}>
      <div className="card-title">
        <Markdown text={request.text} />
      </div>
      {request.why ? <p className="muted">Por qué: {request.why}</p> : null}
      <p className="request-meta">
        {permission ? "Solicitud de permiso · Savrun lo aplica al aprobar" : "Necesita algo de ti · Manual · lo haces tú"} · {agentName(request.by)}
        {request.risky ? " · riesgo alto" : ""} · {hhmm(at)}
      </p>
      {!permission ? (
        request.how ? (
          <div className="request-how">
            <p>Cómo hacerlo</p>
            <pre>{request.how}</pre>
            <button type="button" className="btn btn-small btn-ghost" onClick={() => void navigator.clipboard?.writeText(request.how ?? "")}>
              Copiar
            </button>
          </div>
        ) : pending ? (
          <p className="muted">{agentName(request.by)} no indicó el comando ni los pasos: búscalos en su mensaje de arriba.</p>
        ) : null
      ) : null}
      {pending ? (
        <>
          <p className="muted">
            {approvalExplanation(request)}
            {running && permission ? " Se aplica desde la siguiente petición." : ""}
          </p>
          <div className="card-actions">
            {permission ? (
              <>
                <button type="button" className="btn btn-small btn-primary" onClick={() => onResolve("approve", "")}>
                  Aprobar
                </button>
                <button type="button" className="btn btn-small btn-ghost" onClick={() => onResolve("reject", "")}>
                  Rechazar
                </button>
              </>
            ) : resultOpen ? (
              <>
                <textarea
                  aria-label="Resultado"
                  maxLength={4000}
                  placeholder="Resultado (opcional): pega la salida del comando o cuenta qué pasó. Los agentes lo verán."
                  value={result}
                  onChange={(e) => setResult(e.target.value)}
                />
                <button type="button" className="btn btn-small btn-primary" onClick={() => onResolve("done", result)}>
                  {result.trim() ? "Marcar hecha con el resultado" : "Marcar hecha"}
                </button>
                <button type="button" className="btn btn-small btn-ghost" onClick={() => setResultOpen(false)}>
                  Cancelar
                </button>
              </>
            ) : (
              <>
                <button type="button" className="btn btn-small btn-primary" onClick={() => setResultOpen(true)}>
                  Ya lo hice
                </button>
                <button type="button" className="btn btn-small btn-ghost" onClick={() => onResolve("reject", "")}>
                  Descartar
                </button>
              </>
            )}
          </div>
        </>
      ) : (
        <>
          <p className="request-state">
            {requestStateLabel(request)} por ti{request.resolvedAt ? ` · ${hhmm(request.resolvedAt)}` : ""}
            {request.status === "rechazada" ? " · los agentes no la volverán a pedir en este hilo" : ""}
          </p>
          {request.result ? (
            <div>
              <p className="muted">Resultado que compartiste con los agentes</p>
              <pre>{request.result}</pre>
            </div>
          ) : null}
          {onReopen ? (
            <button type="button" className="btn btn-small btn-ghost" onClick={onReopen}>
              Reabrir
            </button>
          ) : null}
        </>
      )}
    </div>
  );
}
