import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Identity } from "../base/identity";
import { AccountCalls } from "../ipc/accountCalls";
import type { Ipc } from "../ipc/commands";
import { AUDIO_RETRY_MS } from "../session/meetingAudio";
import { AVISO_CANCELADA, JuntaActual, NivelesJunta, NIVELES_EN_REPOSO, ponerFrase } from "./meetingSession";

const YO: Identity = { userId: "u1", generation: 3 };
const OTRA: Identity = { userId: "u1", generation: 4 };

interface Llamada {
  cmd: string;
  args: Record<string, unknown>;
}

function preparar(opts: { conservar?: boolean; borrados?: number[]; falloAlGuardar?: boolean } = {}) {
  const llamadas: Llamada[] = [];
  const oyentes = new Map<string, (p: unknown) => void>();
  const borrados = [...(opts.borrados ?? [0])];
  const ipc: Ipc = {
    invoke: ((cmd: string, args: Record<string, unknown>) => {
      llamadas.push({ cmd, args });
      if (cmd === "juntas_iniciar") return Promise.resolve({ id: "100-abcdef01", carpeta: "/datos/juntas/u1/100-abcdef01" });
      if (cmd === "db_request") {
        const req = args.req as { method: string };
        if (req.method === "POST" && opts.falloAlGuardar) return Promise.reject("[BACKEND_NETWORK] sin red");
        return Promise.resolve(req.method === "POST" ? [{ id: "fila-1", title: "Junta" }] : [{ id: "fila-1" }]);
      }
      if (cmd === "juntas_audio_borrar") return Promise.resolve({ bytes: 10, fallidos: borrados.shift() ?? 0 });
      return Promise.resolve(null);
    }) as Ipc["invoke"],
    listen: ((name: string, handler: (p: unknown) => void) => {
      oyentes.set(name, handler);
      return () => oyentes.delete(name);
    }) as Ipc["listen"],
  };
  const calls = new AccountCalls(ipc);
  calls.setCurrentIdentity(YO);
  const niveles = new NivelesJunta(NIVELES_EN_REPOSO);
  const junta = new JuntaActual(niveles);
  junta.configurar({ calls, conservarAudio: () => opts.conservar === true });
  const evento = (evento: Record<string, unknown>, extra: Record<string, unknown> = {}) =>
    oyentes.get("juntas-evento")!({ identity: YO, sesion: "100-abcdef01", evento, ...extra });
  return { llamadas, junta, niveles, evento, calls };
}

const flush = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
};

const frase = (id: number, inicio: number, texto: string) => ({
  evento: "frase",
  id,
  canal: "ellos",
  inicio,
  fin: inicio + 1,
  partes: [{ persona: null, inicio, fin: inicio + 1, texto }],
});

describe("the meeting record", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("ignores events of another session or another identity", async () => {
    const { junta, evento } = preparar();
    await junta.iniciar("p1", "/grab/junta.m4a", "Rosa");
    evento({ evento: "estado", texto: "Leyendo" }, { sesion: "200-abcdef02" });
    evento({ evento: "estado", texto: "Leyendo" }, { identity: OTRA });
    expect(junta.sesion!.estado).toBe("Preparando…");
    evento({ evento: "estado", texto: "Leyendo" });
    expect(junta.sesion!.estado).toBe("Leyendo");
    expect(junta.sesion!.fuente).toBe("junta.m4a");
    expect(junta.sesion!.fase).toBe("procesando");
  });

  it("a second phrase with the same id replaces the first at its time position", () => {
    let f = ponerFrase([], { id: 1, canal: "ellos", inicio: 5, fin: 6, partes: [] });
    f = ponerFrase(f, { id: 2, canal: "ellos", inicio: 9, fin: 10, partes: [] });
    f = ponerFrase(f, { id: 1, canal: "ellos", inicio: 12, fin: 13, partes: [] });
    f = ponerFrase(f, { id: 3, canal: "yo", inicio: 9, fin: 9.5, partes: [] });
    expect(f.map((x) => [x.id, x.inicio])).toEqual([[2, 9], [3, 9], [1, 12]]);
  });

  it("cancelled after the text is ready ends finished, saved, with the warning", async () => {
    const { junta, evento, llamadas } = preparar({ conservar: true });
    await junta.iniciar("p1", null, "Rosa", "  Semanal ");
    evento(frase(0, 1, "hola"));
    evento({ evento: "texto_listo", duracion: 61.5 });
    await flush();
    evento({ evento: "cancelada" });
    await flush();
    const s = junta.sesion!;
    expect(s.fase).toBe("terminada");
    expect(s.avisos).toEqual([AVISO_CANCELADA]);
    expect(s.guardada).toEqual({ id: "fila-1", title: "Junta" });
    const creada = llamadas.find((l) => l.cmd === "db_request" && (l.args.req as { method: string }).method === "POST")!;
    const body = (creada.args.req as { body: Record<string, unknown> }).body;
    expect(body).toMatchObject({
      project_id: "p1",
      title: "Semanal",
      mode: "vivo",
      source: null,
      duration_s: 61.5,
      participants: { yo: "Rosa" },
      local_dir: null,
      metrics: { chat_key: "100-abcdef01", avisos: [AVISO_CANCELADA], motor: "parakeet-tdt-0.6b-v3 + pyannote-community-1" },
    });
    // A live meeting is saved at its end, then updated; the audio kept.
    expect(llamadas.filter((l) => l.cmd === "db_request").map((l) => (l.args.req as { method: string }).method)).toEqual(["POST", "PATCH"]);
    expect(llamadas.some((l) => l.cmd === "juntas_audio_borrar")).toBe(false);
  });

  it("after 'fin' and a save, the audio is freed up to four times while files fail", async () => {
    const { junta, evento, llamadas } = preparar({ borrados: [2, 1, 1, 1, 0] });
    await junta.iniciar("p1", "/g/a.wav", null);
    evento({ evento: "texto_listo", duracion: 3 });
    evento({ evento: "fin", duracion: 3, carpeta: "/x" });
    await flush();
    for (let i = 0; i < 5; i++) {
      await vi.advanceTimersByTimeAsync(AUDIO_RETRY_MS);
      await flush();
    }
    const borrados = llamadas.filter((l) => l.cmd === "juntas_audio_borrar");
    expect(borrados).toHaveLength(4);
    expect(borrados[0]!.args).toEqual({ sesion: "100-abcdef01", completa: false, identity: YO });
  });

  it("an unsaved meeting keeps its audio", async () => {
    const { junta, evento, llamadas } = preparar({ falloAlGuardar: true });
    await junta.iniciar("p1", "/g/a.wav", null);
    evento({ evento: "fin", duracion: 3, carpeta: "/x" });
    await flush();
    await vi.advanceTimersByTimeAsync(AUDIO_RETRY_MS * 5);
    expect(junta.sesion!.errorGuardar).toBe("sin red");
    expect(llamadas.some((l) => l.cmd === "juntas_audio_borrar")).toBe(false);
  });

  it("levels rest at the end, errors end the meeting, and a second start is refused", async () => {
    const { junta, evento, niveles } = preparar();
    await junta.iniciar("p1", null, "Rosa");
    evento({ evento: "nivel", canal: "ellos", valor: 0.5 });
    expect(niveles.getSnapshot().ellos).toBe(0.5);
    await expect(junta.iniciar("p1", null, "Rosa")).rejects.toBe("Ya hay una junta en curso");
    evento({ evento: "aviso", texto: "[VOZ_RATE_CORRECTED] x\n\u001fparams={\"declarada\":\"48000\",\"real\":\"44100\"}" });
    evento({ evento: "aviso", texto: "[VOZ_RATE_CORRECTED] x\n\u001fparams={\"declarada\":\"48000\",\"real\":\"44100\"}" });
    expect(junta.sesion!.avisos).toEqual(["El audio llega a 44100 Hz aunque el dispositivo dice 48000 Hz; se corrigió"]);
    evento({ evento: "cancelada" });
    expect(junta.sesion!.fase).toBe("cancelada");
    expect(niveles.getSnapshot()).toEqual(NIVELES_EN_REPOSO);
    junta.descartar();
    expect(junta.sesion).toBeNull();
  });
});
