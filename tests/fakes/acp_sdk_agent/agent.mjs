// A small ACP agent on the protocol's own library: it answers initialize
// and session/new, streams two text chunks and a read tool call, asks
// permission for a shell command, and ends its turn with the option the
// client chose as its stop reason's witness in the text.
import { Readable, Writable } from "node:stream";
import * as acp from "@agentclientprotocol/sdk";

const stream = acp.ndJsonStream(Writable.toWeb(process.stdout), Readable.toWeb(process.stdin));

const app = acp
  .agent()
  .onRequest("initialize", () => ({ protocolVersion: acp.PROTOCOL_VERSION, agentCapabilities: {} }))
  .onRequest("session/new", () => ({ sessionId: "sdk-session" }))
  .onRequest("session/prompt", async ({ params, client }) => {
    const say = (text) =>
      client.notify("session/update", {
        sessionId: params.sessionId,
        update: { sessionUpdate: "agent_message_chunk", content: { type: "text", text } },
      });
    await say("hola ");
    await client.notify("session/update", {
      sessionId: params.sessionId,
      update: {
        sessionUpdate: "tool_call",
        toolCallId: "read-1",
        title: "Leer README",
        kind: "read",
        status: "pending",
        locations: [{ path: "README.md" }],
      },
    });
    const answer = await client.request("session/request_permission", {
      sessionId: params.sessionId,
      toolCall: { toolCallId: "cmd-1", title: "rm -rf x", kind: "execute", rawInput: { command: "rm -rf x" } },
      options: [
        { optionId: "si", name: "Sí", kind: "allow_once" },
        { optionId: "no", name: "No", kind: "reject_once" },
      ],
    });
    const chosen = answer.outcome.outcome === "selected" ? answer.outcome.optionId : answer.outcome.outcome;
    await say(`eleccion=${chosen}`);
    return { stopReason: "end_turn" };
  });

app.connect(stream);
