/**
 * The outside addresses of the tools settings, fixed when the page is built
 * (the build takes them from its environment or the native build's
 * defaults): the Atlassian MCP endpoint of the Jira connector, and the
 * gateway Composio's MCP endpoint, dashboard and domain.
 */
declare const __SAVRUN_TOOL_ADDRESSES__: {
  jira: string;
  composioMcp: string;
  composioDashboard: string;
  composioDomain: string;
};

export const TOOL_ADDRESSES = __SAVRUN_TOOL_ADDRESSES__;

/** The address's host is the gateway's domain or lies under it. */
export function onGatewayDomain(url: string, domain: string = TOOL_ADDRESSES.composioDomain): boolean {
  let host: string;
  try {
    host = new URL(url).hostname.toLowerCase();
  } catch {
    return false;
  }
  const d = domain.toLowerCase();
  return host === d || host.endsWith(`.${d}`);
}
