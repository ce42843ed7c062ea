/**
 * What the Jira connector's failures say: whether the request certainly
 * never reached Jira (the param "no_enviado" = "1"), so that a creation may
 * be sent again without making a second issue. Any other failure leaves the
 * outcome unknown.
 */
import { errorParams } from "../base/errors";

export function jiraNotSent(error: unknown): boolean {
  return errorParams(error).no_enviado === "1";
}
