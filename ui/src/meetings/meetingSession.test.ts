import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Identity } from "../base/identity";
import { AccountCalls } from "../ipc/accountCalls";
import type { Ipc } from "../ipc/commands";
import { AUDIO_RETRY_MS } from "../session/meetingAudio";
import { CANCELLED_NOTICE, CurrentMeeting, MeetingLevels, LEVELS_AT_REST, setPhrase } from "./meetingSession";

const ME: Identity = { userId: "u1", generation: 3 };
const OTHER: Identity = { userId: "u1", generation: 4 };

interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

function prepare(opts: { keep?: boolean; deleted?: number[]; saveFailure?: boolean } = {}) {
  const llamadas: Call[] = [];
  const listeners = new Map<string, (p: unknown) => void>();
  const deleted = [...(opts.deleted ?? [0])];
  const ipc: Ipc = {
    invoke: ((cmd: string, args: Record<string, unknown>) => {
      llamadas.push({ cmd, args });
      if (cmd === "juntas_iniciar") return Promise.resolve({ id: "100-abcdef01", carpeta: "/datos/juntas/u1/100-abcdef01" });
      if (cmd === "db_request") {
        const req = args.req as { method: string };
        if (req.method === "POST" && opts.saveFailure) return Promise.reject("[BACKEND_NETWORK] sin red");
        return Promise.resolve(req.method === "POST" ? [{ id: "fila-1", title: "Junta" }] : [{ id: "fila-1" }]);
      }
      if (cmd === "juntas_audio_borrar") return Promise.resolve({ bytes: 10, fallidos: deleted.shift() ?? 0 });
      return Promise.resolve(null);
    }) as Ipc["invoke"],
    listen: ((name: string, handler: (p: unknown) => void) => {
      listeners.set(name, handler);
      return () => listeners.delete(name);
    }) as Ipc["listen"],
  };
  const calls = new AccountCalls(ipc);
  calls.setCurrentIdentity(ME);
  const levels = new MeetingLevels(LEVELS_AT_REST);
  const meeting = new CurrentMeeting(levels);
  meeting.configure({ calls, keepAudio: () => opts.keep === true });
  const event = (event: Record<string, unknown>, extra: Record<string, unknown> = {}) =>
    listeners.get("juntas-evento")!({ identity: ME, sesion: "100-abcdef01", evento: event, ...extra });
  return { llamadas, junta: meeting, niveles: levels, evento: event, calls };
}

const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

const frase = (id: number, start: number, text: string) => ({
  evento: "frase",
  id,
  canal: "ellos",
  inicio: start,
  fin: start + 1,
  partes: [{ persona: null, inicio: start, fin: start + 1, texto: text }],
});

describe("the meeting record", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("ignores events of another session or another identity", async () => {
    const { junta: meeting, evento: event } = prepare();
    await meeting.start("p1", "/grab/junta.m4a", "Rosa");
    event({ evento: "estado", texto: "Leyendo" }, { sesion: "200-abcdef02" });
    event({ evento: "estado", texto: "Leyendo" }, { identity: OTHER });
    expect(meeting.sesion!.estado).toBe("Preparando…");
    event({ evento: "estado", texto: "Leyendo" });
    expect(meeting.sesion!.estado).toBe("Leyendo");
    expect(meeting.sesion!.fuente).toBe("junta.m4a");
    expect(meeting.sesion!.fase).toBe("procesando");
  });

  it("a second phrase with the same id replaces the first at its time position", () => {
    let f = setPhrase([], { id: 1, canal: "ellos", inicio: 5, fin: 6, partes: [] });
    f = setPhrase(f, { id: 2, canal: "ellos", inicio: 9, fin: 10, partes: [] });
    f = setPhrase(f, { id: 1, canal: "ellos", inicio: 12, fin: 13, partes: [] });
    f = setPhrase(f, { id: 3, canal: "yo", inicio: 9, fin: 9.5, partes: [] });
    expect(f.map((x) => [x.id, x.inicio])).toEqual([[2, 9], [3, 9], [1, 12]]);
  });

  it("cancelled after the text is ready ends finished, saved, with the warning", async () => {
    const { junta: meeting, evento: event, llamadas } = prepare({ keep: true });
    await meeting.start("p1", null, "Rosa", "  Semanal ");
    event(frase(0, 1, "hola"));
    event({ evento: "texto_listo", duracion: 61.5 });
    await flush();
    event({ evento: "cancelada" });
    await flush();
    const s = meeting.sesion!;
    expect(s.fase).toBe("terminada");
    expect(s.avisos).toEqual([CANCELLED_NOTICE]);
    expect(s.guardada).toEqual({ id: "fila-1", title: "Junta" });
    const created = llamadas.find((l) => l.cmd === "db_request" && (l.args.req as { method: string }).method === "POST")!;
    const body = (created.args.req as { body: Record<string, unknown> }).body;
    expect(body).toMatchObject({
      project_id: "p1",
      title: "Semanal",
      mode: "vivo",
      source: null,
      duration_s: 61.5,
      participants: { yo: "Rosa" },
      local_dir: null,
      metrics: { chat_key: "100-abcdef01", avisos: [CANCELLED_NOTICE], motor: "parakeet-tdt-0.6b-v3 + pyannote-community-1" },
    });
    // A live meeting is saved at its end, then updated; the audio kept.
    expect(llamadas.filter((l) => l.cmd === "db_request").map((l) => (l.args.req as { method: string }).method)).toEqual(["POST", "PATCH"]);
    expect(llamadas.some((l) => l.cmd === "juntas_audio_borrar")).toBe(false);
  });

  it("after 'fin' and a save, the audio is freed up to four times while files fail", async () => {
    const { junta: meeting, evento: event, llamadas } = prepare({ deleted: [2, 1, 1, 1, 0] });
    await meeting.start("p1", "/g/a.wav", null);
    event({ evento: "texto_listo", duracion: 3 });
    event({ evento: "fin", duracion: 3, carpeta: "/x" });
    await flush();
    for (let i = 0; i < 5; i++) {
      await vi.advanceTimersByTimeAsync(AUDIO_RETRY_MS);
      await flush();
    }
    const deleted = llamadas.filter((l) => l.cmd === "juntas_audio_borrar");
    expect(deleted).toHaveLength(4);
    expect(deleted[0]!.args).toEqual({ sesion: "100-abcdef01", completa: false, identity: ME });
  });

  it("an unsaved meeting keeps its audio", async () => {
    const { junta: meeting, evento: event, llamadas } = prepare({ saveFailure: true });
    await meeting.start("p1", "/g/a.wav", null);
    event({ evento: "fin", duracion: 3, carpeta: "/x" });
    await flush();
    await vi.advanceTimersByTimeAsync(AUDIO_RETRY_MS * 5);
    expect(meeting.sesion!.errorGuardar).toBe("sin red");
    expect(llamadas.some((l) => l.cmd === "juntas_audio_borrar")).toBe(false);
  });

  it("levels rest at the end, errors end the meeting, and a second start is refused", async () => {
    const { junta: meeting, evento: event, niveles: levels } = prepare();
    await meeting.start("p1", null, "Rosa");
    event({ evento: "nivel", canal: "ellos", valor: 0.5 });
    expect(levels.getSnapshot().ellos).toBe(0.5);
    await expect(meeting.start("p1", null, "Rosa")).rejects.toBe("Ya hay una junta en curso");
    event({ evento: "aviso", texto: "[VOZ_RATE_CORRECTED] x\n\u001fparams={\"declarada\":\"48000\",\"real\":\"44100\"}" });
    event({ evento: "aviso", texto: "[VOZ_RATE_CORRECTED] x\n\u001fparams={\"declarada\":\"48000\",\"real\":\"44100\"}" });
    expect(meeting.sesion!.avisos).toEqual(["El audio llega a 44100 Hz aunque el dispositivo dice 48000 Hz; se corrigió"]);
    event({ evento: "cancelada" });
    expect(meeting.sesion!.fase).toBe("cancelada");
    expect(levels.getSnapshot()).toEqual(LEVELS_AT_REST);
    meeting.discard();
    expect(meeting.sesion).toBeNull();
  });
});
