/** How the detail writes a version's state, a digest and a date. */
import { LOCALE } from "../../base/format";
import { withoutSha } from "../versions/teamExport";

const LABELS: Record<string, string> = { borrador: "Borrador", vigente: "Vigente", retirada: "Retirada" };
export const stateLabel = (status: string): string => LABELS[status] ?? status;

/** "sha256:{first 8}" of a digest. */
export const labeledDigest = (digest: string | undefined): string => `sha256:${withoutSha(digest ?? "").slice(0, 8)}`;

let dates: Intl.DateTimeFormat | null = null;
export function date(value: unknown): string {
  if (typeof value !== "string" || value === "") return "—";
  const d = new Date(value);
  if (Number.isNaN(d.getTime())) return "—";
  dates ??= new Intl.DateTimeFormat(LOCALE, { dateStyle: "medium", timeStyle: "short" });
  return dates.format(d);
}
