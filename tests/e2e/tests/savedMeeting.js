// A finished meeting stored for a signed-in account: its project "Tienda" on
// this machine and one row of meetings titled "Revisión semanal", with the
// given transcript lines (speaker 0, "Ana", on the other side's channel).
import { insertRow } from "./backend.js";

/** One transcript line of speaker 0 from `inicio` to `fin` seconds. */
export function lineaDeAna(id, inicio, fin, texto) {
  return { id, canal: "ellos", inicio, fin, partes: [{ persona: 0, inicio, fin, texto }] };
}

/** Stores the project and the meeting; answers the project's row. */
export async function plantSavedMeeting(backend, status, { folder, transcript, chatKey }) {
  const project = await insertRow(backend, status, "savrun_projects", { name: "Tienda", path: folder, device_id: status.device.id, brief: "" });
  await insertRow(backend, status, "savrun_juntas", {
    project_id: project.id,
    title: "Revisión semanal",
    mode: "vivo",
    source: null,
    started_at: "2026-01-05T10:00:00Z",
    duration_s: 120,
    participants: { 0: "Ana" },
    transcript,
    speakers: [],
    metrics: { chat_key: chatKey },
    local_dir: null,
  });
  return project;
}
