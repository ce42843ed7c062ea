import { describe, expect, it } from "vitest";
import { jiraNotSent } from "./jiraDelivery";

describe("jiraNotSent", () => {
  it.each([
    ["a check's refusal", '[JIRA_SITE_INVALID] Sitio Jira inválido\n\u001fparams={"no_enviado":"1"}', true],
    ["among other params", '[JIRA_HTTP_STATUS] Jira respondió 302 Found\n\u001fparams={"estado":"302 Found","no_enviado":"1"}', true],
    ["a failure after the tool was chosen", "[JIRA_RESPONSE_INTERRUPTED] Jira interrumpió su respuesta", false],
    ["another value", '[JIRA_X] y\n\u001fparams={"no_enviado":"0"}', false],
    ["a text without a code", 'no_enviado "1"', false],
  ])("%s", (_name, error, sent) => {
    expect(jiraNotSent(error)).toBe(sent);
    expect(jiraNotSent(new Error(error))).toBe(sent);
  });
});
