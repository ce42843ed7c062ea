/**
 * The id of a meeting's conversation thread, derived from the account, the
 * project and the meeting key so that every device of the account finds the
 * same thread without asking anyone. The pending-items record uses the same
 * derivation with its own suffix.
 */

const hex = (b: number) => b.toString(16).padStart(2, "0");

export async function hiloJunta(userId: string, projectId: string, key: string): Promise<string> {
  const text = JSON.stringify(["savrun-junta-chat-v1", userId, projectId, key]);
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text)));
  const b = Array.from(digest.slice(0, 16));
  b[6] = (b[6]! & 0x0f) | 0x50;
  b[8] = (b[8]! & 0x3f) | 0x80;
  const h = b.map(hex).join("");
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

/** The id of the message that keeps the meeting's pending items. */
export const idPendingItems = (userId: string, projectId: string, key: string): Promise<string> =>
  hiloJunta(userId, projectId, `${key}:pendientes-v1`);

/** The meeting key: the saved row's session id, else its own id. */
export const meetingKey = (row: { id: string; chat_key?: string | null }): string => row.chat_key || row.id;
