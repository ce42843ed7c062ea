/**
 * The backend's refusals of the organization functions, read by their codes
 * for `describeFailure` (its only user). The backend's answer arrives as
 * "Supabase respondió <status>: [<code>] <message>" (or its JSON body): a
 * constraint or a missing schema object has its own code (23505, 23514 with
 * the constraint's name, PGRST202 …); the functions' own refusals all carry
 * P0001, and their fixed message (db/schema.sql) is what tells them apart,
 * as is the publish command's refusal, which carries no code. The failure
 * is read by the one reader of the backend's failures (./backendFailure.ts).
 */
import { readBackendFailure, type BackendFailure } from "./backendFailure";

/** Where an organization's failure is shown: the organization's name and the action tried, when the text names them. */
export interface OrgContext {
  org?: string;
  action?: string;
}

/** The organization screens' context when the text names neither. */
export const IN_ORGANIZATION: OrgContext = Object.freeze({});

type OrgRefusal = "lastAdmin" | "alreadyMember" | "adminOnly" | "inviteGone" | "emailCheck" | "nameCheck" | "duplicate" | "schema";

const SENTENCES: Record<OrgRefusal, (c: OrgContext) => string> = {
  lastAdmin: (c) => `Debe quedar al menos un administrador: nombra a otro antes de ${c.action ?? "salir"}.`,
  alreadyMember: (c) => `Esa persona ya es miembro${c.org !== undefined ? ` de ${c.org}` : ""}.`,
  adminOnly: () => "Solo los administradores pueden hacer esto.",
  inviteGone: () => "Esa invitación ya no está disponible.",
  emailCheck: () => "Revisa el correo: parece incompleto.",
  nameCheck: () => "El nombre debe tener entre 1 y 80 caracteres.",
  duplicate: () => "Ya está compartido con esa organización.",
  schema: () => "Falta actualizar la base: vuelve a correr db/schema.sql en Supabase.",
};

/** The functions' raised messages (P0001) and the publish command's refusal, in lower case. */
const RAISED: Record<string, OrgRefusal> = {
  "debe quedar al menos un administrador": "lastAdmin",
  "debe quedar al menos un administrador: nombra a otro antes de salir": "lastAdmin",
  "esa persona ya es miembro": "alreadyMember",
  "solo un administrador puede invitar": "adminOnly",
  "solo un administrador puede cambiar roles": "adminOnly",
  "solo un administrador de la organización puede publicar skills": "adminOnly",
  "sin permiso": "adminOnly",
  "invitación no encontrada": "inviteGone",
};

/** PostgreSQL's and PostgREST's codes for a function, table or column the schema lacks. */
const SCHEMA_MISSING = new Set(["42883", "42P01", "42703", "PGRST202", "PGRST204", "PGRST205"]);

function refusalOf({ code, constraint, message }: BackendFailure): OrgRefusal | null {
  if (code === null || code === "P0001") return RAISED[message.trim().toLowerCase()] ?? null;
  if (code === "23505") return "duplicate";
  if (code === "23514") {
    if (constraint?.endsWith("_email_check")) return "emailCheck";
    if (constraint?.endsWith("_name_check")) return "nameCheck";
    return null;
  }
  return SCHEMA_MISSING.has(code) ? "schema" : null;
}

/** The organization sentence for a failure's text, or null when it is none of the backend's organization refusals. */
export function orgFailureText(text: string, context: OrgContext): string | null {
  const refusal = refusalOf(readBackendFailure(text));
  return refusal === null ? null : SENTENCES[refusal](context);
}
