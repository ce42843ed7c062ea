/**
 * When a tool of a run lost its sign-in: an MCP server or connector answered
 * that the agent must sign in again. The run log shows the hint and a way
 * to the tools settings; the tools settings read server failures the same
 * way.
 */

// "vuelve a conectarla": a connector's connection expired or was invalidated (its refresh token died).
const SIGN_IN_AGAIN = /AuthRequired|invalid_token|www_authenticate|Unauthorized|\b401\b|login required|inicia sesi[oó]n|vuelve a conectarla/i;

export const SIGN_IN_HINT = "Un servidor MCP o conector necesita que vuelvas a iniciar sesión. El agente seguirá con lo que pueda mientras tanto.";
export const SIGN_IN_ACTION = "Revisar servidores MCP";

/** The text says a server wants the user to sign in again. */
export const asksToSignInAgain = (text: string): boolean => SIGN_IN_AGAIN.test(text);
