/**
 * The contract check as a page runs it: the end-to-end test loads this
 * module into the bridge's page in Chromium, and the window test into the
 * WebKitGTK window, so the page's own SHA-256 service (a secure context)
 * and time-zone names (lower-case ones included) are what is used.
 */
import { importarCarpeta } from "../versions/teamImport";
import { DIGEST_BASE, conjuntoBase, pairs } from "./dornellBundle";

export interface RevisionEnPagina {
  ok: boolean;
  digest: string | null;
  esperado: string;
  mensaje: string | null;
  secure: boolean;
}

export async function revisarEnPagina(): Promise<RevisionEnPagina> {
  const imported = await importarCarpeta(pairs(conjuntoBase()));
  return {
    ok: imported.ok,
    digest: imported.ok ? imported.digest : null,
    esperado: DIGEST_BASE,
    mensaje: imported.ok ? null : `${imported.where}: ${imported.message}`,
    secure: globalThis.isSecureContext === true,
  };
}
